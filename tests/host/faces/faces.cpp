/*
 * Runs each seed's generated scenario through three faces of the unit and checks that they leave
 * the same files. run_seed writes the scenario and an empty start folder, calls every face's start
 * (norvane-run as a child process, a line to the long-lived faces_python.py, then the window,
 * which plays the file whole in this process), and then every finish in the same order. Each face
 * leaves can.log, outputs.txt, verdict.txt and its screenshots in its folder; these are compared
 * against norvane-run's, the file list first and then the texts. Campaign::start has to succeed
 * before run_seed, as the Python process must be running to take requests.
 */
#include "faces.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QStatusBar>
#include <QThread>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <vector>

#include "host/core/paced_runner.h"
#include "host/core/unit_session.h"
#include "host/installation/installation.h"
#include "host/qt/bus_monitor.h"
#include "host/qt/simulator_app.h"
#include "scenario_generator.h"

namespace norvane::faces {

namespace fs = std::filesystem;

namespace {

// The same limit bounds the wait for norvane-run, for the Python answer and for the window's Play.
constexpr int RUN_LIMIT_MS = 300000;  // wall time one face may take for a seed

std::string read_text(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as empty text.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& path, const std::string& text)
{
    // Binary mode writes the bytes as they are, so the files compare byte for byte across faces.
    std::ofstream(path, std::ios::binary) << text;
}

// The 64 outputs as "PWRBp OUT on|off" lines; the outputs table of
// norvane-run (module, output, load, label) read the same way.
std::string outputs_of(const installation::plant& plant)
{
    const installation::snapshot s = plant.read();
    std::string text;
    // Module and output are counted from 1, so outputs[0][0] becomes the line "PWRB1 1 on" or
    // "PWRB1 1 off".
    for (int p = 0; p < installation::POWER_MODULES; ++p)
        for (int o = 0; o < installation::POWER_OUTPUTS; ++o)
            text += "PWRB" + std::to_string(p + 1) + " " + std::to_string(o + 1) +
                    (s.outputs[p][o].lit() ? " on\n" : " off\n");
    return text;
}

std::string outputs_of_table(const std::string& table)
{
    std::istringstream in(table);
    std::string line, text;
    std::getline(in, line);  // the header
    // Only the first three words of a row are kept; the label and anything after it are dropped.
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string module, output, load;
        words >> module >> output >> load;
        text += module + " " + output + " " + load + "\n";
    }
    return text;
}

// A failed screen check names the picture it wrote in its face's own folder.
std::string verdict_without_folders(const std::string& text)
{
    // Everything up to the last slash before a name ending in _err or _err_N and .png becomes
    // "OUT/": "/w/seed-3/window/err/home_err_2.png" turns into "OUT/home_err_2.png", so the
    // verdicts of different faces can match.
    static const std::regex picture(R"([^\s']*/([^/\s']+_err(_[0-9]+)?\.png))");
    return std::regex_replace(text, picture, "OUT/$1");
}

// Waits for a child in its own time, the window's events going on.
bool wait_for(QProcess& process, int limit_ms)
{
    QElapsedTimer timer;
    timer.start();
    // Waits in 20 ms slices and processes events between them, so the window in this process keeps
    // working; after the limit it returns false and leaves the child running for the caller to
    // kill.
    while (process.state() != QProcess::NotRunning) {
        if (timer.elapsed() > limit_ms)
            return false;
        process.waitForFinished(20);
        QCoreApplication::processEvents();
    }
    return true;
}

}  // namespace

// One seed's run: its files and each face's folder.
struct seed_run {
    uint64_t seed = 0;
    generated_scenario scenario;
    fs::path folder;    // the seed's
    fs::path file;      // the scenario
    fs::path start;     // the unit state every face starts from (beside the file, as a recording keeps it)
    fs::path face(const char* name) const { return folder / name; }
};

struct Campaign::state {
    campaign_places places;
    QProcess python;
    QProcess norvane_run;
    // The window: one for as long as the seeds keep to its installation.
    std::unique_ptr<SimulatorApp> app;
    bool app_installation = false;
    installation::description layout = installation::default_description();
    QString verdict_said;
    std::string window_trouble;
};

