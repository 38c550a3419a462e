#include "host/core/run_interrupt.h"

#include <csignal>

namespace norvane {
namespace {

void on_stop_signal(int signal)
{
    note_stop_signal(signal);
    // The C runtime puts the default back before it calls a handler.
    std::signal(signal, on_stop_signal);
}

}  // namespace

void catch_stop_signals()
{
    std::signal(SIGINT, on_stop_signal);
    std::signal(SIGTERM, on_stop_signal);
}

}  // namespace norvane
