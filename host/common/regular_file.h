// The read of a file the user named (a scenario, an installation
// description, a reference picture, a file a check compares): only a
// regular file, opened without blocking (a FIFO or a device named by
// mistake is refused, not waited on or read for ever) and at most
// `max_bytes` long. And the one place every file the user named for output
// is opened (a CAN log, a capture, a screenshot, a picture, a report, a
// table, a recording): without waiting for a reader.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace norvane {

// The whole file in `text`; false with the reason in `why` ("not a regular
// file", "a folder", "N bytes, more than the M allowed", the system's).
bool read_regular_file(const std::string& path, uint64_t max_bytes, std::string& text, std::string& why);

// Creates or empties the file for writing bytes as they are (on Windows no
// line end becomes CR LF), not inherited by programs started later, without
// waiting: a FIFO no program reads is refused at once, as is a block
// device; a regular file, a terminal, a character device or a pipe a
// program reads (/dev/stdout in a pipeline) is taken. A file descriptor for
// write/close (writes to it wait as usual), or -1 with the reason in `why`.
int create_for_writing(const std::string& path, std::string& why);

// The same as a stdio stream ("wb"); nullptr with the reason in `why`.
std::FILE* create_output_file(const std::string& path, std::string& why);

}  // namespace norvane