namespace {

using state = Campaign::state;

// The faces, one row each: `start` begins the face's run of the seed (the
// window's runs whole in this process), `finish` waits for it; each leaves
// in its folder can.log, outputs.txt, verdict.txt and the screenshots.
struct face {
    const char* name;
    void (*start)(state& s, const seed_run& run);
    std::string (*finish)(state& s, const seed_run& run);
};

// norvane-run, as a user starts it, in its folder (the screenshots' names
// are relative to it).
void start_norvane_run(state& s, const seed_run& run)
{
    const fs::path dir = run.face("norvane-run");
    QStringList args = {"--scenario", QString::fromStdString(run.file.string()), "--workdir",
                        QString::fromStdString((dir / "unit").string()), "--start-from",
                        QString::fromStdString(run.start.string()), "--can-log",
                        QString::fromStdString((dir / "can.log").string()), "--output",
                        QString::fromStdString((dir / "err").string())};
    // The outputs table is asked for only when the scenario uses the installation; otherwise
    // outputs.txt is written empty, as the other faces write it.
    if (run.scenario.installation)
        args << "--installation" << "--outputs" << QString::fromStdString((dir / "outputs.table").string());
    // The working directory is the face's folder, because norvane-run names its screenshots
    // relative to it.
    s.norvane_run.setWorkingDirectory(QString::fromStdString(dir.string()));
    // Separate channels keep stdout, which holds the lines parsed below, apart from stderr, which
    // is quoted when the run fails.
    s.norvane_run.setProcessChannelMode(QProcess::SeparateChannels);
    s.norvane_run.start(QString::fromStdString(s.places.norvane_run), args);
}

std::string finish_norvane_run(state& s, const seed_run& run)
{
    const fs::path dir = run.face("norvane-run");
    if (!wait_for(s.norvane_run, RUN_LIMIT_MS)) {
        s.norvane_run.kill();
        s.norvane_run.waitForFinished();
        return "norvane-run did not end";
    }
    const std::string out = s.norvane_run.readAllStandardOutput().toStdString();
    const std::string err = s.norvane_run.readAllStandardError().toStdString();
    // Exit codes 0 and 1 go on to the comparison; a crash or a code above 1 is reported with
    // stderr.
    if (s.norvane_run.exitStatus() != QProcess::NormalExit || s.norvane_run.exitCode() > 1)
        return "norvane-run ended with status " + std::to_string(s.norvane_run.exitCode()) + ": " + err;
    // Its failure lines, then its verdict; not the summary of the run.
    std::istringstream lines(out);
    std::string line, failures, verdict;
    static const std::regex verdict_line(R"(\d+ passed, \d+ failed.*)");
    while (std::getline(lines, line)) {
        // A failure line begins with the scenario's path and a colon; a later verdict line
        // replaces an earlier one, and all other lines are dropped.
        if (line.rfind(run.file.string() + ":", 0) == 0)
            failures += line + "\n";
        else if (std::regex_match(line, verdict_line))
            verdict = line + "\n";
    }
    write_text(dir / "verdict.txt", failures + verdict);
    write_text(dir / "outputs.txt",
               run.scenario.installation ? outputs_of_table(read_text(dir / "outputs.table")) : std::string());
    // The raw table is removed once its rows are in outputs.txt.
    fs::remove(dir / "outputs.table");
    return "";
}

// The Python unit, driven by faces_python.py in a process of its own that
// takes one seed after the other.
void start_python(state& s, const seed_run& run)
{
    // Writes the path as a JSON string, with a backslash before each quote and backslash: a"b
    // becomes "a\"b".
    const auto quoted = [](const fs::path& path) {
        std::string text = "\"";
        for (const char c : path.string()) {
            if (c == '"' || c == '\\')
                text += '\\';
            text += c;
        }
        return text + "\"";
    };
    const std::string request = "{\"scenario\": " + quoted(run.file) + ", \"folder\": " +
                                quoted(run.face("python")) + ", \"start_from\": " + quoted(run.start) +
                                ", \"installation\": " + (run.scenario.installation ? "true" : "false") + "}\n";
    // One request line per seed; finish_python reads the single line that answers it.
    s.python.write(request.c_str());
    s.python.waitForBytesWritten(10000);
}

std::string finish_python(state& s, const seed_run&)
{
    QElapsedTimer timer;
    timer.start();
    // Waits for a whole line; if the process has ended, its stderr is the reason given.
    while (!s.python.canReadLine()) {
        if (s.python.state() == QProcess::NotRunning)
            return "faces_python.py ended: " + s.python.readAllStandardError().toStdString();
        if (timer.elapsed() > RUN_LIMIT_MS)
            return "faces_python.py did not answer";
        s.python.waitForReadyRead(20);
    }
    const std::string answer = s.python.readLine().trimmed().toStdString();
    // Only the answer "done" counts as success; any other line is returned as the trouble.
    return answer == "done" ? "" : "faces_python.py: " + answer;
}

std::string open_window(state& s, bool with_installation)
{
    // The window is kept while the seeds keep to its installation setting; on a change it is
    // destroyed and a new one is opened on a unit prepared afresh, with both ports virtual.
    if (s.app && s.app_installation == with_installation)
        return "";
    s.app.reset();
    unit_start start;
    start.workdir = (fs::path(s.places.work) / "window-unit").string();
    start.can_mapping[0] = "virtual";
    start.can_mapping[1] = "virtual";
    start.reset = true;
    std::string why;
    if (!UnitSession::prepare(start, why))
        return why;
    s.app = std::make_unique<SimulatorApp>(nullptr, nullptr, with_installation ? &s.layout : nullptr);
    s.app_installation = with_installation;
    // Play's end is seen through these hooks: each sets verdict_said, and play_in_window waits for
    // it to become non-empty; an error is marked with "error: ".
    s.app->show_verdict = [&s](const QString&, const QString& text) { s.verdict_said = text; };
    s.app->show_error = [&s](const QString&, const QString& text) { s.verdict_said = "error: " + text; };
    s.app->set_speed(PacedRunner::AS_FAST_AS_POSSIBLE);
    return "";
}

// The window: Play of the file at the fastest speed, on its paced runner,
// with the bus monitor's Log to file running; its screenshots are written
// in its folder (the working folder of this process meanwhile). It runs
// whole here, while the other faces' processes run.
std::string play_in_window(state& s, const seed_run& run)
{
    std::string why = open_window(s, run.scenario.installation);
    if (!why.empty())
        return "the window: " + why;
    SimulatorApp& app = *s.app;
    const fs::path dir = run.face("window");
    app.pause();
    if (!app.bus_monitor()->start_log((dir / "can.log").string(), why))
        return "the window's Log to file: " + why;
    const QString here = QDir::currentPath();
    // Screenshots are written relative to the current directory, so it is switched to the face's
    // folder and set back after Play, whether Play ended or timed out.
    QDir::setCurrent(QString::fromStdString(dir.string()));
    s.verdict_said.clear();
    QString reason;
    const bool playing = app.play_scenario(QString::fromStdString(run.file.string()), reason);
    QElapsedTimer timer;
    timer.start();
    // Gives events up to 5 ms, then sleeps 200 µs, until a verdict or error is said or the limit
    // runs out; a refused file skips the wait.
    while (playing && s.verdict_said.isEmpty() && timer.elapsed() < RUN_LIMIT_MS) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(200);
    }
    QDir::setCurrent(here);
    // The log is stopped on every path once it has started, before a refusal or a timeout is
    // returned.
    app.bus_monitor()->stop_log(why);
    if (!playing)
        return "the window refused the file: " + reason.toStdString();
    if (s.verdict_said.isEmpty())
        return "the window's Play did not end";
    // "N passed, M failed" and the failures: the failures first, as
    // norvane-run prints them.
    const QStringList& verdict = app.last_verdict();
    std::string text;
    // The first entry is the "N passed, M failed" line; it is written last, after the failures, to
    // match norvane-run: ["1 passed, 1 failed", "s.txt:3: …"] gives the failure line, then the
    // count.
    for (int i = 1; i < verdict.size(); ++i)
        text += verdict[i].toStdString() + "\n";
    if (!verdict.isEmpty())
        text += verdict.front().toStdString() + "\n";
    write_text(dir / "verdict.txt", text);
    write_text(dir / "outputs.txt", app.installation_plant() ? outputs_of(*app.installation_plant()) : std::string());
    return "";
}

