/*
 * Windows reading and creating of files the user named. Paths arrive as UTF-8 and are widened for
 * the wide-character calls. The common failures are given with the same texts the POSIX side
 * gives. Reading opens the file, checks that it is a disk file and not a folder, enforces the size
 * limit and reads it whole. Creating opens in binary, non-inheritable mode.
 */
#include "host/common/regular_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

namespace norvane {

namespace {

// The C library's words for the common failures, as Linux gives them;
// Windows' own for the rest.
std::string system_text(DWORD code)
{
    // Not-found and access-denied map to strerror's texts, so callers that compare `why` with
    // strerror(ENOENT), as the file expectation does, behave as on Linux.
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return std::strerror(ENOENT);
    case ERROR_ACCESS_DENIED:
        return std::strerror(EACCES);
    default:
        break;
    }
    char text[256];
    const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                                   MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), text, sizeof text, nullptr);
    std::string s(text, n);
    // FormatMessage ends its text with a period and CR LF; those are trimmed so the reason fits
    // inside a longer sentence. A code without a text (n is 0) gives "error N".
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.' || s.back() == ' '))
        s.pop_back();
    return s.empty() ? "error " + std::to_string(code) : s;
}

}  // namespace

bool read_regular_file(const std::string& path, uint64_t max_bytes, std::string& text, std::string& why)
{
    // With a length of -1 the first call counts the wide characters including the terminator; 0
    // means the name could not be converted from UTF-8.
    const int size = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(size_t(size > 0 ? size : 1), L'\0');
    if (size <= 0 || MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), size) <= 0) {
        why = "not a valid file name";
        return false;
    }
    // A folder opens only with backup semantics, so it is told apart; a
    // device or a pipe opens without waiting and is refused by its type.
    HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        why = system_text(GetLastError());
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    // When the type check fails, GetFileInformationByHandle is not called and info stays zeroed,
    // so bytes is 0 and the branch below reports "not a regular file".
    bool ok = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, &info);
    const uint64_t bytes = (uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // A folder opened with backup semantics is a disk file, so its directory attribute is what
    // tells it apart.
    if (ok && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
        why = "a folder";
        ok = false;
    } else if (!ok) {
        why = "not a regular file";
    } else if (bytes > max_bytes) {
        why = std::to_string(bytes) + " bytes, more than the " + std::to_string(max_bytes) + " allowed";
        ok = false;
    } else {
        text.resize(size_t(bytes));
        size_t have = 0;
        while (have < text.size()) {
            DWORD n = 0;
            // ReadFile takes a DWORD count, so a large file is read in pieces of at most 1 GiB.
            const DWORD want = DWORD(std::min<size_t>(text.size() - have, 1u << 30));
            if (!ReadFile(handle, text.data() + have, want, &n, nullptr)) {
                why = system_text(GetLastError());
                ok = false;
                break;
            }
            if (n == 0)
                break;  // the file shrank while read: what was there is what it holds
            have += n;
        }
        text.resize(have);
    }
    CloseHandle(handle);
    return ok;
}

int create_for_writing(const std::string& path, std::string& why)
{
    const int size = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(size_t(size > 0 ? size : 1), L'\0');
    if (size <= 0 || MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, wide.data(), size) <= 0) {
        // A name that cannot be converted is reported with the not-found text.
        why = std::strerror(ENOENT);
        return -1;
    }
    const int fd =
        ::_wopen(wide.c_str(), _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        why = std::strerror(errno);
    return fd;
}

std::FILE* create_output_file(const std::string& path, std::string& why)
{
    const int fd = create_for_writing(path, why);
    if (fd < 0)
        return nullptr;
    std::FILE* file = ::_fdopen(fd, "wb");
    if (!file) {
        why = std::strerror(errno);
        ::_close(fd);
    }
    return file;
}

}  // namespace norvane
