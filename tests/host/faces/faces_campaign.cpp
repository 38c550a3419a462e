// faces-campaign: scenarios made from seeds, each run through norvane-run,
// the window and the Python unit, compared byte for byte (faces.h). It
// stops at the first seed whose faces differ and prints that seed.
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "faces.h"

namespace {

std::string usage()
{
    return "usage: faces-campaign [--count N] [--seed S] [--work DIR] [--keep]\n"
           "Makes N scenarios from the seeds S, S+1, ... (default 100 from 1), runs each\n"
           "through norvane-run, the window (offscreen, as fast as it goes) and the\n"
           "Python unit, and compares the whole bus's CAN logs, the screens at the\n"
           "screenshot lines, the outputs at the end and the verdicts byte for byte.\n"
           "Stops at the first seed whose faces differ, prints it with what differs and\n"
           "keeps its files; exit status 0 when every seed agreed, 1 at a difference,\n"
           "2 for bad arguments or a face that cannot start.\n"
           "  --work DIR   the seeds' files (default: a folder under the system's temp\n"
           "               folder, removed at the end unless something differed)\n"
           "  --keep       keep every seed's files\n"
           "The programs: NORVANE_RUN, NORVANE_PYTHON and PYTHONPATH (the package's\n"
           "folder) from the environment, else those of the build.\n";
}

bool whole_number(std::string_view text, uint64_t& out)
{
    // Empty text and anything longer than 19 digits are refused, so the running value never
    // overflows: 9999999999999999999 is still below 2^64, about 1.8e19.
    if (text.empty() || text.size() > 19)
        return false;
    out = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        out = out * 10 + uint64_t(c - '0');
    }
    return true;
}

std::string from_environment(const char* name, const char* fallback)
{
    const char* value = std::getenv(name);
    // An unset variable and one set to the empty string both fall back to the build's path.
    return value && *value ? value : fallback;
}

}  // namespace

// The offscreen platform says at each window what it cannot do (raise it,
// size it as the window manager would): nothing the campaign needs.
void quiet_platform(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    // Only the offscreen platform's "This plugin does not support" warnings are dropped; every
    // other message goes to stderr in Qt's usual format.
    if (type == QtWarningMsg && text.startsWith("This plugin does not support"))
        return;
    std::fprintf(stderr, "%s\n", qFormatLogMessage(type, context, text).toLocal8Bit().constData());
}

int main(int argc, char** argv)
{
    uint64_t count = 100;
    uint64_t first = 1;
    norvane::faces::campaign_places places;
    bool own_work = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // An option that needs a value but comes last has none, so it falls through to the
        // unknown-option error below.
        const bool has_value = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage().c_str(), stdout);
            return 0;
        }
        if ((arg == "--count" || arg == "--seed") && has_value) {
            // The value is consumed here, so when it is not a whole number argv[i - 1] names the
            // option and argv[i] the bad text.
            if (!whole_number(argv[++i], arg == "--count" ? count : first)) {
                std::fprintf(stderr, "faces-campaign: %s needs a whole number, found '%s'\n%s", argv[i - 1], argv[i],
                             usage().c_str());
                return 2;
            }
        } else if (arg == "--work" && has_value) {
            places.work = argv[++i];
            own_work = false;
        } else if (arg == "--keep") {
            places.keep = true;
        } else {
            std::fprintf(stderr, "faces-campaign: unknown option '%s'\n%s", argv[i], usage().c_str());
            return 2;
        }
    }
    namespace fs = std::filesystem;
    if (own_work)
        places.work = (fs::temp_directory_path() / ("norvane-faces-" + std::to_string(::getpid()))).string();
    places.norvane_run = from_environment("NORVANE_RUN", NORVANE_RUN_PATH);
    places.python = from_environment("NORVANE_PYTHON", NORVANE_PYTHON);
    places.faces_python = NORVANE_FACES_PYTHON;
    places.reference = NORVANE_FACES_REFERENCE;
    // An existing PYTHONPATH is kept as it is, even an empty one, since only its absence is
    // tested.
    if (!std::getenv("PYTHONPATH"))
        ::setenv("PYTHONPATH", NORVANE_PYTHON_PACKAGE_DIR, 1);
    // The window offscreen, its settings in a folder of the campaign's own.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("XDG_CONFIG_HOME", (fs::path(places.work) / "settings").string().c_str(), 1);
    ::setenv("PYTHONDONTWRITEBYTECODE", "1", 1);
    // The work folder must exist here, because the settings and runtime folders named in the
    // environment lie inside it.
    fs::create_directories(places.work);
    const fs::path runtime = fs::path(places.work) / "runtime";
    fs::create_directories(runtime);
    // The runtime folder gets mode 0700, replacing whatever the umask gave, which is the mode an
    // XDG runtime folder is expected to have.
    fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
    ::setenv("XDG_RUNTIME_DIR", runtime.string().c_str(), 1);
    // The handler is installed before QApplication is built, so the platform's warnings at startup
    // are filtered too.
    qInstallMessageHandler(quiet_platform);

    // QApplication gets an argument list of its own, so the campaign's options are never read as
    // Qt's. qt_argc must outlive qt, which holds a reference to it.
    int qt_argc = 1;
    char name[] = "faces-campaign";
    char* qt_argv[] = {name, nullptr};
    QApplication qt(qt_argc, qt_argv);
    // These names, under the XDG_CONFIG_HOME set above, decide where the window's settings are
    // written.
    QApplication::setOrganizationName("Norvane");
    QApplication::setApplicationName("Simulator");

    const auto wall_start = std::chrono::steady_clock::now();
    int status = 0;
    {
        // The inner scope destroys the campaign before the time is taken and the work folder is
        // removed.
        norvane::faces::Campaign campaign(places);
        std::string why;
        if (!campaign.start(why)) {
            std::fprintf(stderr, "faces-campaign: %s\n", why.c_str());
            // A face that cannot start exits with 2 and leaves the work folder in place.
            return 2;
        }
        // The loop stops at the first seed that differs, so seeds after it never run.
        for (uint64_t seed = first; seed < first + count; ++seed) {
            const std::string difference = campaign.run_seed(seed);
            if (!difference.empty()) {
                std::printf("faces-campaign: the faces differ at seed %llu\n%s\n",
                            static_cast<unsigned long long>(seed), difference.c_str());
                status = 1;
                break;
            }
        }
    }
    // The time covers starting the faces as well as every seed run.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    if (status == 0) {
        std::printf("faces-campaign: %llu scenarios, seeds %llu to %llu: norvane-run, the window and Python agree "
                    "(%.1f s)\n",
                    static_cast<unsigned long long>(count), static_cast<unsigned long long>(first),
                    static_cast<unsigned long long>(first + count - 1), seconds);
        // Only a folder the campaign named itself is removed, and only when all seeds agreed and
        // --keep was not given; a --work folder always stays.
        if (own_work && !places.keep) {
            std::error_code ec;
            fs::remove_all(places.work, ec);
        }
    }
    return status;
}
