// Copying and removing entries and folder trees, for the file operations. Nothing here follows a
// symbolic link below the entry it was given, and nothing replaces an existing entry: every
// target is created exclusively.
#pragma once

#include <string>

#include "core/file_write.h"
#include "core/result.h"

namespace lumodesk::files {

// Removes a file or link (never what a link points to).
Status RemoveEntry(const std::string& path);

// Removes a folder with everything inside it; a file or link is removed as by RemoveEntry.
// Links inside the folder are removed as links.
Status RemoveTree(const std::string& path);

// The copy functions set *targetTaken when they failed only because the target already exists.

// Copies a regular file to a new file with the source's permission bits. Anything else (a
// device, FIFO or socket) is refused without being opened for its contents' sake.
Status CopyRegularFile(const std::string& src, const std::string& dst, bool* targetTaken);

// Creates a new link at dst with the same target text as the link at src.
Status CopyLink(const std::string& src, const std::string& dst, bool* targetTaken);

// Copies a folder tree to a new folder, depth first, the folder itself first: folders are created
// with mode 0755, files copied, links recreated as links, special files refused. The first failure
// stops the copy and leaves what was copied so far in place; the source is never changed.
Status CopyTree(const std::string& src, const std::string& dst, bool* targetTaken);

}  // namespace lumodesk::files
