// A run in virtual time.
#include "host/core/headless_run.h"

#include <algorithm>

#include "host/core/run_common.h"
#include "host/core/unit_session.h"
#include "seam/unit.h"

namespace norvane {

VirtualRun::VirtualRun(run_options options) : options_(std::move(options))
{
    // The stable sort keeps actions of the same millisecond in the order given, which is the order
    // they apply in.
    std::stable_sort(options_.actions.begin(), options_.actions.end(),
                     [](const scenario_action& a, const scenario_action& b) { return a.ms < b.ms; });
    end_ms_ = options_.duration_ms;
    // end_ms_ becomes the earliest exit before the duration: with a duration of 10000 and an exit
    // at 4000, the run ends at 4000.
    for (const scenario_action& action : options_.actions) {
        if (action.kind == action_kind::exit && action.ms < end_ms_)
            end_ms_ = action.ms;
        if (action.kind == action_kind::screenshot) {
            // These pointers are taken after the sort, which moves the elements.
            shots_.push_back(&action);
            looks_.push_back(action.ms);
        }
    }
    for (const expectation& e : options_.expectations)
        if (e.kind == expect_kind::screen || e.kind == expect_kind::pixel)
            looks_.push_back(e.ms);
    // Sorted so frame_wanted can search it with lower_bound.
    std::sort(looks_.begin(), looks_.end());
    // A watcher other than the expectations' check may look at any frame.
    compose_all_ = options_.watcher && options_.expectations.empty();
}

VirtualRun::~VirtualRun() = default;

bool VirtualRun::start(std::string& why)
{
    const auto wall_start = std::chrono::steady_clock::now();
    if (!prepare_run(options_, why))
        return false;
    // The installation exists only when the options ask for one.
    session_ = std::make_unique<UnitSession>(options_.installation ? &options_.installation_layout : nullptr);
    if (!session_->open_log(options_.can_log, options_.pcap, why))
        return false;
    if (run_watcher* watcher = options_.watcher) {
        // The checks read the record of the bus after the CAN log: every
        // frame on it, the installation there or not.
        session_->watch_bus([watcher](const bus_event& e) { UnitSession::tell(*watcher, e); });
        if (session_->plant())
            watcher->attach_outputs([plant = session_->plant()](int pwrb, int output) {
                return plant->read().outputs[pwrb][output].lit() ? 1 : 0;
            });
    }

    reset_bus_full();
    stepper_ = &session_->start_virtual();
    if (!report_can_ports(options_.quiet, why)) {
        start_status_ = RUN_BAD_INPUT;
        return false;
    }
    // Only the frames a screenshot or an expectation looks at are composed.
    stepper_->frame_wanted = [this](uint64_t t) {
        // Finds the first look at or after the next main step. With t=100 and looks {130, 500},
        // next is 130, and the frame is composed if step_frame_shown_at(100, 130) holds.
        const auto next = std::lower_bound(looks_.begin(), looks_.end(), t + 25);
        return compose_all_ || (next != looks_.end() && step_frame_shown_at(t, *next));
    };
    stepper_->after_step = [this](uint64_t) {
        // A firmware exit stops the stepper within this step, and ended() then reports the run
        // over.
        if (sys_exit_requested()) {
            firmware_exit_ = true;
            stepper_->stop();
        }
    };
    // What is given at 0 acts before the first millisecond.
    end_of_ms(0);
    // wall_s_ counts only the time spent inside start, run_until and finish.
    wall_s_ += seconds_since(wall_start);
    return true;
}

void VirtualRun::end_of_ms(uint64_t now)
{
    // At the end of millisecond now, screenshots and checks see the frame first; only then do the
    // inputs given at now act.
    take_screenshots_before(now + 1);
    if (options_.watcher)
        options_.watcher->before(now + 1, stepper_->frame());
    while (next_action_ < options_.actions.size() && options_.actions[next_action_].ms <= now)
        apply(options_.actions[next_action_++]);
}

bool VirtualRun::ended() const
{
    return firmware_exit_ || now() >= end_ms_;
}

void VirtualRun::run_until(uint64_t t)
{
    // Nothing happens before start or after the end. The target is capped at end_ms_.
    if (!stepper_ || ended())
        return;
    const auto wall_start = std::chrono::steady_clock::now();
    session_->run_until(std::min(t, end_ms_), [this](uint64_t now) { end_of_ms(now); });
    wall_s_ += seconds_since(wall_start);
}

run_result VirtualRun::finish()
{
    // Runs on to the end, then takes the screenshots and checks due at the final millisecond.
    run_until(end_ms_);
    take_screenshots_before(now() + 1);
    if (options_.watcher) {
        options_.watcher->before(now() + 1, stepper_->frame());
        options_.watcher->finished(now(), firmware_exit_);
    }
    // Screenshots never reached are warned about one by one.
    for (; next_shot_ < shots_.size(); ++next_shot_)
        warn(shots_[next_shot_]->where + ": no screenshot at " + std::to_string(shots_[next_shot_]->ms) +
             " ms: the run ended at " + std::to_string(now()) + " ms");
    report_bus_full();
    std::string why;
    // Dropped installation frames are only warned about; the status is left unchanged.
    if (const uint64_t refused = session_->installation_refused())
        warn(std::to_string(refused) + " installation frame(s) dropped: the virtual bus of port 0 was full");
    if (session_->plant() && !options_.outputs_file.empty() &&
        !write_outputs_table(options_.outputs_file, *session_->plant(), why)) {
        warn(why);
        status_ = RUN_FILE_ERROR;
    }
    // A failed close marks a file error, but the result is still returned.
    if (!session_->close_log(why)) {
        warn(why);
        status_ = RUN_FILE_ERROR;
    }
    run_result result;
    result.ran = true;
    result.status = status_;
    result.unit_ms = now();
    result.wall_s = wall_s_;
    result.firmware_exit = firmware_exit_;
    result.can_refused = can_refused();
    return result;
}

void VirtualRun::apply(const scenario_action& action)
{
    // False means the bus refused the frame, which note_bus_full records.
    if (!session_->apply(action))
        note_bus_full(action);
}

void VirtualRun::take_screenshots_before(uint64_t t)
{
    // The shots are in time order from the sorted actions, so the loop stops at the first shot
    // that is not yet due.
    while (next_shot_ < shots_.size() && shots_[next_shot_]->ms < t)
        screenshot(*shots_[next_shot_++], stepper_->frame());
}

void VirtualRun::screenshot(const scenario_action& action, const frame_buffer& frame)
{
    // When a callback is given, it takes the frame instead of a file being written.
    if (options_.on_screenshot) {
        options_.on_screenshot(action.file, frame);
        return;
    }
    std::string why;
    if (!write_screenshot(action.file, frame, why)) {
        warn(action.where + ": " + why);
        status_ = RUN_FILE_ERROR;
    }
}

}  // namespace norvane
