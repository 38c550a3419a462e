#pragma once
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "seam/can.h"

namespace norvane {

// One CAN log line per frame, candump log format with the unit time at
// which it went on the bus: "(0000000001.200000) can0 421#..."; and, when
// asked, one pcap record of each at the same time. The log only writes: it
// reads the unit session's record of the bus, every frame on it.
// In real time the unit's thread, the run's thread and the bus server's
// thread all write it: one line at a time, under its lock. Lines reach the
// file whole, at least every main step in real time; a disk that refuses
// them stops the log, and close says the file, the reason and the unit time
// of the first frame missing.
class CanLog {
public:
    CanLog() = default;
    ~CanLog();  // closes the file
    CanLog(const CanLog&) = delete;
    CanLog& operator=(const CanLog&) = delete;

    bool open(const std::string& path, std::string& why);
    // The same frames into a pcap capture file too (or alone), with the same
    // guarantee: whole blocks, written at least every main step in real
    // time, the file, the reason and the unit time when the disk refuses.
    bool open_pcap(const std::string& path, std::string& why);
    // Writes a line for a frame sent on `port` at unit time `ms`.
    void write(uint8_t port, uint64_t ms, const can_frame& frame);
    bool close(std::string& why);

private:
    // One output file: whole records gather and go to it with one write.
    struct stream {
        int fd = -1;
        std::string what;          // "the CAN log 'PATH'"
        std::string pending;       // whole records not written yet
        std::vector<std::pair<size_t, uint64_t>> starts;  // each pending record's offset and unit time
        uint64_t file_bytes = 0;   // written so far
        std::string error;         // why it stopped; empty while it goes on
        bool open(const std::string& path, const std::string& name, std::string& why);
        void add(uint64_t ms, size_t from);  // the record pending holds from `from` on
        void flush();
        void close();
    };
    void flush_locked();

    std::mutex lock_;  // guards everything below
    stream log_;
    stream pcap_;
    std::string line_;         // one record's bytes
    uint64_t last_ms_ = 0;     // unit time of the last record
    std::chrono::steady_clock::time_point written_at_;
};

}  // namespace norvane
