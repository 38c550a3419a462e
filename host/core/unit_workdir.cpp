#include "host/core/unit_workdir.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <system_error>

#include "seam/unit.h"

namespace norvane {

bool prepare_unit_workdir(const std::string& dir, std::string& why)
{
    const std::string folder = dir.empty() ? "." : dir;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !std::filesystem::is_directory(folder)) {
        why = ec ? ec.message() : "not a folder";
        return false;
    }
    hal_set_base_dir(folder.c_str());
    create_unit_roots();
    return true;
}

namespace fs = std::filesystem;

bool folder_lies_within(const std::filesystem::path& inner, const std::filesystem::path& outer)
{
    std::error_code ec;
    const fs::path in = fs::weakly_canonical(fs::absolute(inner, ec), ec).lexically_normal();
    const fs::path out = fs::weakly_canonical(fs::absolute(outer, ec), ec).lexically_normal();
    auto i = in.begin();
    for (auto o = out.begin(); o != out.end(); ++o, ++i) {
        if (o->empty() && std::next(o) == out.end())
            break;  // a trailing separator
        if (i == in.end() || *i != *o)
            return false;
    }
    return true;
}

namespace {

// What a start folder may hold: folders and regular files. A symbolic link
// could lead the copy (or the unit later) to a file outside the working
// folder; a FIFO or a device would block the copy or never end.
const char* refused_kind(const fs::file_status& status)
{
    switch (status.type()) {
    case fs::file_type::directory:
    case fs::file_type::regular:
        return nullptr;
    case fs::file_type::symlink:
        return "a symbolic link";
    default:
        return "not a folder or a regular file";
    }
}

// "'PATH' is KIND; ...": the entry a start folder may not hold.
std::string refusal(const fs::path& entry, const char* kind)
{
    std::string text = "'";
    text.append(entry.string()).append("' is ").append(kind);
    return text.append("; a start folder holds only folders and files");
}

// One file's bytes into a new file; the system's reason when a read or a
// write fails (a full disk says so, where a copy in the kernel may not).
void copy_bytes(const fs::path& from, const fs::path& to, std::error_code& ec)
{
    std::FILE* in = std::fopen(from.string().c_str(), "rb");
    if (!in) {
        ec.assign(errno, std::generic_category());
        return;
    }
    std::FILE* out = std::fopen(to.string().c_str(), "wb");
    if (!out) {
        ec.assign(errno, std::generic_category());
        std::fclose(in);
        return;
    }
    char buffer[16384];
    int error = 0;
    for (;;) {
        const size_t n = std::fread(buffer, 1, sizeof buffer, in);
        if (n == 0) {
            if (std::ferror(in))
                error = errno ? errno : EIO;
            break;
        }
        if (std::fwrite(buffer, 1, n, out) != n) {
            error = errno ? errno : EIO;
            break;
        }
    }
    std::fclose(in);
    errno = 0;
    if (std::fclose(out) != 0 && !error)
        error = errno ? errno : EIO;
    if (error)
        ec.assign(error, std::generic_category());
}

}  // namespace

bool copy_unit_state(const std::string& from, const std::string& to, std::string& why)
{
    std::error_code ec;
    const fs::path source = fs::path(from.empty() ? "." : from) / "rootfs";
    const fs::path target = fs::path(to.empty() ? "." : to) / "rootfs";
    if (fs::equivalent(source, target, ec)) {
        why = "the start folder is the working folder";
        return false;
    }
    // One inside the other: the copy would copy into itself without end, or
    // removing what the target held would remove the source.
    if (folder_lies_within(target, source) || folder_lies_within(source, target)) {
        why = "the folders '" + target.string();
        why.append("' and '").append(source.string()).append("' lie one inside the other");
        return false;
    }
    // Everything is checked before anything is removed: a refused start
    // folder leaves the working folder as it was.
    ec.clear();
    const fs::file_status top = fs::symlink_status(source, ec);
    const bool has_source = !ec && fs::exists(top);
    if (has_source) {
        if (const char* kind = refused_kind(top)) {
            why = refusal(source, kind);
            return false;
        }
        // Not following links: a link to a folder is an entry like any other.
        for (fs::recursive_directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
            const fs::file_status status = it->symlink_status(ec);
            if (ec)
                break;
            if (const char* kind = refused_kind(status)) {
                why = refusal(it->path(), kind);
                return false;
            }
        }
        if (ec) {
            why = "cannot read '";
        why.append(source.string()).append("': ").append(ec.message());
            return false;
        }
    }
    ec.clear();
    fs::remove_all(target, ec);
    if (!ec)
        fs::create_directories(target, ec);
    if (ec) {
        why = "cannot empty '";
        why.append(target.string()).append("': ").append(ec.message());
        return false;
    }
    if (!has_source)
        return true;
    // Folder by folder and file by file, each placed by its name below the
    // source (the C++ library's recursive copy into an existing folder fails
    // on Windows, "File exists"); the first error ends the copy.
    fs::path failed;
    for (fs::recursive_directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path place = target / it->path().lexically_relative(source);
        const fs::file_status status = it->symlink_status(ec);
        // A link that appeared since the check above.
        if (const char* kind = ec ? nullptr : refused_kind(status)) {
            why = refusal(it->path(), kind);
            fs::remove_all(target, ec);
            return false;
        }
        if (!ec && status.type() == fs::file_type::directory)
            fs::create_directory(place, ec);
        else if (!ec)
            copy_bytes(it->path(), place, ec);
        if (ec) {
            failed = it->path();
            break;
        }
    }
    if (ec) {
        why = "cannot copy '";
        why.append((failed.empty() ? source : failed).string()).append("': ").append(ec.message());
        // Half a copy would boot as a damaged unit: none is left.
        std::error_code ignored;
        fs::remove_all(target, ignored);
        return false;
    }
    return true;
}

void create_unit_roots()
{
    fs_make_roots();
}

}  // namespace norvane
