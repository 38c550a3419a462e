/*
 * Decides whether a scenario file fits what a run offers and works out when that run ends.
 * scenario_misfit checks in a fixed order (installation, CAN port mappings, real time, then
 * anything due after scenario_end_ms) and returns the first mismatch, prefixed by that line's
 * place in the file.
 */
#include "host/core/scenario_fit.h"

#include <algorithm>

namespace norvane {

uint64_t scenario_end_ms(const scenario_file& file, const run_offer& offer)
{
    // UINT64_MAX stands for no exit line, and the earliest of several exit lines wins. Exits at
    // 5000 and 3000 with a duration of 4000 give 3000; no exit and no duration give
    // RUN_DEFAULT_DURATION_MS.
    uint64_t exit_ms = UINT64_MAX;
    for (const scenario_action& action : file.actions)
        if (action.kind == action_kind::exit)
            exit_ms = std::min(exit_ms, action.ms);
    if (offer.duration_ms)
        return std::min(offer.duration_ms, exit_ms);
    return exit_ms != UINT64_MAX ? exit_ms : RUN_DEFAULT_DURATION_MS;
}

std::string scenario_misfit(const scenario_file& file, const run_offer& offer)
{
    for (const scenario_action& action : file.actions)
        if (action.kind == action_kind::plant && !offer.installation)
            return action.where + ": this action drives the installation; add --installation";
    for (const expectation& check : file.expectations)
        if (check.kind == expect_kind::output && !offer.installation)
            return check.where + ": 'expect output' reads the installation's outputs; add --installation";
    for (const scenario_action& action : file.actions)
        if (action.kind == action_kind::can && offer.can_mapping[action.value] != "virtual")
            return action.where + ": CAN port " + std::to_string(action.value) + " is mapped to '" +
                   offer.can_mapping[action.value] + "'; scenario frames arrive only on a port mapped to 'virtual'";
    if (!file.expectations.empty() && offer.realtime)
        return file.expectations.front().where + ": expectations are checked in virtual time; leave out --realtime";
    // An action after the end would never happen: refused as an expectation
    // there is.
    const uint64_t end_ms = scenario_end_ms(file, offer);
    // An action exactly at the end still runs; only a strictly later one is refused.
    for (const scenario_action& action : file.actions)
        if (action.ms > end_ms)
            return action.where + ": the action at " + std::to_string(action.ms) +
                   " ms is after the end of the run (" + std::to_string(end_ms) + " ms)";
    for (const expectation& check : file.expectations) {
        // An empty reason means this expectation can be settled by end_ms.
        const std::string why = expectation_after_end(check, end_ms);
        if (!why.empty())
            return check.where + ": " + why;
    }
    return "";
}

}  // namespace norvane
