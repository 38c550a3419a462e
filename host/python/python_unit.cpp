/*
 * Wraps one UnitSession, run in virtual time, for the Python bindings. The constructor checks its
 * arguments, claims the process-wide unit slot and prepares the firmware. It then installs a bus
 * tap that appends every frame to record_ and passes it on to an expectation check while one is
 * running. Each public call takes lock_ and checks that the unit is open; calls that move time go
 * through advance, which sets end_ so the stepper composes only the frames that may still be
 * looked at. run_until_frame and the bus checks of expect step one millisecond at a time and read
 * record_ as it grows. close releases the keys, drops the session and frees the slot for the next
 * unit.
 */
#include "host/python/python_unit.h"

#include <atomic>
#include <map>
#include <string_view>

#include "host/core/host_keys.h"
#include "host/core/run_common.h"
#include "host/core/scenario.h"
#include "seam/events.h"
#include "seam/unit.h"

namespace norvane {

namespace {

// The firmware's records are global: one unit at a time in a process.
std::atomic<bool> unit_alive{false};

// "python:1: reason" of the scenario parser without its place.
std::string reason_of(const std::string& error)
{
    // Strips the place parse_scenario puts on its errors for the name "python": "python:1: unknown
    // word" becomes "unknown word", and an error without that prefix is returned whole.
    const std::string place = "python:1: ";
    return error.compare(0, place.size(), place) == 0 ? error.substr(place.size()) : error;
}

}  // namespace

// The arguments are checked before the slot is claimed, so a bad description or CAN mapping raises
// without touching the firmware or blocking a later unit.
PythonUnit::PythonUnit(const unit_setup& setup) : workdir_(setup.workdir)
{
    // The default layout stands when no installation is asked for or no file is named; only an
    // explicit file is loaded.
    installation::description layout = installation::default_description();
    std::string why;
    if (setup.installation && !setup.installation_file.empty() &&
        !installation::load_description(setup.installation_file, &layout, &why))
        throw bad_argument(why);
    // Zeroed so the reason is a terminated string even when the check writes nothing into it.
    char reason[512] = {};
    if (!hal_can_check_mapping(1, setup.can1.c_str(), reason, sizeof reason))
        throw bad_argument(std::string("can1: ") + reason);
    bool expected = false;
    // Only one of several concurrent constructors can flip false to true; every other one sees
    // `expected` come back true and raises.
    if (!unit_alive.compare_exchange_strong(expected, true))
        throw unit_error("a norvane.Unit is already open in this process: close the other one first "
                         "(the unit's firmware exists once per process)");
    // Any failure from here on resets the session and frees the slot before rethrowing, so another
    // unit can still be opened.
    try {
        // Whatever an earlier unit of this process left, the firmware starts
        // as the program does.
        unit_start start;
        start.workdir = workdir_;
        start.start_from = setup.start_from;
        start.can_mapping[0] = "virtual";
        start.can_mapping[1] = setup.can1;
        start.reset = true;
        if (!UnitSession::prepare(start, why))
            throw unit_error(why);
        // The plant exists only when an installation was asked for; need_plant and
        // has_installation treat a null plant() as no installation.
        session_ = std::make_unique<UnitSession>(setup.installation ? &layout : nullptr);
        // Python's frames are the record of the bus: every frame on it, the
        // unit's as it sent them, the others' as they reached the bus.
        session_->watch_bus([this](const bus_event& e) {
            const bool from_unit = e.direction == bus_direction::from_unit;
            // Sent frames are marked "unit"; a received frame keeps the source the event names, or
            // "" when it names none.
            record(e.port, e.frame.time_us, from_unit, from_unit ? "unit" : e.source ? e.source : "", e.frame);
            // checking_ is set only while expect steps a bus check, so the check sees frames the
            // moment they reach the bus.
            if (checking_)
                UnitSession::tell(*checking_, e);
        });
        // stepper_ points into session_ and is cleared whenever session_ is reset.
        stepper_ = &session_->start_virtual();
        if (!report_can_ports(true, why))
            throw unit_error(why);
        // A frame is composed when someone may still look at it once the run
        // under way ended: frames shown only before its end are skipped.
        stepper_->frame_wanted = [this](uint64_t t) { return t + 50 > end_; };
        stepper_->after_step = [this](uint64_t) {
            // A firmware exit request stops the stepper after the step that raised it; advance
            // then refuses any further run.
            if (sys_exit_requested())
                stepper_->stop();
        };
    } catch (...) {
        session_.reset();
        stepper_ = nullptr;
        unit_alive.store(false);
        throw;
    }
}

PythonUnit::~PythonUnit()
{
    // A unit Python drops without close() still frees the process-wide slot.
    close();
}

void PythonUnit::close()
{
    // Taking the lock makes close wait for a run in progress; a second close finds no session and
    // returns at once.
    std::lock_guard<std::mutex> hold(lock_);
    if (!session_)
        return;
    // Held buttons are released through UnitSession's static calls while the session still exists.
    UnitSession::release_all_keys();
    stepper_ = nullptr;
    session_.reset();
    unit_alive.store(false);
}

bool PythonUnit::closed() const
{
    // No lock: a plain check of session_.
    return !session_;
}

void PythonUnit::need_open() const
{
    if (!session_)
        throw unit_error("the unit is closed");
}

installation::plant& PythonUnit::need_plant()
{
    // A closed unit raises unit_error first, not the message about a missing installation.
    need_open();
    if (!session_->plant())
        throw bad_argument("no installation is attached: open the unit with installation=True or a description file");
    return *session_->plant();
}

uint64_t PythonUnit::now()
{
    std::lock_guard<std::mutex> hold(lock_);
    need_open();
    return stepper_->now();
}

bool PythonUnit::has_installation()
{
    std::lock_guard<std::mutex> hold(lock_);
    need_open();
    return session_->plant() != nullptr;
}

void PythonUnit::record(uint8_t port, uint64_t time_us, bool from_unit, const char* source, const can_frame& frame)
{
    recorded_frame r;
    r.time_us = time_us;
    r.port = port;
    r.from_unit = from_unit;
    r.source = source;
    r.frame = frame;
    r.frame.time_us = time_us;
    record_.push_back(r);
}

void PythonUnit::advance(uint64_t ms)
{
    // Once the firmware asked to end, no more time is given; the error carries the time it stopped
    // and the exit code.
    if (stepper_->stopped())
        throw unit_error("the unit asked to end at " + std::to_string(stepper_->now()) + " ms (exit code " +
                         std::to_string(sys_exit_code()) + ")");
    // end_ is set before the run so frame_wanted measures each composed frame against this run's
    // end.
    end_ = stepper_->now() + ms;
    // An input given now, between two runs, acts as the scenario line of
    // the unit's time now: after that millisecond's tick and main step.
    session_->run_until(end_);
}

void PythonUnit::run(uint64_t ms)
{
    std::lock_guard<std::mutex> hold(lock_);
    need_open();
    // Written as a subtraction so a huge `ms` cannot wrap the sum; it relies on now() never
    // passing RUN_MAX_DURATION_MS, which this check keeps.
    if (ms > RUN_MAX_DURATION_MS - stepper_->now())
        throw bad_argument("the unit's clock would pass " + std::to_string(RUN_MAX_DURATION_MS) + " ms");
    advance(ms);
}

int64_t PythonUnit::run_until_frame(uint8_t port, size_t seen, uint64_t max_ms, const char* skip_source)
{
    std::lock_guard<std::mutex> hold(lock_);
    need_open();
    // A null skip_source compares as "", and the string_view compares contents against each
    // record's source C string.
    const std::string_view skip = skip_source ? skip_source : "";
    // Frames already in the record are scanned first, so one there returns without any step. With
    // max_ms = 3 the unit steps at most three 1 ms steps, scanning after each, then gives -1;
    // max_ms = 0 only scans.
    for (uint64_t waited = 0;; ++waited) {
        for (; seen < record_.size(); ++seen)
            if (record_[seen].port == port && skip != record_[seen].source)
                return int64_t(seen);
        if (waited >= max_ms)
            return -1;
        advance(1);
    }
}

void PythonUnit::set_key(int button, bool down)
{
    std::lock_guard<std::mutex> hold(lock_);
    need_open();
    // Buttons are numbered 1 to 5 here and passed on as they are.
    if (button < 1 || button > 5)
        throw bad_argument("button must be 1 to 5, found " + std::to_string(button));
    UnitSession::set_key(button, down);
}

void PythonUnit::raise_event(int event)
{
    std::lock_guard<std::mutex> hold(lock_);
    need_open();
    if (event < 0 || event > 1)
        throw bad_argument("event must be 0 or 1, found " + std::to_string(event));
    UnitSession::raise_event(event);
}

void PythonUnit::apply_plant(const std::string& words)
{
    std::lock_guard<std::mutex> hold(lock_);
    need_plant();
    std::vector<scenario_action> actions;
    std::string error;
    // The time "0 " is prefixed because a scenario line begins with its time; the name "python"
    // gives the error prefix reason_of strips.
    if (!parse_scenario("0 " + words, "python", actions, error))
        throw bad_argument(reason_of(error));
    // Each action is checked as it comes, so plant actions ahead of a non-plant one in the same
    // words are already applied when it raises.
    for (const scenario_action& action : actions) {
        if (action.kind != action_kind::plant)
            throw bad_argument("not an installation action: " + words);
        session_->apply_plant(action.plant);
    }
}

bool PythonUnit::send(uint8_t port, const can_frame& frame, const char* source)
{
    std::lock_guard<std::mutex> hold(lock_);
    need_open();
    // Checked here as well, since this member may be called without the binding's own check.
    if (port >= CAN_PORT_COUNT)
        throw bad_argument("port must be 0 or 1, found " + std::to_string(port));
    return session_->send(port, frame, source);
}

const frame_buffer& PythonUnit::screen()
{
    std::lock_guard<std::mutex> hold(lock_);
    need_open();
    // The reference points into the stepper's presented frame, which the header says stays put
    // until the next run.
    return stepper_->frame();
}

std::vector<recorded_frame> PythonUnit::frames_from(size_t from)
{
    std::lock_guard<std::mutex> hold(lock_);
    // `from` at or past the end gives an empty vector rather than an invalid range.
    if (from >= record_.size())
        return {};
    return {record_.begin() + std::ptrdiff_t(from), record_.end()};
}

size_t PythonUnit::frame_count()
{
    std::lock_guard<std::mutex> hold(lock_);
    return record_.size();
}

void PythonUnit::save_can_log(const std::string& path)
{
    std::lock_guard<std::mutex> hold(lock_);
    CanLog log;
    std::string why;
    if (!log.open(path, why))
        throw unit_error(why);
    for (const recorded_frame& r : record_)
        log.write(r.port, r.time_us / 1000u, r.frame);
    if (!log.close(why))
        throw unit_error(why);
}

bool PythonUnit::output(int pwrb, int out)
{
    std::lock_guard<std::mutex> hold(lock_);
    installation::plant& plant = need_plant();
    // Indices are 0-based here while the messages speak 1-based, so out = 8 reports "found 9".
    if (pwrb < 0 || pwrb >= installation::POWER_MODULES)
        throw bad_argument("expected a power module PWRB1 to PWRB8");
    if (out < 0 || out >= installation::POWER_OUTPUTS)
        throw bad_argument("output must be 1 to " + std::to_string(installation::POWER_OUTPUTS) + ", found " +
                           std::to_string(out + 1));
    return plant.read().outputs[pwrb][out].lit();
}

std::vector<std::pair<std::string, bool>> PythonUnit::outputs()
{
    std::lock_guard<std::mutex> hold(lock_);
    installation::plant& plant = need_plant();
    const installation::snapshot s = plant.read();
    const installation::description& d = plant.layout();
    // A label several outputs share (one circuit on many loads) names each
    // of them with its place: "INSIDE LIGHTS (PWRB1/3)".
    std::map<std::string, int> uses;
    // A first pass counts how many outputs carry each label, so the second knows which labels are
    // shared.
    for (int p = 0; p < installation::POWER_MODULES; ++p)
        for (int o = 0; o < installation::POWER_OUTPUTS; ++o)
            ++uses[d.output_labels[p][o]];
    std::vector<std::pair<std::string, bool>> loads;
    for (int p = 0; p < installation::POWER_MODULES; ++p)
        for (int o = 0; o < installation::POWER_OUTPUTS; ++o) {
            const std::string& label = d.output_labels[p][o];
            // The place is the module's name from the description and the 1-based output number.
            const std::string place = d.module_names[installation::power_module_index(p)] + "/" + std::to_string(o + 1);
            // No label gives the place alone; a label used more than once gets its place in
            // parentheses; a unique label stands alone.
            loads.emplace_back(label.empty() ? place : uses[label] > 1 ? label + " (" + place + ")" : label,
                               s.outputs[p][o].lit());
        }
    return loads;
}

std::string PythonUnit::expect(const std::string& words, const std::string& where, const std::string& reference,
                               const std::string& output_dir, int64_t at_ms)
{
    std::lock_guard<std::mutex> hold(lock_);
    need_open();
    expectation e;
    // A negative at_ms means the unit's time now.
    e.ms = at_ms < 0 ? stepper_->now() : uint64_t(at_ms);
    e.where = where;
    const std::string why = parse_expectation(words, e);
    if (!why.empty())
        throw bad_argument(why);
    // Only can, no-can and signal checks may look back or forward in time; every other kind is
    // checked at now.
    const bool on_the_bus = e.kind == expect_kind::can || e.kind == expect_kind::no_can || e.kind == expect_kind::signal;
    if (e.ms > stepper_->now())
        throw bad_argument("at_ms " + std::to_string(e.ms) + " is after the unit's time now (" +
                           std::to_string(stepper_->now()) + " ms)");
    if (!on_the_bus && e.ms != stepper_->now())
        throw bad_argument("only the checks on the bus (can, no-can, signal) look back: this one is checked at the "
                           "unit's time now (" + std::to_string(stepper_->now()) + " ms)");
    // Only a screen check uses the reference picture's path.
    if (e.kind == expect_kind::screen)
        e.reference = reference;
    // An output check needs the plant, which a unit without an installation lacks.
    if (e.kind == expect_kind::output && !session_->plant())
        throw bad_argument("no installation is attached: open the unit with installation=True or a description file");
    check_options options;
    options.output_dir = output_dir;
    options.unit_dir = workdir_;
    // Two failed checks of one picture in one unit keep both pictures, as a
    // scenario's do.
    options.err_written = &err_written_;
    ExpectationCheck check({e}, options);
    if (installation::plant* plant = session_->plant())
        check.attach_outputs([plant](int pwrb, int out) { return plant->read().outputs[pwrb][out].lit() ? 1 : 0; });
    if (on_the_bus) {
        // Every frame already on the bus counts, as in a scenario: those of
        // its window, and the others for the nearest one a failure names.
        for (const recorded_frame& r : record_) {
            if (r.from_unit)
                check.sent(r.port, r.time_us / 1000u, r.frame);
            else
                check.heard(r.port, r.time_us / 1000u, r.frame);
        }
        // A window not over yet runs the unit until the check is decided.
        const uint64_t last = e.ms + e.window_ms;
        // From here on the session's tap feeds each new frame to this local check.
        checking_ = &check;
        try {
            // Steps until the window's last millisecond, until the check is decided, or until the
            // firmware stops.
            while (stepper_->now() < last && check.outcomes()[0].state == expect_state::open && !stepper_->stopped())
                advance(1);
        } catch (...) {
            // advance may raise; checking_ is cleared first so the tap never reaches the destroyed
            // local check.
            checking_ = nullptr;
            throw;
        }
        checking_ = nullptr;
        // Tells the check the time it ended at and whether the unit stopped, which settles an
        // outcome still open.
        check.finished(stepper_->now(), stepper_->stopped());
    } else {
        // A check at now gets the millisecond after e.ms, which equals now here, and the presented
        // frame.
        check.before(e.ms + 1, stepper_->frame());
    }
    std::string failures;
    // The failure lines are joined by newlines; an empty string means the expectation held.
    for (const std::string& line : check.failure_lines())
        failures += (failures.empty() ? "" : "\n") + line;
    return failures;
}

}  // namespace norvane
