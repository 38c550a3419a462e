// Whether a scenario file fits the run a face offers it, one check for every
// face that plays files (norvane-run, the window's Play), with the same
// messages: a file that drives the installation needs one, a 'can' line
// needs its port on the virtual bus, expectations need virtual time, and
// nothing may be due after the run's end.
#pragma once
#include <cstdint>
#include <string>

#include "host/core/scenario.h"
#include "seam/can.h"

namespace norvane {

// The run's length without --duration and without an exit line.
constexpr uint64_t RUN_DEFAULT_DURATION_MS = 10000;

// What a run offers a scenario file.
struct run_offer {
    bool installation = false;
    bool realtime = false;
    std::string can_mapping[CAN_PORT_COUNT] = {"virtual", "virtual"};
    // --duration; 0: none asked for.
    uint64_t duration_ms = 0;
};

// The end of the file's run: the earlier of the duration asked for and the
// file's exit line; without a duration asked for, its exit line, or else
// RUN_DEFAULT_DURATION_MS.
uint64_t scenario_end_ms(const scenario_file& file, const run_offer& offer);

// "" when the file fits the run, else "FILE:LINE: reason" for its first line
// that does not.
std::string scenario_misfit(const scenario_file& file, const run_offer& offer);

}  // namespace norvane
