// Reading and writing note files. The notes folder is the user's: anything may sit in it (a huge
// log renamed to .txt, a link to a device), and a save must never leave a note half written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace lumodesk::notes {

// Largest note file that is listed. Above what one save request can carry, so every note saved
// through the API lists again; bigger files are someone else's data and are left out.
inline constexpr size_t kMaxNoteFileBytes = 16 << 20;

// Writes a note file of a kept ID: the text goes to a hidden temporary file in the same folder,
// which then replaces the note, so a failed write leaves the old note as it was and a listing
// never sees half a note. The replaced file's permissions are kept; a new file gets 0644 (less
// the file-creation mask). A note that is a symbolic link or has other hard links is written
// through in place instead, so that the link keeps pointing at the user's file; so is one in a
// folder where no temporary file can be made.
Status replaceNoteFile(const std::string& path, std::string_view text);

// Creates a note file that must not exist yet (0644 less the file-creation mask). existed is set
// when the name was taken. A failed write removes the half-written file again.
Status createNoteFile(const std::string& path, std::string_view text, bool* existed);

}  // namespace lumodesk::notes
