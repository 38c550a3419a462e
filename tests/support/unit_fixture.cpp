/*
 * Test support for unit tests: a self-deleting temporary folder, a gtest fixture whose SetUp
 * prepares the unit's working folder there, and helpers for files, run options, pcapng framing and
 * golden-image checks. SetUp runs before any test body, so start() always builds its
 * VirtualStepper after the folder is ready.
 */
#include "support/unit_fixture.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "host/core/screen_check.h"
#include "host/core/unit_workdir.h"
#include "support/test_os.h"

namespace norvane::testing {

TempDir::TempDir() : path_(make_temp_dir()) {}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

void UnitTest::SetUp()
{
    std::string why;
    // A failed preparation stops the test here and prints the reason that prepare_unit_workdir
    // wrote into why.
    ASSERT_TRUE(prepare_unit_workdir(dir_.path().string(), why)) << why;
}

VirtualStepper& UnitTest::start()
{
    // Each call replaces and destroys any stepper made by an earlier call.
    unit_ = std::make_unique<VirtualStepper>();
    return *unit_;
}

std::filesystem::path test_source_path(const std::string& relative)
{
    return std::filesystem::path(NORVANE_TESTS_ROOT) / relative;
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

int parse_run_options(std::vector<std::string> args, run_options& options, std::string& error)
{
    // parse_run_arguments reads argv[0] as the program name, so one is put in front; the c_str
    // pointers stay valid because args is not changed afterwards.
    args.insert(args.begin(), "norvane-run");
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    return parse_run_arguments(int(argv.size()), argv.data(), options, error);
}

void write_file(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

bool whole_pcapng_blocks(const std::string& bytes)
{
    size_t at = 0;
    while (at + 12 <= bytes.size()) {
        uint32_t length = 0;
        // The total block length sits at offset 4 and is read in host byte order.
        std::memcpy(&length, bytes.data() + at + 4, 4);
        if (length < 12 || length % 4 != 0 || at + length > bytes.size())
            return false;
        uint32_t trailer = 0;
        // For example, a 28-byte block at 0 must repeat 28 in bytes 24 to 27; at then moves to 28.
        std::memcpy(&trailer, bytes.data() + at + length - 4, 4);
        if (trailer != length)
            return false;
        at += length;
    }
    // Leftover bytes shorter than a block header fail, and so does empty input.
    return at == bytes.size() && at > 0;
}

::testing::AssertionResult frame_matches_golden(const frame_buffer& frame,
                                                const std::string& golden_path)
{
    const std::filesystem::path reference = test_source_path(golden_path);
    const char* update = std::getenv("NORVANE_UPDATE_GOLDENS");
    if (update && std::string(update) == "1") {
        const screen_check_result written = update_screen_reference(frame, reference.string());
        if (written.state == screen_check_state::failed)
            return ::testing::AssertionFailure() << written.detail;
        return ::testing::AssertionSuccess() << written.detail;
    }
    // The failed picture goes to the same place in the build folder, never
    // into the source tree.
    std::filesystem::path err = std::filesystem::path(NORVANE_TESTS_BUILD_ROOT) / golden_path;
    // For example, golden "ui/menu.png" gives ui/menu_err.png under the build tests root.
    err.replace_filename(reference.stem().string() + "_err.png");
    screen_check_options check;
    check.reference = reference.string();
    check.err_file = err.string();
    check.missing_hint = "scripts/update-goldens.sh makes the references";
    const screen_check_result result = check_screen(frame, check);
    // Any state other than passed fails with the check's detail text.
    if (result.state == screen_check_state::passed)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << result.detail;
}

}  // namespace norvane::testing