void start_window(state& s, const seed_run& run)
{
    // The window plays whole inside start, after the two processes in FACES before it have been
    // started, so it runs while they work; finish_window only hands back what it found.
    s.window_trouble = play_in_window(s, run);
}

std::string finish_window(state& s, const seed_run&)
{
    return s.window_trouble;
}

const face FACES[] = {
    {"norvane-run", start_norvane_run, finish_norvane_run},
    {"python", start_python, finish_python},
    {"window", start_window, finish_window},
};

// The files a face left that the others must have left the same.
std::vector<std::string> compared_files(const fs::path& dir)
{
    // The three fixed names keep their order and the screenshots are sorted after them, so two
    // faces' lists compare equal only when they hold the same pictures; a folder that cannot be
    // listed gives just the three.
    std::vector<std::string> names = {"can.log", "outputs.txt", "verdict.txt"};
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec))
        if (e.is_regular_file() && e.path().extension() == ".png")
            names.push_back(e.path().filename().string());
    std::sort(names.begin() + 3, names.end());
    return names;
}

std::string compared_text(const fs::path& file)
{
    const std::string text = read_text(file);
    // Only verdict.txt has its picture paths cut down; the other files are compared as written.
    return file.filename() == "verdict.txt" ? verdict_without_folders(text) : text;
}

