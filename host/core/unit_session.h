// One unit's bench, assembled in one place for every program that runs a
// unit (norvane-run in virtual and in real time, the window, Python): the
// firmware runner, the simulated installation and the hub every frame of its
// bus passes, the one record of the bus, the CAN log, the bus server, and
// one path for each input a person, a scenario or a network client gives
// the unit.
//
// What goes where:
// - The hub is the bus itself: every frame on it passes the hub, which gives
//   it the bus's bandwidth and hands it to the participants (the
//   installation, the bus server's clients). The unit's frames of a main
//   step go on the hub right after that step, at its unit time.
// - The record is what a candump on that bus would log: every frame on the
//   bus, the unit's when it sends them (at the unit time of the main step
//   that sends), everyone else's when they reach the bus, each with its
//   direction and source, with the installation or without. The CAN log,
//   the pcap, a bus monitor and its log, a run's checks and Python's frames
//   all read it (watch_bus).
//
// Threads: inputs may come from any thread (the buttons go through
// host_keys' lock, the bus through the hub or the virtual bus's lock, the
// plant's setters are under the plant's lock). The record's watchers run on
// whatever thread put the frame on the bus, one at a time under the
// record's lock, and must copy and return; they may be added and removed
// while the unit runs. step_installation runs on the unit's thread; the bus
// server's thread reaches the bus through its link.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/bus/bus_hub.h"
#include "host/core/can_log.h"
#include "host/core/firmware_runner.h"
#include "host/core/scenario.h"
#include "host/core/virtual_stepper.h"
#include "host/installation/installation.h"
#include "seam/can.h"

namespace norvane {

class BusServer;
class run_watcher;

// What a unit needs before it boots, the same for every face (norvane-run,
// the window, Python): its working folder, the unit state it starts from,
// its CAN ports' mappings, and the firmware's records as at the program's
// start when a unit ran before in this process.
struct unit_start {
    std::string workdir = ".";  // made when missing
    // A folder whose unit state (its rootfs, the settings image in it)
    // replaces the working folder's; empty: the folder as it is.
    std::string start_from;
    // A port without a mapping keeps the one it has.
    std::optional<std::string> can_mapping[CAN_PORT_COUNT];
    bool reset = false;  // app_reset first
};

class UnitSession {
public:
    // Readies the unit for its boot: the firmware's reset when asked, the
    // start state copied in, the working folder made, the ports mapped, in
    // that order. False with the reason ("cannot start from 'DIR': ...",
    // "cannot use working folder 'DIR': ...", "CAN port 1 mapping ...").
    static bool prepare(const unit_start& start, std::string& why);

    // With a layout the installation is on port 0 of the virtual bus.
    explicit UnitSession(const installation::description* layout = nullptr);
    ~UnitSession();  // stops the unit, then the bus server, then leaves the firmware's send observer
    UnitSession(const UnitSession&) = delete;
    UnitSession& operator=(const UnitSession&) = delete;

    installation::plant* plant() { return plant_.get(); }
    const installation::plant* plant() const { return plant_.get(); }
    bus_hub& hub() { return hub_; }

    // The firmware, in one of two ways; the unit's working folder must have
    // been prepared. In virtual time it boots at once; the program runs it
    // with run_until.
    VirtualStepper& start_virtual();
    // The unit in virtual time to unit time `t_end`, in the one order every
    // face shares. Each unit millisecond t: the installation steps, the tick
    // (t a multiple of 10) and the main step (t a multiple of 25) run, the
    // frames the unit sent in that step go on the bus at t for everyone on
    // it, then `at_end(t)`, with the clock still at t: what the face does at
    // t, its checks and screenshots of t, then the inputs given at t. So an
    // input given at unit time N acts as the scenario line `N ...` does,
    // whoever gives it: after millisecond N's tick and main step.
    void run_until(uint64_t t_end, const std::function<void(uint64_t t)>& at_end = {});
    // On the firmware's two threads, paced by the wall clock: after each main
    // step the program's own after_step runs, then the step's frames go on
    // the bus and the bus server's clients get them. The program steps the
    // installation (step_installation) every unit millisecond on a thread of
    // its own, and calls init() and start() on the runner it gets.
    FirmwareRunner& make_realtime(RunnerHooks hooks);
    VirtualStepper* stepper() { return stepper_.get(); }
    FirmwareRunner* runner() { return runner_.get(); }
    // Ends the firmware's threads (real time); the unit can be started no more.
    void stop();

