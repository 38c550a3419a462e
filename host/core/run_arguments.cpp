// norvane-run's command line: the usage text and the parser.
#include "host/core/headless_run.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "host/core/run_common.h"
#include "host/core/scenario_fit.h"
#include "host/core/scenario_verbs.h"
#include "host/core/unit_options.h"

namespace norvane {

std::string run_usage()
{
    return
    std::string("usage: norvane-run [OPTIONS]\n"
    "Runs the display unit's firmware without a window: in virtual time (as fast as\n"
    "possible, deterministic) or, with --realtime, paced by the wall clock.\n"
    "\n") +
    unit_options_usage(23, "virtual") +
    "  --duration MS          unit time to run, in milliseconds (default: to the\n"
    "                         scenario's exit line, or 10000; at most 4294967295,\n"
    "                         where the unit's millisecond clock wraps)\n"
    "  --realtime             pace with the wall clock on two threads, as the window does;\n"
    "                         default: virtual time, as fast as possible, deterministic\n"

    "  --scenario FILE        timed actions and expectations, see below; repeatable, and a\n"
    "                         folder stands for its *.txt files: several files run one\n"
    "                         after the other, each from a fresh unit in DIR/NAME (NAME:\n"
    "                         the file's name without .txt), with one report\n"
    "  --can-log FILE         every frame on the bus, as a candump log: the unit's, and\n"
    "                         what others put there (the scenario's, the modules' with\n"
    "                         --installation, the bus server's clients')\n"
    "  --pcap FILE            the same frames as --can-log as a capture for Wireshark and\n"
    "                         tshark (pcapng, SocketCAN link type, one interface per\n"
    "                         port: can0, can1)\n"
    "  --installation [FILE]  the simulated installation of twelve modules on port 0 of\n"
    "                         the virtual bus: FILE describes it (JSON), without FILE\n"
    "                         this unit's own installation; in virtual time or with\n"
    "                         --realtime on the unit's clock\n"
    "  --outputs FILE         with --installation: the 64 loads at the end of the run,\n"
    "                         one line each (module, output, on or off, label)\n"
    "  --screenshot MS:FILE   the screen as the window would show it at MS; repeatable\n"
    "  --junit FILE           a JUnit XML report: one test case per scenario file, one\n"
    "                         failure per failed expectation\n"
    "  --output DIR           where a failed 'expect screen' writes NAME_err.png (the\n"
    "                         screen and the difference); default: the working folder;\n"
    "                         with several files each writes into DIR/ its unit's name\n"
    "  --update-references    write the reference picture of every 'expect screen'\n"
    "                         instead of comparing\n"
    "  --quiet                no summary lines and no progress line\n"
    "  --help                 this text\n"
    "\n" +
    scenario_usage() +
    "Each failed expectation prints FILE:LINE, the line and what was seen; then a\n"
    "summary 'N passed, M failed'.\n"
    "Screenshots: FILE.bmp is the window's Save Screen bitmap (320 x 240, 32 bits),\n"
    "FILE.png the same picture as PNG. Relative names are relative to the folder\n"
    "norvane-run was started in.\n"
    "On a terminal, a run that takes more than 2 s shows its progress on one line.\n"
    "\n"
    "Exit status: 0 the run ended and every expectation held; 1 an expectation\n"
    "failed, or a screenshot, the CAN log or the report could not be written;\n"
    "2 bad arguments, a bad scenario or a CAN port that cannot be opened (nothing\n"
    "ran). One line per CAN port on standard error says what it is mapped to and\n"
    "whether it opened.\n";
}

namespace {

// Whether the working folder is there or can be made: an existing folder,
// or a path whose nearest existing part is a folder. A run that could not
// use it would not start (nothing ran: bad input, not a failed run).
bool workdir_usable(const std::string& dir, std::string& error)
{
    // Walks up from the path to its nearest existing part; an error from exists counts as not
    // existing. With 'out' a folder, 'out/new/a' stops at 'out' and passes; with 'notes.txt' a
    // file, 'notes.txt/x' stops there and fails with "'notes.txt' is not a folder".
    std::error_code ec;
    // An empty workdir stands for the current folder.
    std::filesystem::path path = dir.empty() ? "." : dir;
    std::filesystem::path part = path;
    while (!part.empty() && !std::filesystem::exists(part, ec))
        part = part.has_relative_path() && part.parent_path() != part ? part.parent_path() : std::filesystem::path();
    if (part.empty())
        part = ".";
    if (std::filesystem::is_directory(part, ec))
        return true;
    error = "--workdir '" + dir + "': " + (part == path ? std::string("not a folder")
                                                           : "'" + part.generic_string() + "' is not a folder");
    return false;
}

bool is_virtual(const std::string& mapping)
{
    return mapping == "virtual";
}

}  // namespace

// Returns RUN_OK, or RUN_BAD_INPUT with `error` set. Each word is first offered to
// parse_unit_option and then matched against the run's own options. The cross-checks come only
// after the whole line is read, so options may come in any order. The scenario files and
// screenshots are handled last.
int parse_run_arguments(int argc, const char* const* argv, run_options& options, std::string& error)
{
    std::vector<std::string> scenario_paths;
    std::vector<scenario_action> shots;
    unit_options shared;
    // Starting from the workdir already in `options` keeps it unless the options change it; it is
    // copied back after the loop.
    shared.workdir = options.workdir;
    for (int i = 1; i < argc; ++i) {
        // A negative count is a bad unit option with `error` already set; a positive one means
        // parse_unit_option consumed the word, so it is not matched again below.
        const int taken = parse_unit_option(argc, argv, i, shared, error);
        if (taken < 0)
            return RUN_BAD_INPUT;
        if (taken > 0)
            continue;
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        // value() moves i past the next word only when there is one; a missing value comes back as
        // an empty string, just as an empty word would.
        auto value = [&]() -> std::string { return has_value ? argv[++i] : std::string(); };
        // --help returns at once: later words, even unknown ones, are not looked at, and none of
        // the checks below run.
        if (arg == "--help" || arg == "-h") {
            options.help = true;
            return RUN_OK;
        }
        if (arg == "--quiet") {
            options.quiet = true;
        } else if (arg == "--realtime") {
            options.realtime = true;
        } else if (arg == "--update-references") {
            options.update_references = true;
        } else if (arg == "--scenario" || arg == "--can-log" || arg == "--pcap" || arg == "--junit" ||
                   arg == "--output") {
            const std::string v = value();
            if (v.empty()) {
                // An explicit empty word, as well as a missing one, gets this message.
                error = arg + " needs a " + (arg == "--output" ? "folder" : "file name");
                return RUN_BAD_INPUT;
            }
            if (arg == "--scenario")
                scenario_paths.push_back(v);
            else
                (arg == "--can-log" ? options.can_log
                 : arg == "--pcap"  ? options.pcap
                 : arg == "--junit" ? options.junit
                                    : options.output_dir) = v;
        } else if (arg == "--installation") {
            options.installation = true;
            // FILE is optional: the next word is it unless it is an option.
            if (has_value && argv[i + 1][0] != '-')
                options.installation_file = value();
        } else if (arg == "--outputs") {
            options.outputs_file = value();
            if (options.outputs_file.empty()) {
                error = "--outputs needs a file name";
                return RUN_BAD_INPUT;
            }
        } else if (arg == "--duration") {
            options.duration_asked = true;
            if (!parse_ms(value(), options.duration_ms)) {
                error = "--duration needs a whole number of milliseconds";
                return RUN_BAD_INPUT;
            }
            // The cap is the usage's limit, where the unit's millisecond clock wraps.
            if (options.duration_ms > RUN_MAX_DURATION_MS) {
                error = "--duration " + std::to_string(options.duration_ms) + ": at most " +
                        std::to_string(RUN_MAX_DURATION_MS) +
                        " ms (about 49.7 days), where the unit's millisecond clock wraps";
                return RUN_BAD_INPUT;
            }
        } else if (arg == "--screenshot") {
            const std::string v = value();
            // The first colon splits MS from FILE, so FILE may hold colons: '2500:C:/shots/a.png'
            // gives 2500 ms and 'C:/shots/a.png'. No colon, a bad MS or nothing after the colon is
            // refused.
            const size_t colon = v.find(':');
            scenario_action shot;
            shot.kind = action_kind::screenshot;
            shot.where = "--screenshot " + v;
            if (colon == std::string::npos || !parse_ms(std::string_view(v).substr(0, colon), shot.ms) ||
                colon + 1 == v.size()) {
                error = "--screenshot needs MS:FILE, for example 2500:page.png";
                return RUN_BAD_INPUT;
            }
            shot.file = v.substr(colon + 1);
            if (!screenshot_format_known(shot.file)) {
                error = "--screenshot " + v + ": the file must end in .bmp or .png";
                return RUN_BAD_INPUT;
            }
            shots.push_back(shot);
        } else {
            error = "unknown option '" + arg + "'";
            return RUN_BAD_INPUT;
        }
    }

    // Checked after the loop, so --realtime may come after --bus-server.
    if (shared.bus_server) {
        if (!options.realtime) {
            error = "--bus-server serves the bus to other programs in real time; add --realtime";
            return RUN_BAD_INPUT;
        }
        // A negative port means no usable port, with `error` set.
        options.bus_server_can_port = bus_server_port_of(shared, "virtual", error);
        if (options.bus_server_can_port < 0)
            return RUN_BAD_INPUT;
        options.bus_server_host = shared.bus_server_host;
        options.bus_server_port = shared.bus_server_port;
    }
    if (options.installation) {
        // The default description is loaded first; a FILE, when given, is then loaded over it
        // through load_description.
        options.installation_layout = installation::default_description();
        if (!options.installation_file.empty() &&
            !installation::load_description(options.installation_file, &options.installation_layout, &error))
            return RUN_BAD_INPUT;
    } else if (!options.outputs_file.empty()) {
        error = "--outputs lists the installation's loads; add --installation";
        return RUN_BAD_INPUT;
    }
    options.workdir = shared.workdir;
    options.start_from = shared.start_from;
    if (!workdir_usable(options.workdir, error))
        return RUN_BAD_INPUT;
    // Only ports the command line mapped replace the mapping already in `options`; the others keep
    // theirs.
    for (uint8_t port = 0; port < CAN_PORT_COUNT; ++port)
        if (shared.can_mapping[port])
            options.can_mapping[port] = *shared.can_mapping[port];
    // Checked after the mappings are copied, so a --can0 anywhere on the line is seen.
    if (options.installation && !is_virtual(options.can_mapping[0])) {
        error = "--installation is on port 0 of the virtual bus, and --can0 maps port 0 to '" +
                options.can_mapping[0] + "'";
        return RUN_BAD_INPUT;
    }

    // Cleared before loading, so actions and expectations left in `options` do not carry over;
    // with several scenario files they stay empty here.
    options.actions.clear();
    options.expectations.clear();
    if (!load_scenario_files(scenario_paths, options.scenarios, error))
        return RUN_BAD_INPUT;
    // Each of several files would write the same screenshot, log, capture or outputs file, so
    // these are refused; the message names the first of them present, in this order.
    if (options.scenarios.size() > 1 &&
        (!shots.empty() || !options.can_log.empty() || !options.pcap.empty() || !options.outputs_file.empty())) {
        error = std::string(!shots.empty()             ? "--screenshot"
                            : !options.can_log.empty() ? "--can-log"
                            : !options.pcap.empty()    ? "--pcap"
                                                       : "--outputs") +
                " takes one scenario file: each of several would write the same file";
        return RUN_BAD_INPUT;
    }
    // Every scenario is checked against what this run offers; the first non-empty misfit message
    // ends parsing.
    const run_offer offer = run_offer_of(options);
    for (const scenario_file& scenario : options.scenarios) {
        error = scenario_misfit(scenario, offer);
        if (!error.empty())
            return RUN_BAD_INPUT;
    }
    // With exactly one file its actions and expectations become the run's, and scenario_end_ms
    // replaces the duration; with none, the --duration value or the default stands.
    if (options.scenarios.size() == 1) {
        options.actions = options.scenarios.front().actions;
        options.expectations = options.scenarios.front().expectations;
        options.duration_ms = scenario_end_ms(options.scenarios.front(), offer);
    }
    // Checked against the duration just settled: with a duration of 10000 ms, --screenshot
    // 12000:a.png is refused.
    for (const scenario_action& shot : shots)
        if (shot.ms > options.duration_ms) {
            error = shot.where + ": " + std::to_string(shot.ms) + " ms is after the end of the run (" +
                    std::to_string(options.duration_ms) + " ms)";
            return RUN_BAD_INPUT;
        }
    // The scenario is in order of time; the --screenshot requests join it.
    options.actions.insert(options.actions.end(), shots.begin(), shots.end());
    // stable_sort keeps equal times in their order, so a --screenshot at the same ms as a scenario
    // action comes after it, and screenshots at one ms keep the command line's order.
    std::stable_sort(options.actions.begin(), options.actions.end(),
                     [](const scenario_action& a, const scenario_action& b) { return a.ms < b.ms; });
    return RUN_OK;
}

}  // namespace norvane
