// Scenarios made from a seed for the test that runs one unit through its
// faces: every verb of a scenario line (presses of every length, shorter than
// a tick too, on and across tick and main-step boundaries, the four-key
// combination, events, frames on both ports, each of the installation's
// verbs) and every kind of check, at moments chosen to fall on, just before
// and just after the unit's ticks and main steps. The same seed gives the
// same file on every run.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace norvane::faces {

struct generated_scenario {
    uint64_t seed = 0;
    bool installation = false;  // the file drives the installation and checks its outputs
    uint64_t end_ms = 0;        // where the run ends: its exit line, or norvane-run's default
    std::string text;           // the scenario file
};

// `reference`: the picture its screen checks compare with (an absolute path).
generated_scenario generate_scenario(uint64_t seed, const std::string& reference);

// The scenario verbs and expectation kinds the generator has no row for:
// a new one joins the test by its row in scenario_generator.cpp (and, for a
// verb, its line in faces_python.py).
std::vector<std::string> generator_gaps();

}  // namespace norvane::faces
