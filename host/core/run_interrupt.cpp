/*
 * Holds the first stop signal in a lock-free atomic, which the signal handlers set and the run
 * reads between steps, and turns a signal's number into a name for messages.
 */
#include "host/core/run_interrupt.h"

#include <atomic>
#include <csignal>

namespace norvane {
namespace {

std::atomic<int> caught{0};
static_assert(std::atomic<int>::is_always_lock_free, "set in a signal handler");

}  // namespace

void note_stop_signal(int signal)
{
    int none = 0;
    caught.compare_exchange_strong(none, signal, std::memory_order_relaxed);
}

int stop_signal()
{
    return caught.load(std::memory_order_relaxed);
}

std::string stop_signal_name(int signal)
{
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    default:
        return "signal " + std::to_string(signal);
    }
}

}  // namespace norvane
