// The installation in a run of norvane-run: the table of the loads at the end.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/common/regular_file.h"
#include "host/core/headless_run.h"

namespace norvane {

// Writes one row for each output of each power module, numbered from 1: the module's name, on or
// off, and the output's label, or "-" when it has none. The result of every write is folded into
// ok while writing goes on, so any failed write fails the whole table.
bool write_outputs_table(const std::string& path, const installation::plant& plant, std::string& why)
{
    std::string reason;
    std::FILE* file = create_output_file(path, reason);
    if (!file) {
        why = "cannot write the outputs table '" + path + "': " + reason;
        return false;
    }
    const installation::snapshot s = plant.read();
    const installation::description& d = plant.layout();
    bool ok = std::fputs("module output load label\n", file) >= 0;
    for (int p = 0; p < installation::POWER_MODULES; ++p)
        for (int o = 0; o < installation::POWER_OUTPUTS; ++o)
            ok = std::fprintf(file, "%-6s %-6d %-4s %s\n", d.module_names[installation::power_module_index(p)].c_str(),
                              o + 1, s.outputs[p][o].lit() ? "on" : "off",
                              d.output_labels[p][o].empty() ? "-" : d.output_labels[p][o].c_str()) >= 0 &&
                 ok;
    // The file is closed even after a failed write, and a failed close also fails the table.
    ok = std::fclose(file) == 0 && ok;
    if (!ok)
        why = "the outputs table '" + path + "' could not be written completely";
    return ok;
}

}  // namespace norvane