    // Taps, added before the firmware starts.
    using sent_tap = std::function<void(uint8_t port, uint64_t ms, const can_frame& frame)>;
    // Every frame the unit sends, at the unit time of the main step that
    // sends it (the unit's side alone: a window's command list).
    void on_unit_sent(sent_tap tap);
    // Every frame the unit takes from a port that is not on the virtual bus
    // (an adapter, a trace, SocketCAN, socketcand), at the unit time of the
    // main step that takes it: what others put on the unit's bus there,
    // which a recording keeps as 'can' lines. The virtual bus's frames are
    // not here: they have their own paths (the hub, the inputs).
    void on_outside_received(sent_tap tap);
    // The record of the bus (see the head of this file): every frame on it,
    // its time in frame.time_us. Any time, any thread; returns an id for
    // unwatch_bus.
    int watch_bus(bus_hub::subscriber watcher);
    void unwatch_bus(int id);
    // A frame of the record to a run's checks: the unit's as sent, the
    // others' as heard.
    static void tell(run_watcher& watcher, const bus_event& e);
    // Opens the CAN log (`can_log`, `pcap`; either may be empty) on the
    // record of the bus. False with the reason.
    bool open_log(const std::string& can_log, const std::string& pcap, std::string& why);
    bool close_log(std::string& why) { return log_.close(why); }

    // The inputs, one path each whatever their source.
    // Button 1..5 goes down or up; a press is held until a tick saw it.
    static void set_key(int button, bool down);
    static void release_all_keys();
    static void raise_event(int32_t event);
    // A frame onto port `port` of the virtual bus, put there by `source`
    // ("scenario", BUS_SERVER_SOURCE, ...: a name that lives as long as the
    // program), through the hub. False when the bus refused it.
    bool send(uint8_t port, const can_frame& frame, const char* source);
    // What a scenario's plant action does to the installation (nothing
    // without one).
    void apply_plant(const plant_action& action);
    // A scenario's press, release, event, frame or plant action; screenshots
    // and the exit are the program's. False: a frame the bus refused.
    bool apply(const scenario_action& action);

    // At unit time `now_ms`, at the start of each unit millisecond (one
    // thread): frames that waited for room on the bus leave; the modules
    // step and put their frames on the bus.
    void step_installation(uint32_t now_ms);
    // Installation frames the full bus refused so far.
    uint64_t installation_refused() const { return installation_refused_.load(std::memory_order_relaxed); }

    // Serves port `can_port` of the virtual bus to socketcand clients, the
    // whole bus through the hub. `say`
    // gets the server's lines about its clients. One server; false with the
    // reason.
    bool start_bus_server(const std::string& host, uint16_t port, uint8_t can_port,
                          std::function<void(const std::string&)> say, std::string& why);
    void stop_bus_server();
    // Before start_bus_server, for a unit run in unit time: the clients'
    // frames for port P go to `gate` instead of straight onto the bus, and
    // the server does not pump the hub (see hub_bus_link).
    void gate_outside_frames(std::function<bool(uint8_t port, const can_frame& frame)> gate)
    {
        outside_gate_ = std::move(gate);
    }
    BusServer* bus_server() { return server_.get(); }
    // Port `port` is mapped to the virtual bus, whose load the hub counts.
    static bool on_virtual_bus(uint8_t port);

private:
    static void unit_sent(uint8_t port, const can_frame& frame, void* context);
    static void unit_received(uint8_t port, const can_frame& frame, void* context);
    void attach_observer();
    void record(const bus_event& event);
    // The frames the unit sent in a main step go on the bus now.
    void unit_frames_to_bus();

    std::unique_ptr<installation::plant> plant_;
    bus_hub hub_;
    std::atomic<uint64_t> installation_refused_{0};
    CanLog log_;
    std::vector<sent_tap> sent_taps_;
    std::vector<sent_tap> received_taps_;
    bool outside_port_[CAN_PORT_COUNT] = {};  // the port's back end is not the virtual bus
    // The record's watchers, under their lock (frames reach the bus on any
    // thread); `watched_` says whether there are any, without the lock.
    std::mutex watchers_lock_;
    std::vector<std::pair<int, bus_hub::subscriber>> watchers_;
    int next_watcher_ = 1;
    std::atomic<bool> watched_{false};
    bool made_ = false;             // the firmware's runner was made
    bool observing_ = false;        // the firmware's send observer is ours
    bool receive_decided_ = false;  // the ports were looked at for the receive observer
    bool receiving_ = false;        // the firmware's receive observer is ours
    std::unique_ptr<VirtualStepper> stepper_;
    std::unique_ptr<FirmwareRunner> runner_;
    std::unique_ptr<BusServer> server_;
    std::function<bool(uint8_t, const can_frame&)> outside_gate_;
    // The server the unit's thread wakes after each step: set while one
    // serves.
    std::atomic<BusServer*> hub_server_{nullptr};
};

}  // namespace norvane
