// The hidden staging files that a run killed in the middle of an upload leaves in the receive
// folder. Nothing else ever removes them, and they are invisible in listings, so each run clears
// those of earlier runs once, before it receives anything itself.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>

namespace lumodesk::sync {

// Whether name is exactly what StagingFileName makes: ".transfer_", 13 decimal digits (the time
// in Unix ms), "_", 8 lower-case hexadecimal digits, ".tmp". Anything merely alike (another count
// of digits, upper-case hex, a further suffix, no leading dot) is not.
bool IsStagingFileName(std::string_view name);

// Removes from dir every regular file whose name IsStagingFileName and whose modification time
// lies before cutoff (the start of this run: an upload of this run writes to its file after
// that). Entries are looked at without following links: a link, a folder or any other kind of
// entry with such a name stays, and so does everything else in the folder. dir itself may be a
// link. Returns how many files were removed; a folder that cannot be read removes nothing, and a
// file that cannot be removed is left (the next run tries again).
size_t SweepStagingFiles(const std::string& dir, const timespec& cutoff);

}  // namespace lumodesk::sync