// The first line where two texts part, for the report.
std::string first_difference(const std::string& a, const std::string& b, const char* name_a, const char* name_b)
{
    std::istringstream in_a(a), in_b(b);
    std::string line_a, line_b;
    for (int n = 1;; ++n) {
        const bool more_a = bool(std::getline(in_a, line_a));
        const bool more_b = bool(std::getline(in_b, line_b));
        // Both texts ended on the same line count, yet they differ: the difference is in bytes
        // getline does not show, as "a\n" against "a".
        if (!more_a && !more_b)
            return "they part in bytes that are not lines";
        if (!more_a || !more_b || line_a != line_b)
            return "line " + std::to_string(n) + ":\n    " + name_a + ": " + (more_a ? line_a : "(the end)") +
                   "\n    " + name_b + ": " + (more_b ? line_b : "(the end)");
    }
}

}  // namespace

Campaign::Campaign(campaign_places places) : state_(std::make_unique<state>())
{
    state_->places = std::move(places);
}

Campaign::~Campaign()
{
    // Closing its input tells faces_python.py that no more seeds come; it gets 10 seconds to end
    // before it is killed.
    if (state_->python.state() != QProcess::NotRunning) {
        state_->python.closeWriteChannel();
        if (!state_->python.waitForFinished(10000))
            state_->python.kill();
    }
    state_->app.reset();
}

bool Campaign::start(std::string& why)
{
    // A generator with gaps refuses the campaign before anything starts, each missing row quoted
    // in why.
    const std::vector<std::string> gaps = generator_gaps();
    if (!gaps.empty()) {
        why = "the scenario generator has no row for:";
        for (const std::string& gap : gaps)
            why += " '" + gap + "'";
        return false;
    }
    std::error_code ec;
    fs::create_directories(state_->places.work, ec);
    state_->python.setProcessChannelMode(QProcess::SeparateChannels);
    state_->python.start(QString::fromStdString(state_->places.python),
                         {QString::fromStdString(state_->places.faces_python)});
    // Without a running Python process, every finish_python would report that faces_python.py
    // ended.
    if (!state_->python.waitForStarted(10000)) {
        why = "cannot start " + state_->places.python + ": " + state_->python.errorString().toStdString();
        return false;
    }
    return true;
}

std::string Campaign::seed_folder(uint64_t seed) const
{
    return (fs::path(state_->places.work) / ("seed-" + std::to_string(seed))).string();
}

std::string Campaign::run_seed(uint64_t seed)
{
    state& s = *state_;
    seed_run run;
    run.seed = seed;
    run.scenario = generate_scenario(seed, s.places.reference);
    run.folder = seed_folder(seed);
    std::error_code ec;
    // An earlier run of the same seed is removed first, so its leftover files cannot enter the
    // comparison.
    fs::remove_all(run.folder, ec);
    run.file = run.folder / "scenario.txt";
    // Every face starts from this start folder beside the file, holding an empty rootfs.
    run.start = run.folder / "scenario.unit";
    fs::create_directories(run.start / "rootfs");
    for (const face& f : FACES)
        fs::create_directories(run.face(f.name) / "err");
    write_text(run.file, run.scenario.text);

    // All faces start before any is waited for; every finish runs even after a trouble, so each
    // process is waited for, and only the first trouble is reported.
    for (const face& f : FACES)
        f.start(s, run);
    std::string trouble;
    for (const face& f : FACES) {
        const std::string why = f.finish(s, run);
        if (!why.empty() && trouble.empty())
            trouble = "seed " + std::to_string(seed) + ": " + why;
    }
    if (!trouble.empty())
        return trouble + "\n  (the files are in " + run.folder.string() + ")";

    // norvane-run is the reference each other face is compared against; the first difference found
    // ends the check.
    const face& first = FACES[0];
    const std::vector<std::string> names = compared_files(run.face(first.name));
    for (const face& other : FACES) {
        if (&other == &first)
            continue;
        const std::vector<std::string> theirs = compared_files(run.face(other.name));
        if (theirs != names)
            return "seed " + std::to_string(seed) + ": " + first.name + " and " + other.name +
                   " left different files\n  (the files are in " + run.folder.string() + ")";
        for (const std::string& name : names) {
            const std::string a = compared_text(run.face(first.name) / name);
            const std::string b = compared_text(run.face(other.name) / name);
            if (a != b)
                return "seed " + std::to_string(seed) + ": " + name + " of " + first.name + " and " + other.name +
                       " differ at " +
                       (name.size() > 4 && name.substr(name.size() - 4) == ".png"
                            ? std::string("their pixels")
                            : first_difference(a, b, first.name, other.name)) +
                       "\n  (the files are in " + run.folder.string() + ")";
        }
    }
    // The folder is kept when the seed failed, so the reported path still holds the files, and
    // also whenever keep is set.
    if (!s.places.keep)
        fs::remove_all(run.folder, ec);
    return "";
}

}  // namespace norvane::faces
