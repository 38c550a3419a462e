/*
 * Wires one unit's bench together. The constructor subscribes the record and, given a layout, the
 * installation to the hub. The firmware is made either in virtual time (start_virtual, then
 * run_until) or in real time (make_realtime), and both paths call attach_observer, which hooks the
 * firmware's observers to unit_sent and unit_received once the firmware is made. After each main
 * step, unit_frames_to_bus pumps the hub and wakes the bus server through hub_server_, a pointer
 * shared with the unit's thread that stop_bus_server clears before the server is freed.
 */
#include "host/core/unit_session.h"

#include <cstring>

#include "host/bus/bus_server.h"
#include "host/bus/hub_bus_link.h"
#include "host/core/host_keys.h"
#include "host/core/run_watcher.h"
#include "host/core/unit_workdir.h"
#include "host/installation/installation_on_bus.h"
#include "seam/events.h"
#include "seam/unit.h"

namespace norvane {

// Static, so it works only through the platform layer and can run before any session exists. It
// stops at the first failing step and prefixes the inner reason with that step; steps already
// taken (the reset, the copy) stay done.
bool UnitSession::prepare(const unit_start& start, std::string& why)
{
    if (start.reset)
        app_reset();
    if (!start.start_from.empty() && !copy_unit_state(start.start_from, start.workdir, why)) {
        why = "cannot start from '" + start.start_from + "': " + why;
        return false;
    }
    if (!prepare_unit_workdir(start.workdir, why)) {
        why = "cannot use working folder '" + start.workdir + "': " + why;
        return false;
    }
    // Only mapped ports are touched. The zeroed buffer gives an empty reason if the platform call
    // fails without writing one.
    for (uint8_t port = 0; port < CAN_PORT_COUNT; ++port) {
        if (!start.can_mapping[port])
            continue;
        char reason[512] = {};
        if (!hal_can_map_port(port, start.can_mapping[port]->c_str(), reason, sizeof reason)) {
            why = reason;
            return false;
        }
    }
    return true;
}

UnitSession::UnitSession(const installation::description* layout)
{
    // What others put on the bus joins the record when it reaches the bus.
    hub_.subscribe([this](const bus_event& e) {
        // Only frames heading to the unit are recorded here; the unit's own frames enter the
        // record in unit_sent, stamped with the main step's time.
        if (e.direction == bus_direction::to_unit)
            record(e);
    });
    if (!layout)
        return;
    // The installation hears the unit's commands and whatever others put on
    // its bus (its own frames excepted).
    plant_ = std::make_unique<installation::plant>(*layout);
    // The lambda holds a raw pointer to the plant; the session owns both that plant and the hub
    // that keeps the subscription.
    hub_.subscribe([plant = plant_.get()](const bus_event& e) {
        if (installation::installation_hears(e))
            plant->on_frame_from_unit(e.frame);
    });
}

UnitSession::~UnitSession()
{
    // The runner's threads stop first, so no observer callback runs during the rest of the
    // teardown. The observers are cleared only if this session set them.
    stop();
    stop_bus_server();
    if (observing_)
        can_set_send_observer(nullptr, nullptr);
    if (receiving_)
        can_set_receive_observer(nullptr, nullptr);
}

void UnitSession::unit_sent(uint8_t port, const can_frame& frame, void* context)
{
    // The context is the session registered in attach_observer. Taps see every frame, but the
    // record is written only while watched_ is true, which is read without the lock so a send with
    // no watchers takes no lock.
    auto* session = static_cast<UnitSession*>(context);
    const uint64_t ms = hal_ms_clock();
    for (const sent_tap& tap : session->sent_taps_)
        tap(port, ms, frame);
    if (session->watched_.load(std::memory_order_acquire)) {
        // The unit's frames leave without a time: the unit's time of the main
        // step that sends them.
        can_frame stamped = frame;
        // A main step at unit millisecond 250 gives time_us 250000.
        stamped.time_us = ms * 1000u;
        session->record({port, bus_direction::from_unit, "unit", stamped});
    }
}

void UnitSession::unit_received(uint8_t port, const can_frame& frame, void* context)
{
    auto* session = static_cast<UnitSession*>(context);
    // Frames on ports mapped to the virtual bus, or on ports out of range, reach no tap.
    if (port >= CAN_PORT_COUNT || !session->outside_port_[port])
        return;
    const uint64_t ms = hal_ms_clock();
    for (const sent_tap& tap : session->received_taps_)
        tap(port, ms, frame);
}

void UnitSession::attach_observer()
{
    // Decided once, and only when the firmware is made and at least one receive tap exists. If
    // both ports are virtual, receiving_ stays false, the observer is never set and receive taps
    // never run.
    if (made_ && !receive_decided_ && !received_taps_.empty()) {
        // The ports as the host mapped them for the firmware's start; with
        // both on the virtual bus there is nothing to watch.
        receive_decided_ = true;
        for (uint8_t port = 0; port < CAN_PORT_COUNT; ++port) {
            outside_port_[port] = !on_virtual_bus(port);
            receiving_ = receiving_ || outside_port_[port];
        }
        if (receiving_)
            can_set_receive_observer(unit_received, this);
    }
    // The record takes the unit's frames from the send observer, set once
    // the firmware is made.
    if (observing_ || !made_)
        return;
    // Set even with no tap or watcher, because watchers may be added at any time while the unit
    // runs.
    can_set_send_observer(unit_sent, this);
    observing_ = true;
}

void UnitSession::record(const bus_event& event)
{
    // Watchers run under this lock, so a watcher must not call watch_bus or unwatch_bus, which
    // take the same lock.
    std::lock_guard<std::mutex> hold(watchers_lock_);
    for (const auto& [id, watcher] : watchers_)
        watcher(event);
}

VirtualStepper& UnitSession::start_virtual()
{
    // made_ is set first so attach_observer hooks the observers now.
    made_ = true;
    attach_observer();
    stepper_ = std::make_unique<VirtualStepper>();
    return *stepper_;
}

void UnitSession::run_until(uint64_t t_end, const std::function<void(uint64_t)>& at_end)
{
    // The first callback steps the installation at the start of millisecond t, with t cut to 32
    // bits; the second runs at the end of that millisecond.
    stepper_->run_until(
        t_end, [this](uint64_t t) { step_installation(uint32_t(t)); },
        [this, &at_end](uint64_t t) {
            // The unit's frames go on the bus only at main-step milliseconds: at t=50 the hub is
            // pumped, at t=51 it is not.
            if (t % 25 == 0)
                unit_frames_to_bus();
            if (at_end)
                at_end(t);
        });
}

void UnitSession::unit_frames_to_bus()
{
    // Every port is pumped here, port 0 included, which step_installation otherwise leaves to the
    // installation's step.
    for (uint8_t port = 0; port < CAN_PORT_COUNT; ++port)
        hub_.pump(port);
    // The server's clients get the step's frames now, not at its next look.
    if (BusServer* server = hub_server_.load(std::memory_order_acquire))
        server->wake();
}

FirmwareRunner& UnitSession::make_realtime(RunnerHooks hooks)
{
    made_ = true;
    attach_observer();
    // The program's hook is moved into the wrapper, so the program's own step runs first and the
    // frames go on the bus after it.
    hooks.after_step = [this, program = std::move(hooks.after_step)] {
        if (program)
            program();
        unit_frames_to_bus();
    };
    runner_ = std::make_unique<FirmwareRunner>(std::move(hooks));
    return *runner_;
}

void UnitSession::stop()
{
    // Only the real-time runner has threads; a virtual stepper is left as it is.
    if (runner_)
        runner_->stop();
}

void UnitSession::on_unit_sent(sent_tap tap)
{
    sent_taps_.push_back(std::move(tap));
    // Each new tap retries the hookup, so a receive tap added after the firmware was made still
    // gets the receive observer decided.
    attach_observer();
}

void UnitSession::on_outside_received(sent_tap tap)
{
    received_taps_.push_back(std::move(tap));
    attach_observer();
}

int UnitSession::watch_bus(bus_hub::subscriber watcher)
{
    std::lock_guard<std::mutex> hold(watchers_lock_);
    // Ids start at 1 and only grow, so an id is not handed out twice.
    watchers_.emplace_back(next_watcher_, std::move(watcher));
    watched_.store(true, std::memory_order_release);
    return next_watcher_++;
}

void UnitSession::unwatch_bus(int id)
{
    std::lock_guard<std::mutex> hold(watchers_lock_);
    // An unknown id removes nothing; watched_ is recomputed either way.
    for (auto it = watchers_.begin(); it != watchers_.end(); ++it)
        if (it->first == id) {
            watchers_.erase(it);
            break;
        }
    watched_.store(!watchers_.empty(), std::memory_order_release);
}

void UnitSession::tell(run_watcher& watcher, const bus_event& e)
{
    // Integer division: 250999 µs becomes 250 ms.
    const uint64_t ms = e.frame.time_us / 1000u;
    if (e.direction == bus_direction::from_unit)
        watcher.sent(e.port, ms, e.frame);
    else
        watcher.heard(e.port, ms, e.frame);
}

bool UnitSession::open_log(const std::string& can_log, const std::string& pcap, std::string& why)
{
    // With both names empty, nothing is opened and no watcher is added.
    if (can_log.empty() && pcap.empty())
        return true;
    if ((!can_log.empty() && !log_.open(can_log, why)) || (!pcap.empty() && !log_.open_pcap(pcap, why)))
        return false;
    // The whole bus, as candump logs it.
    watch_bus([this](const bus_event& e) { log_.write(e.port, e.frame.time_us / 1000u, e.frame); });
    return true;
}

void UnitSession::set_key(int button, bool down)
{
    host_key_set(button, down);
}

void UnitSession::release_all_keys()
{
    host_keys_release_all();
}

void UnitSession::raise_event(int32_t event)
{
    hal_raise_event(event);
}

bool UnitSession::send(uint8_t port, const can_frame& frame, const char* source)
{
    // The hub accepted the frame only when inject returns 0.
    return hub_.inject(port, frame, source) == 0;
}

void UnitSession::apply_plant(const plant_action& a)
{
    if (plant_)
        plant_->act(a);
}

bool UnitSession::apply(const scenario_action& action)
{
    // Screenshots and the exit belong to the program; they return true so they never count as
    // refused frames.
    switch (action.kind) {
    case action_kind::press:
    case action_kind::release:
        set_key(action.value, action.kind == action_kind::press);
        return true;
    case action_kind::event:
        raise_event(action.value);
        return true;
    case action_kind::can:
        // The value carries the port, cut to 8 bits; a missing source becomes "scenario".
        return send(uint8_t(action.value), action.frame, action.source ? action.source : "scenario");
    case action_kind::plant:
        apply_plant(action.plant);
        return true;
    case action_kind::screenshot:
    case action_kind::exit:
        return true;
    }
    return true;
}

void UnitSession::step_installation(uint32_t now_ms)
{
    // Frames that waited for room on each port's bus leave (port 0's with
    // the installation's step, which hears them first).
    if (plant_)
        installation_refused_.fetch_add(installation::step_installation_on_hub(*plant_, hub_, now_ms),
                                        std::memory_order_relaxed);
    // With a plant, port 0 is pumped by the installation's step, so the loop starts at port 1;
    // without a plant, every port is pumped from 0.
    for (uint8_t port = plant_ ? 1 : 0; port < CAN_PORT_COUNT; ++port)
        hub_.pump(port);
    if (BusServer* server = hub_server_.load(std::memory_order_acquire))
        server->wake();
}

bool UnitSession::start_bus_server(const std::string& host, uint16_t port, uint8_t can_port,
                                   std::function<void(const std::string&)> say, std::string& why)
{
    // A second call fails and leaves the running server untouched.
    if (server_) {
        why = "the bus server is already running";
        return false;
    }
    // The server's clients reach the bus through the hub, which gives their
    // frames the bus's bandwidth and hands them to the bus watchers.
    bus_link link = outside_gate_ ? hub_bus_link(hub_, can_port,
                                                 [gate = outside_gate_, can_port](const can_frame& frame) {
                                                     return gate(can_port, frame);
                                                 })
                                  : hub_bus_link(hub_, can_port);
    server_ = norvane::start_bus_server(host, port, can_port, std::move(link), std::move(say), why);
    if (!server_)
        return false;
    // Published only after the server was made, so the unit's thread wakes only a server that
    // exists.
    hub_server_.store(server_.get(), std::memory_order_release);
    return true;
}

bool UnitSession::on_virtual_bus(uint8_t port)
{
    uint32_t type = 0;
    const char* device = nullptr;
    hal_can_port_mapping(port, &type, &device);
    const char* name = can_port_type_name(type);
    // Returns false when the type has no name or its name is not "virtual".
    return name && std::strcmp(name, "virtual") == 0;
}

void UnitSession::stop_bus_server()
{
    // The server's link points into the hub: it stops before the hub goes.
    hub_server_.store(nullptr, std::memory_order_release);
    server_.reset();
}

}  // namespace norvane
