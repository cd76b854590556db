#pragma once
// trophies.log: one line "<id> <unix time>" per unlock, only ever appended.
// The runtime's own log is "trophies/trophies.log" in the working folder
// (where the launcher reads it), else in the user folder.

#include <cstdint>
#include <string>

#include "common/trophy/trophy_table.h"

namespace dovo4::runtime::trophy {

// The log the unlocks go to, creating its folder: "trophies/trophies.log",
// else "<user>/trophies/trophies.log", else "<user>/trophies.log".
std::string trophy_log_path(const std::string& user_dir);
// "<user>/trophies.log", where older runs kept the log.
std::string legacy_trophy_log_path(const std::string& user_dir);

// Marks every id 0..46 the log's whole records (and glued lines) name; any
// other line is passed over and the reading goes on. False when the file
// cannot be read.
bool read_trophy_log(const std::string& path, bool unlocked[ks::trophy::TOTAL_TROPHIES]);

// Appends one line; false when the file cannot be opened or written.
bool append_trophy_line(const std::string& path, int id, int64_t unix_time);
// The warning for an unlock that no log could take, naming the path.
void warn_unwritable_log(const std::string& path);

// The current time for the log (injectable for tests; null restores it).
using TrophyClock = int64_t (*)();
void set_trophy_clock(TrophyClock clock);
int64_t trophy_time_now();

}  // namespace dovo4::runtime::trophy
