/*
 * Runs one scenario in a forked child and carries its report back to the parent as text over a
 * pipe. The child calls run_scenario, writes the serialised report and exits with 0 only when
 * every byte went out. The parent reads the pipe until end of file, passing a stop signal on to
 * the child at most once, and then reaps it. The child's report is kept only when the child exited
 * 0 and its text has a readable "run" line; otherwise, or when a signal ended the child, the
 * report carries an error.
 */
#include "host/core/scenario_apart.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include "host/core/run_interrupt.h"

namespace norvane {
namespace {

// Line breaks become spaces, so one failure, written reference or error stays on one line of the
// pipe text: "a\nb" arrives as "a b".
std::string one_line(std::string text)
{
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
    return text;
}

// The report of a child's run, one item a line, through a pipe.
std::string serialise(const scenario_report& r)
{
    std::ostringstream out;
    // The header's fields are written in the order deserialise reads them back, so the two must
    // change together.
    out << "run " << r.run.status << ' ' << r.run.ran << ' ' << r.run.unit_ms << ' ' << r.run.wall_s << ' '
        << r.run.firmware_exit << ' ' << r.expectations << ' ' << r.passed << ' ' << r.run.can_refused << ' ' << r.run.interrupted << '\n';
    for (const std::string& f : r.failures)
        out << "F " << one_line(f) << '\n';
    for (const std::string& w : r.written)
        out << "W " << one_line(w) << '\n';
    if (!r.error.empty())
        out << "E " << one_line(r.error) << '\n';
    return out.str();
}

// Appends to the failures and written lists of r and skips lines with any other prefix. It returns
// true only when the last "run" line gave all its fields, so a lost or cut header makes the caller
// treat the run as ended without its report.
bool deserialise(const std::string& text, scenario_report& r)
{
    std::istringstream in(text);
    std::string line;
    bool header = false;
    while (std::getline(in, line)) {
        if (line.rfind("run ", 0) == 0) {
            std::istringstream fields(line.substr(4));
            fields >> r.run.status >> r.run.ran >> r.run.unit_ms >> r.run.wall_s >> r.run.firmware_exit >>
                r.expectations >> r.passed >> r.run.can_refused >> r.run.interrupted;
            // The stream fails if any field is missing or cannot be read as its member's type.
            header = bool(fields);
        } else if (line.rfind("F ", 0) == 0) {
            r.failures.push_back(line.substr(2));
        } else if (line.rfind("W ", 0) == 0) {
            r.written.push_back(line.substr(2));
        } else if (line.rfind("E ", 0) == 0) {
            // A later E line replaces an earlier one; serialise writes at most one.
            r.error = line.substr(2);
        }
    }
    return header;
}

}  // namespace

// Runs one scenario in a child process, which starts with the firmware's
// records as this process holds them: untouched, since this process never
// boots the firmware when it runs several files.
scenario_report run_apart(const run_options& options, const std::string& path, ProgressLine& progress,
                          const std::string& label)
{
    scenario_report report;
    report.path = path;
    int fds[2];
    if (::pipe(fds) != 0) {
        report.error = std::string("cannot start the run: ") + std::strerror(errno);
        return report;
    }
    // Flushes every stdio stream before fork, so text buffered here is not written twice, once by
    // each process.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        report.error = std::string("cannot start the run: ") + std::strerror(errno);
        ::close(fds[0]);
        ::close(fds[1]);
        return report;
    }
    // The child never returns into the caller. It exits with 3 after a short write, and uses _exit
    // so the parent's copied state is not torn down a second time.
    if (child == 0) {
        ::close(fds[0]);
        const std::string text = serialise(run_scenario(options, path, progress, label));
        size_t done = 0;
        while (done < text.size()) {
            // A pipe write may take only part of the text, so it loops on the rest; EINTR retries,
            // while 0 or any other error gives up.
            const ssize_t n = ::write(fds[1], text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += size_t(n);
        }
        // _exit does not flush stdio, so the run's buffered output is flushed here first.
        std::fflush(nullptr);
        ::_exit(done == text.size() ? 0 : 3);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[4096];
    bool passed_on = false;
    // End of file comes only when the child's write end closes, which is why the parent closed its
    // own copy first.
    for (;;) {
        // A signal that asks this process to stop asks the child's run too
        // (Ctrl-C reaches both, a SIGTERM only this one).
        if (const int signal = stop_signal(); signal && !passed_on) {
            ::kill(child, signal);
            // The signal is relayed only once, however long the child takes to stop.
            passed_on = true;
        }
        pollfd ready{fds[0], POLLIN, 0};
        // Until a signal has been passed on, poll waits at most 100 ms so stop_signal is looked at
        // again; afterwards it blocks until data or end of file arrives.
        const int polled = ::poll(&ready, 1, passed_on ? -1 : 100);
        if (polled < 0 && errno != EINTR)
            break;
        if (polled <= 0)
            continue;  // time to look at the signal again, or one came
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, size_t(n));
    }
    ::close(fds[0]);
    int status = 0;
    // Reaps the child, calling waitpid again whenever a signal interrupts it.
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal, the relayed one included, may have left half a report, so a fresh
    // one holds only the path and the signal's number and name.
    if (WIFSIGNALED(status)) {
        report = scenario_report{};
        report.path = path;
        report.error = "the run ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
                       strsignal(WTERMSIG(status)) + ")";
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !deserialise(text, report)) {
        report.error = "the run ended without its report";
    }
    return report;
}

}  // namespace norvane
