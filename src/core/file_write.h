// Placing files without ever replacing one, and writing whole small files (notes, links files,
// settings) so that a failure or a crash never leaves one half written: anything may sit where
// such a file goes (a link into the user's own files, a read-only copy), and the user's data must
// survive every error.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/result.h"

namespace lumodesk {

// Replaces a file's content: the text goes to a hidden temporary file in the same folder, which
// is flushed and then renamed over the file, so a failed write leaves the old content as it was
// and a reader never sees half of it. The replaced file's permission bits are kept; a new file
// gets newMode (less the file-creation mask). A file that is a symbolic link or has other hard
// links is written through in place instead, so that the link keeps pointing at the user's file;
// so is one in a folder where no temporary file can be made. A read-only file is refused.
Status ReplaceFile(const std::string& path, std::string_view text, mode_t newMode);

// Creates a file that must not exist yet, with newMode less the file-creation mask. *existed
// (when given) is set when the name was taken. A failed write removes the half-written file.
Status CreateNewFile(const std::string& path, std::string_view text, mode_t newMode,
                     bool* existed = nullptr);

// Renames from to to, never replacing an entry at to: 0 on success, else the errno (EEXIST when
// to is taken, EXDEV across file systems). File systems that
// cannot refuse atomically (NFS, 9p,
// FUSE without rename flags) are served by renameOverPlaceholder.
int RenameNoReplace(const std::string& from, const std::string& to);

// The non-replacing rename for file systems without RENAME_NOREPLACE: claims to exclusively with
// an empty placeholder of the source's kind (a folder for a folder, else a file), then renames
// over it, so only our own placeholder is ever replaced. A failed rename removes the placeholder.
int renameOverPlaceholder(const std::string& from, const std::string& to);

}  // namespace lumodesk
