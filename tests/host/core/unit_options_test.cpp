/*
 * Checks the parser of the options every program of the unit shares (CAN port mappings, --workdir,
 * --start-from). Parsing only reads and checks the values into a unit_options: the ports keep
 * their mapping until UnitSession::prepare is given unit_start_of(options). A bad value ends
 * parsing with -1 and a message that begins with the option, and the mappings stay as they were.
 * An option the parser does not share is answered with 0, so each program can read it itself.
 */
#include "host/core/unit_options.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/unit_fixture.h"

namespace {

using norvane::parse_unit_option;
using norvane::unit_options;

// Runs the shared parser over argv as a program's loop does; -1 stops at the
// first error, 0 at the first option that is not a shared one.
int parse(std::vector<const char*> args, unit_options& options, std::string& error)
{
    // The parser reads argv as main gets it, so a program name comes first and the options start
    // at index 1.
    args.insert(args.begin(), "program");
    for (int i = 1; i < int(args.size()); ++i) {
        const int taken = parse_unit_option(int(args.size()), args.data(), i, options, error);
        // Returns the parser's own 0 or -1 at once; 1 says every argument was taken.
        if (taken <= 0)
            return taken;
    }
    return 1;
}

std::string mapped_type(uint8_t port)
{
    // The device stays null when a port has no device, and then the text is the type name alone;
    // "trace:bus.ctb" comes back as "trace" plus ":bus.ctb".
    uint32_t type = 99;
    const char* device = nullptr;
    hal_can_port_mapping(port, &type, &device);
    return std::string(can_port_type_name(type)) + (device ? std::string(":") + device : "");
}

}  // namespace

TEST(UnitOptions, ParsingReadsAndChecksButMapsNothingUntilApplied)
{
    unit_options options;
    std::string error;
    ASSERT_EQ(parse({"--can1", "trace:bus.ctb", "--workdir", "unit", "--can0", "virtual"}, options, error), 1)
        << error;
    EXPECT_EQ(options.workdir, "unit");
    EXPECT_EQ(options.can_mapping[0].value_or(""), "virtual");
    EXPECT_EQ(options.can_mapping[1].value_or(""), "trace:bus.ctb");
    // Both ports still show the kvaser mapping after parsing: nothing has been applied yet.
    EXPECT_EQ(mapped_type(0), "kvaser");
    EXPECT_EQ(mapped_type(1), "kvaser");

    norvane::testing::TempDir dir;
    // The relative "unit" folder is moved into a temporary folder before prepare, so applying the
    // options writes nothing into the current directory.
    options.workdir = (dir.path() / "unit").string();
    ASSERT_TRUE(norvane::UnitSession::prepare(norvane::unit_start_of(options), error)) << error;
    EXPECT_EQ(mapped_type(0), "virtual");
    EXPECT_EQ(mapped_type(1), "trace:bus.ctb");
}

TEST(UnitOptions, BadValuesAreRefusedWithTheOptionAndOtherOptionsAreLeft)
{
    struct bad_case {
        std::vector<const char*> args;
        const char* error;
    };
    const bad_case cases[] = {
        {{"--can0"}, "--can0: needs a mapping, for example virtual"},
        {{"--can1", ""}, "--can1: needs a mapping, for example virtual"},
        {{"--can0", "pigeon"}, "--can0: CAN port 0 mapping 'pigeon': unknown back end; accepted forms: "},
        {{"--workdir"}, "--workdir needs a folder"},
        {{"--start-from"}, "--start-from needs a folder"},
        {{"--start-from", "/nowhere/at/all"}, "--start-from '/nowhere/at/all': no rootfs folder in it"},
    };
    for (const bad_case& c : cases) {
        unit_options options;
        std::string error;
        EXPECT_EQ(parse(c.args, options, error), -1) << c.args[0];
        // rfind(text, 0) == 0 checks only that the message begins with the text, so the list of
        // accepted forms after "accepted forms: " may read any way.
        EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
        // Port 0 still maps to kvaser after each refused value.
        EXPECT_EQ(mapped_type(0), "kvaser");
    }
    unit_options options;
    std::string error;
    // --duration is not a shared option, so the parser leaves it with 0.
    EXPECT_EQ(parse({"--duration", "10"}, options, error), 0);
}
