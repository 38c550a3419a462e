#pragma once
#include <filesystem>
#include <string>

namespace norvane {

// Makes `dir` the unit's working folder: creates it if missing, points the
// platform layer at it and creates the six roots of the unit's file system.
// Returns false with the reason when the folder cannot be made.
bool prepare_unit_workdir(const std::string& dir, std::string& why);

// The unit's state in folder `to` (its rootfs, where the settings image is)
// becomes a copy of folder `from`'s: what `to` held there is removed first,
// `to` is made when missing. A power cycle from a kept start. Each entry is
// placed by its name below `from`; a symbolic link, a FIFO or a device in
// `from` refuses it (naming the entry) before anything is removed, as does
// one rootfs inside the other. The first error ends the copy, leaves no half
// copy and gives its reason. False with the reason.
bool copy_unit_state(const std::string& from, const std::string& to, std::string& why);

// True when folder `inner` is `outer` or lies inside it, by where they are
// (links in the part that exists resolved, the rest compared by name).
bool folder_lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Creates whichever of the six roots of the unit's file system are missing,
// under the platform layer's base folder.
void create_unit_roots();

}  // namespace norvane
