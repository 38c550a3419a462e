#include "scenario_generator.h"

#include <algorithm>
#include <cstdio>

#include "host/core/bus_signals.h"
#include "host/core/expectation.h"
#include "host/core/scenario_verbs.h"
#include "host/installation/installation.h"

namespace norvane::faces {
namespace {

// splitmix64: the same numbers from a seed on every machine and library.
class random_source {
public:
    explicit random_source(uint64_t seed) : state_(seed) {}
    uint64_t next()
    {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t below(uint64_t n) { return n ? next() % n : 0; }
    uint64_t between(uint64_t low, uint64_t high) { return low + below(high - low + 1); }
    bool chance(unsigned percent) { return below(100) < percent; }
    template <class T>
    const T& pick(const std::vector<T>& items) { return items[size_t(below(items.size()))]; }

private:
    uint64_t state_;
};

std::string hex(uint64_t value, int digits)
{
    char text[32];
    std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

// A number with at most `decimals` places, as a person writes it.
std::string number(double value, int decimals)
{
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    std::string s = text;
    if (s.find('.') != std::string::npos) {
        s.erase(s.find_last_not_of('0') + 1);
        if (s.back() == '.')
            s.pop_back();
    }
    return s;
}

// The scenario as it is being made: its lines (time, words after the time),
// in the order made; the file sorts them by time.
struct draft {
    random_source& random;
    bool installation;
    uint64_t end_ms;
    const std::string& reference;
    const BusDecoder& bus;
    std::vector<std::pair<uint64_t, std::string>> lines;

    void add(uint64_t ms, std::string words) { lines.emplace_back(std::min(ms, end_ms), std::move(words)); }

    // A moment from `low` to `high`: on a tick, on a main step, on both, a
    // millisecond before or after one, or anywhere.
    uint64_t moment(uint64_t low, uint64_t high)
    {
        high = std::max(low, high);
        const uint64_t at = random.between(low, high);
        uint64_t t = at;
        switch (random.below(7)) {
        case 0: t = at / 10 * 10; break;
        case 1: t = at / 25 * 25; break;
        case 2: t = at / 50 * 50; break;
        case 3: t = at / 25 * 25 + 24; break;  // just before a main step
        case 4: t = at / 25 * 25 + 1; break;   // just after one
        case 5: t = at / 10 * 10 + 9; break;   // just before a tick
        default: break;
        }
        return std::clamp(t, low, high);
    }
    uint64_t moment() { return moment(0, end_ms); }

    // The messages of the bus whose sender is (or is not) the unit.
    std::vector<const bus_message*> messages(bool unit_sends) const
    {
        std::vector<const bus_message*> out;
        for (const bus_message& m : bus.messages())
            if ((m.sender == "UNIT") == unit_sends)
                out.push_back(&m);
        return out;
    }
};

// How long a button is held: shorter than a tick, a tick, a main step, a
// press the unit takes as short, and as long.
uint64_t hold_ms(random_source& random)
{
    switch (random.below(7)) {
    case 0: return random.between(1, 9);
    case 1: return 10;
    case 2: return random.between(11, 24);
    case 3: return 25;
    case 4: return random.between(26, 300);
    case 5: return random.between(300, 1200);
    default: return random.between(1200, 2500);
    }
}

void make_press(draft& d)
{
    const uint64_t t = d.moment(0, d.end_ms - 1);
    if (d.random.chance(15)) {
        // The four-key combination: buttons 1 to 4 together (a few of them a
        // millisecond or two late), let go together or one by one.
        const uint64_t hold = hold_ms(d.random);
        for (int button = 1; button <= 4; ++button) {
            const uint64_t down = t + (d.random.chance(30) ? d.random.below(3) : 0);
            d.add(down, "press " + std::to_string(button));
            d.add(down + hold + (d.random.chance(30) ? d.random.below(20) : 0), "release " + std::to_string(button));
        }
        return;
    }
    const std::string button = std::to_string(d.random.between(1, 5));
    d.add(t, "press " + button);
    d.add(t + hold_ms(d.random), "release " + button);
}

void make_release(draft& d)
{
    d.add(d.moment(), "release " + std::to_string(d.random.between(1, 5)));
}

void make_event(draft& d)
{
    d.add(d.moment(), "event " + std::to_string(d.random.below(2)));
}

// A frame someone else puts on the bus, on either port: a module's frame
// (a wall switch's state as the switch sends it, or data at random), or an
// identifier no one on the bus uses.
void make_can(draft& d)
{
    const uint8_t port = d.random.chance(70) ? 0 : 1;
    const std::vector<const bus_message*> modules = d.messages(false);
    std::string id;
    size_t length = d.random.below(9);
    std::vector<uint8_t> data(8);
    for (uint8_t& byte : data)
        byte = uint8_t(d.random.below(256));
    if (!modules.empty() && d.random.chance(80)) {
        const bus_message& m = *d.random.pick(modules);
        id = m.ext ? hex(m.id, 8) : hex(m.id, 3);
        length = m.length;
        const bool switch_state = std::any_of(m.fields.begin(), m.fields.end(), [](const bus_signal& s) {
            return s.names == bus_value_names::off_on && s.start_bit == 16;
        });
        if (switch_state && d.random.chance(70)) {
            std::fill(data.begin(), data.end(), 0);
            data[0] = 0x0D;
            data[1] = 0x01;
            data[2] = uint8_t(d.random.below(2));
        }
    } else {
        id = d.random.chance(50) ? hex(d.random.below(0x800), 3) : hex(d.random.below(0x20000000), 8);
    }
    std::string words = "can " + std::to_string(port) + " " + id + "#";
    for (size_t i = 0; i < length; ++i)
        words += hex(data[i], 2);
    d.add(d.moment(), words);
}

void make_screenshot(draft& d)
{
    // A few at moments of their own, beside the ones every second.
    d.add(d.moment(), "screenshot shot_" + std::to_string(d.lines.size()) + ".png");
}

void make_exit(draft&)
{
    // The run's end: placed by generate_scenario.
}

std::string senb(random_source& random, int modules)
{
    return "SENB" + std::to_string(random.between(1, uint64_t(modules)));
}

void make_switch(draft& d)
{
    d.add(d.moment(), "switch " + senb(d.random, 3) + " " + std::to_string(d.random.between(1, 10)) +
                          (d.random.chance(60) ? " on" : " off"));
}

void make_push(draft& d)
{
    d.add(d.moment(), "push " + senb(d.random, 3) + " " + std::to_string(d.random.between(1, 10)) + " " +
                          std::to_string(hold_ms(d.random)));
}

void make_tank(draft& d)
{
    const double percent = d.random.chance(70) ? double(d.random.below(126)) : double(d.random.below(1251)) / 10.0;
    d.add(d.moment(), "tank " + std::to_string(d.random.between(1, 4)) + " " + number(percent, 1));
}

void make_volts(draft& d)
{
    d.add(d.moment(), "volts " + std::to_string(d.random.between(1, 10)) + " " +
                          number(double(d.random.below(6501)) / 1000.0, 3));
}

void make_fault(draft& d)
{
    d.add(d.moment(), "fault PWRB" + std::to_string(d.random.between(1, 8)) + " " +
                          std::to_string(d.random.between(1, 7)) + " " + std::to_string(d.random.below(4)) + " " +
                          std::to_string(d.random.below(16)));
}

void make_module(draft& d)
{
    const installation::description layout = installation::default_description();
    const std::string& name = d.random.pick(layout.module_names);
    const bool power = name.rfind("PWRB", 0) == 0;
    const uint64_t t = d.moment(0, d.end_ms - 1);
    const uint64_t back = d.moment(t, d.end_ms);
    if (power && d.random.chance(40)) {
        d.add(t, "module " + name + " ignore");
        if (d.random.chance(70))
            d.add(back, "module " + name + " obey");
    } else {
        d.add(t, "module " + name + " off");
        if (d.random.chance(70))
            d.add(back, "module " + name + " on");
    }
}

// The checks. Those on the bus end within the run: a window that reaches
// past the end is said differently by a face that checks as it goes.
uint64_t window_ms(random_source& random)
{
    static const std::vector<uint64_t> windows = {0, 10, 25, 50, 100, 250, 500};
    return random.pick(windows);
}

void make_expect_can(draft& d)
{
    const std::vector<const bus_message*> unit = d.messages(true);
    const bus_message& m = *d.random.pick(unit);
    std::string words = "expect can 0 " + (m.ext ? hex(m.id, 8) : hex(m.id, 3)) + "#";
    for (int i = 0; i < m.length; ++i)
        words += d.random.chance(70) ? ".." : hex(d.random.chance(60) ? 0 : d.random.below(256), 2);
    const uint64_t w = window_ms(d.random);
    d.add(d.moment(0, d.end_ms - w), words + " within " + std::to_string(w));
}

void make_expect_no_can(draft& d)
{
    const bus_message& m = *d.random.pick(d.messages(d.random.chance(60)));
    const uint64_t w = window_ms(d.random);
    d.add(d.moment(0, d.end_ms - w), "expect no-can " + std::to_string(d.random.chance(80) ? 0 : 1) + " " +
                                         (m.ext ? hex(m.id, 8) : hex(m.id, 3)) + " for " + std::to_string(w));
}

void make_expect_screen(draft& d)
{
    static const std::vector<uint64_t> diffs = {0, 100, 5000, 76800};
    d.add(d.moment(), "expect screen " + d.reference + " max-diff " + std::to_string(d.random.pick(diffs)));
}

void make_expect_pixel(draft& d)
{
    static const std::vector<std::string> colours = {"000000", "88AC90", "FFFFFF", "F8FCF8"};
    const std::string colour = d.random.chance(70) ? d.random.pick(colours) : hex(d.random.below(0x1000000), 6);
    d.add(d.moment(), "expect pixel " + std::to_string(d.random.below(320)) + " " + std::to_string(d.random.below(240)) +
                          " " + colour);
}

void make_expect_file(draft& d)
{
    static const std::vector<std::string> files = {"/app/event/app_reply OK", "/app/event/app_reply KO",
                                                   "/app/nothing_here x"};
    d.add(d.moment(), "expect file " + d.random.pick(files));
}

void make_expect_output(draft& d)
{
    d.add(d.moment(), "expect output PWRB" + std::to_string(d.random.between(1, 8)) + " " +
                          std::to_string(d.random.between(1, 8)) + (d.random.chance(50) ? " on" : " off"));
}

void make_expect_signal(draft& d)
{
    const bus_message& m = d.random.pick(d.bus.messages());
    if (m.fields.empty() || m.module == "UNIT")
        return make_expect_can(d);
    const bus_signal& s = m.fields[size_t(d.random.below(m.fields.size()))];
    std::string value;
    if (s.names == bus_value_names::off_on) {
        value = d.random.chance(50) ? "on" : "off";
    } else {
        const uint64_t top = uint64_t(std::max(0.0, std::min(s.maximum, 1000.0 * s.factor) / s.factor));
        value = number(double(d.random.below(top + 1)) * s.factor + s.offset, 2);
    }
    const uint64_t w = window_ms(d.random);
    d.add(d.moment(0, d.end_ms - w),
          "expect signal " + m.module + " " + s.name + " " + value + " within " + std::to_string(w));
}

// One row per verb and per kind of check: a new one joins by its row.
struct maker {
    const char* word;  // the verb, or "expect KIND"
    bool installation;  // needs the installation
    unsigned weight;    // how often, against the others
    void (*make)(draft&);
};

const std::vector<maker>& makers()
{
    static const std::vector<maker> rows = {
        {"press", false, 12, make_press},
        {"release", false, 2, make_release},
        {"event", false, 3, make_event},
        {"can", false, 8, make_can},
        {"screenshot", false, 2, make_screenshot},
        {"exit", false, 0, make_exit},
        {"switch", true, 6, make_switch},
        {"push", true, 4, make_push},
        {"tank", true, 3, make_tank},
        {"volts", true, 3, make_volts},
        {"fault", true, 3, make_fault},
        {"module", true, 2, make_module},
        {"expect can", false, 5, make_expect_can},
        {"expect no-can", false, 3, make_expect_no_can},
        {"expect screen", false, 2, make_expect_screen},
        {"expect pixel", false, 3, make_expect_pixel},
        {"expect file", false, 1, make_expect_file},
        {"expect output", true, 4, make_expect_output},
        {"expect signal", false, 5, make_expect_signal},
    };
    return rows;
}

}  // namespace

generated_scenario generate_scenario(uint64_t seed, const std::string& reference)
{
    random_source random(seed);
    generated_scenario out;
    out.seed = seed;
    out.installation = seed % 5 != 0;
    // Mostly a few seconds to an exit line; now and then norvane-run's
    // default length, without one.
    const bool exit_line = seed % 10 != 7;
    out.end_ms = exit_line ? random.between(2200, 6000) : 10000;
    const BusDecoder bus;
    draft d{random, out.installation, out.end_ms, reference, bus, {}};

    std::vector<const maker*> rows;
    unsigned total = 0;
    for (const maker& m : makers())
        if (m.weight && (out.installation || !m.installation)) {
            rows.push_back(&m);
            total += m.weight;
        }
    // Every row once, then as many more as the seed says, by weight.
    for (const maker* m : rows)
        m->make(d);
    const uint64_t more = random.between(10, 60);
    for (uint64_t i = 0; i < more; ++i) {
        uint64_t at = random.below(total);
        for (const maker* m : rows) {
            if (at < m->weight) {
                m->make(d);
                break;
            }
            at -= m->weight;
        }
    }
    // The screen every second, and at the end.
    for (uint64_t t = 500; t < out.end_ms; t += 1000)
        d.add(t, "screenshot every_" + std::to_string(t) + ".png");
    d.add(out.end_ms, "screenshot end.png");

    std::stable_sort(d.lines.begin(), d.lines.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    out.text = "# faces-campaign seed " + std::to_string(seed) + (out.installation ? ", with the installation" : "") +
               "\n";
    for (const auto& [ms, words] : d.lines)
        out.text += std::to_string(ms) + " " + words + "\n";
    if (exit_line)
        out.text += std::to_string(out.end_ms) + " exit\n";
    return out;
}

std::vector<std::string> generator_gaps()
{
    std::vector<std::string> gaps;
    const auto known = [](const std::string& word) {
        return std::any_of(makers().begin(), makers().end(), [&word](const maker& m) { return word == m.word; });
    };
    for (size_t i = 0; const scenario_verb* verb = scenario_verb_at(i); ++i)
        if (!known(verb->verb))
            gaps.push_back(verb->verb);
    for (size_t i = 0; const char* word = expectation_word_at(i); ++i)
        if (!known(std::string("expect ") + word))
            gaps.push_back(std::string("expect ") + word);
    return gaps;
}

}  // namespace norvane::faces
