#pragma once
// Reading trophies.log, one line "<id> <unix time>" per unlock, for the
// runtime (which ids are unlocked) and the launcher (progress with times).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ks::trophy {

struct TrophyLogEntry {
    int64_t id = 0;
    int64_t time = 0;  // seconds since 1970 UTC; 0 when the line had none
    bool has_time = false;
    // A line of older runtimes that appended a record to a last line
    // without its end ("5 17000000017 1765951291"): the id that starts it is
    // whole, but its time ran into the next record's id and is not known
    // (0, has_time false).
    bool glued = false;
};

// One line: after leading blanks a signed id, then after blanks a signed
// 64-bit time. Nothing when the id cannot be read (letters, an empty line,
// beyond 64 bits) or when the line holds a NUL byte (what a write cut short
// by a crash leaves on many file systems); a time that cannot be read counts
// as 0 (has_time false). Text after the two numbers is ignored, unless it is
// a further number: then the line is glued (see above).
std::optional<TrophyLogEntry> ParseTrophyLogLine(std::string_view line);

// Calls `visit` for every line (ending at LF, or at the file's end) that is a
// whole record (an id and its time) or a glued line; any other line (a
// record cut short, a NUL-filled tail, text that is no record, a blank line)
// is passed over and the reading goes on, so an unlock appended after such a
// line is read. A UTF-8 byte-order mark at the very start of the file (as
// an editor may save it) is passed over; anywhere else it makes its line no
// record. The runtime and the launcher read by this one rule. False
// (errno telling why) when the file cannot be opened or a read of it fails
// (the lines before the failure were visited); ids are not range-checked
// here. The file is opened without waiting for a writer, and only a regular
// file is read (EISDIR for a folder, EINVAL for a pipe or a device).
bool ReadTrophyLogEntries(const std::string& path, const std::function<void(const TrophyLogEntry&)>& visit);
// The same from a descriptor opened for reading (left open), read to its end.
bool ReadTrophyLogEntries(int fd, const std::function<void(const TrophyLogEntry&)>& visit);

}  // namespace ks::trophy
