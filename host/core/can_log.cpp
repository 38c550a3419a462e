// The CAN log: one candump log line per frame on the bus, and the pcap
// capture's block per frame beside it.
//
// Lines and blocks gather in a buffer per file and go to it whole, with one
// write, when the unit's time moves on and a little wall time passed since
// the last write: in real time that is every main step, so a run that is
// killed loses at most its last step's frames and never leaves half a line
// or half a block. A write the disk refuses stops that file at the unit
// time of the first frame missing (a part of a record written is taken
// back), and close says where and why.
#include "host/core/can_log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "host/common/regular_file.h"
#include "host/core/pcap_file.h"
#include "seam/can_candump.h"

namespace norvane {

namespace {
// Wall time between writes in a virtual run (a real-time main step is
// 25 ms, so there each step is written), and the most a buffer holds.
constexpr auto WRITE_EVERY = std::chrono::milliseconds(20);
constexpr size_t WRITE_AT_BYTES = 64 * 1024;

}  // namespace

CanLog::~CanLog()
{
    std::string why;
    close(why);
}

bool CanLog::stream::open(const std::string& path, const std::string& name, std::string& why)
{
    std::string reason;
    fd = create_for_writing(path, reason);
    if (fd < 0) {
        why = "cannot write the " + name + " '" + path + "': " + reason;
        return false;
    }
    what = "the " + name + " '" + path + "'";
    file_bytes = 0;
    error.clear();
    pending.clear();
    starts.clear();
    return true;
}

void CanLog::stream::add(uint64_t ms, size_t from)
{
    starts.emplace_back(from, ms);
}

void CanLog::stream::flush()
{
    if (fd < 0 || !error.empty() || pending.empty())
        return;
    size_t done = 0;
    while (done < pending.size()) {
        const ssize_t n = ::write(fd, pending.data() + done, pending.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The file ends with the last whole record on the disk: a part
            // of a record written is taken back.
            const int reason = n < 0 ? errno : ENOSPC;
            size_t whole = 0;
            uint64_t stop_ms = starts.empty() ? 0 : starts.front().second;
            for (const auto& [offset, ms] : starts) {
                if (offset > done)
                    break;
                whole = offset;
                stop_ms = ms;
            }
            if (whole < done)
                [[maybe_unused]] const int rc = ::ftruncate(fd, off_t(file_bytes + whole));
            file_bytes += whole;
            char text[64];
            std::snprintf(text, sizeof text, "%llu.%03llu s", static_cast<unsigned long long>(stop_ms / 1000),
                          static_cast<unsigned long long>(stop_ms % 1000));
            error = what + " stops at unit time " + text + ": " + std::strerror(reason);
            pending.clear();
            starts.clear();
            return;
        }
        done += size_t(n);
    }
    file_bytes += done;
    pending.clear();
    starts.clear();
}

void CanLog::stream::close()
{
    if (fd < 0)
        return;
    flush();
    if (::close(fd) != 0 && error.empty())
        error = what + " could not be written completely: " + std::strerror(errno);
    fd = -1;
}

bool CanLog::open(const std::string& path, std::string& why)
{
    std::lock_guard<std::mutex> hold(lock_);
    last_ms_ = 0;
    written_at_ = std::chrono::steady_clock::now();
    return log_.open(path, "CAN log", why);
}

bool CanLog::open_pcap(const std::string& path, std::string& why)
{
    std::lock_guard<std::mutex> hold(lock_);
    if (!pcap_.open(path, "pcap file", why))
        return false;
    pcap_.add(0, 0);
    pcap_.pending = pcap_file_header();
    pcap_.flush();
    written_at_ = std::chrono::steady_clock::now();
    return true;
}

void CanLog::write(uint8_t port, uint64_t ms, const can_frame& frame)
{
    std::lock_guard<std::mutex> hold(lock_);
    const bool log = log_.fd >= 0 && log_.error.empty();
    const bool pcap = pcap_.fd >= 0 && pcap_.error.empty();
    if (!log && !pcap)
        return;
    // The unit's time moved on: what came before is whole steps.
    const bool waiting = !log_.pending.empty() || !pcap_.pending.empty();
    if (waiting && ms != last_ms_ &&
        (log_.pending.size() >= WRITE_AT_BYTES || pcap_.pending.size() >= WRITE_AT_BYTES ||
         std::chrono::steady_clock::now() - written_at_ >= WRITE_EVERY))
        flush_locked();
    last_ms_ = ms;
    if (log && log_.error.empty()) {
        log_.add(ms, log_.pending.size());
        const char iface[] = {'c', 'a', 'n', char('0' + port)};
        can_append_candump_line(log_.pending, ms * 1000, std::string_view(iface, sizeof iface), frame);
        log_.pending += '\n';
    }
    if (pcap && pcap_.error.empty()) {
        pcap_.add(ms, pcap_.pending.size());
        pcap_append_record(pcap_.pending, ms * 1000, port, frame);
    }
}

void CanLog::flush_locked()
{
    log_.flush();
    pcap_.flush();
    written_at_ = std::chrono::steady_clock::now();
}

bool CanLog::close(std::string& why)
{
    std::lock_guard<std::mutex> hold(lock_);
    log_.close();
    pcap_.close();
    // Both are said when both stopped.
    std::string said = log_.error;
    if (!pcap_.error.empty())
        said += (said.empty() ? "" : "; ") + pcap_.error;
    log_.error.clear();
    pcap_.error.clear();
    if (!said.empty())
        why = said;
    return said.empty();
}

}  // namespace norvane
