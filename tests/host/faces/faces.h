// One unit in its faces: a scenario made from a seed runs through
// norvane-run, the window's paced runner (offscreen, as fast as it goes) and
// the Python unit, and what each gives is compared byte for byte: the whole
// bus's CAN log, the screens at the file's screenshot times, the 64 outputs
// at the end, and the verdict of every check. The faces are the rows of one
// table (faces.cpp): a new face joins by its row.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace norvane::faces {

struct campaign_places {
    std::string work;          // a folder for the seeds' files (made, emptied)
    std::string norvane_run;   // the program
    std::string python;        // the interpreter, with the package on its path
    std::string faces_python;  // faces_python.py
    std::string reference;     // the picture the screen checks compare with
    bool keep = false;         // keep every seed's files, not only a differing one's
};

class Campaign {
public:
    explicit Campaign(campaign_places places);
    ~Campaign();
    Campaign(const Campaign&) = delete;
    Campaign& operator=(const Campaign&) = delete;

    // False with the reason when a face cannot start (the Python face's
    // process, the window).
    bool start(std::string& why);
    // Runs the seed's scenario through every face: "" when they agree, else
    // what differs (which files, of which faces, the first line apart).
    std::string run_seed(uint64_t seed);
    std::string seed_folder(uint64_t seed) const;

    struct state;

private:
    std::unique_ptr<state> state_;
};

}  // namespace norvane::faces
