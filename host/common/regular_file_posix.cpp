/*
 * POSIX reading and creating of files the user named. Each function opens the path without
 * waiting, checks the opened descriptor's type with fstat and gives failures as text in `why`.
 * create_output_file wraps create_for_writing in a stdio stream.
 */
#include "host/common/regular_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norvane {

bool read_regular_file(const std::string& path, uint64_t max_bytes, std::string& text, std::string& why)
{
    // O_NONBLOCK keeps open from waiting on a FIFO; the type checks below then refuse it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok) {
        why = std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        why = "a folder";
        ok = false;
    } else if (!S_ISREG(st.st_mode)) {
        why = "not a regular file";
        ok = false;
    } else if (uint64_t(st.st_size) > max_bytes) {
        // For example, a 150-byte file with max_bytes 100 gives "150 bytes, more than the 100
        // allowed".
        why = std::to_string(st.st_size) + " bytes, more than the " + std::to_string(max_bytes) + " allowed";
        ok = false;
    } else {
        // The string is sized to the size fstat gave, so a file that grew since is read only up to
        // that size.
        text.resize(size_t(st.st_size));
        size_t have = 0;
        while (have < text.size()) {
            const ssize_t n = ::read(fd, text.data() + have, text.size() - have);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                why = std::strerror(errno);
                ok = false;
                break;
            }
            if (n == 0)
                break;  // the file shrank while read: what was there is what it holds
            have += size_t(n);
        }
        text.resize(have);
    }
    ::close(fd);
    return ok;
}

int create_for_writing(const std::string& path, std::string& why)
{
    // O_NONBLOCK: opening a FIFO for writing otherwise waits for a reader,
    // for ever when none comes; without one it fails with ENXIO.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        why = errno == ENXIO ? "a FIFO no program reads" : std::strerror(errno);
        return -1;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        why = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    // Anything but a regular file, a FIFO or a character device, such as a block device, is
    // refused.
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) {
        why = "not a regular file";
        ::close(fd);
        return -1;
    }
    // Writes wait for a slow reader as they would on any pipe.
    const int flags = ::fcntl(fd, F_GETFL);
    // Only O_NONBLOCK is cleared; the other status flags are kept as open set them.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        why = std::strerror(errno);
        ::close(fd);
        return -1;
    }
    return fd;
}

std::FILE* create_output_file(const std::string& path, std::string& why)
{
    const int fd = create_for_writing(path, why);
    if (fd < 0)
        return nullptr;
    std::FILE* file = ::fdopen(fd, "wb");
    // On success the stream owns the descriptor and fclose closes it; on failure the descriptor is
    // closed here so it does not stay open.
    if (!file) {
        why = std::strerror(errno);
        ::close(fd);
    }
    return file;
}

}  // namespace norvane
