// The file-system side of receiving a file from the network: the hidden staging file an upload is
// streamed into, the name it may be stored under, and the placement of the finished file. Anything
// may already sit in the receive folder (files of the user, a planted link), and nothing there is
// ever followed, truncated or replaced.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/fd.h"
#include "core/result.h"

namespace lumodesk::sync {

// A received file copied to another file system goes through one buffer of this size.
inline constexpr size_t kReceiveChunkBytes = 64 << 10;
// The most of an upload's body moved into its staging file at a time, between progress checks.
// No buffer of this size exists: the HTTP layer moves the bytes inside the kernel, or through its
// own 64 KiB buffer.
inline constexpr size_t kReceiveMoveBytes = 1 << 20;

// ".transfer_<ms>_<8 hex>.tmp": the time in Unix ms and the first eight characters of a fresh
// random UUID. The leading dot keeps it out of listings.
std::string StagingFileName();

struct StagingFile {
  std::string path;
  UniqueFd fd;  // open for reading and writing
};

// Creates a staging file in dir with 0666 (less the file-creation mask), exclusively and without
// following a link: a name that is taken is never opened, and another name is drawn (up to four
// tries) from makeName, StagingFileName by default. Fails with the open error
// ("open <path>: <reason>").
Result<StagingFile> CreateStagingFile(const std::string& dir,
                                      const std::function<std::string()>& makeName = {});

// The single file name a received upload may be stored under: the X-Filename value decoded (the
// raw value when its escapes are malformed) and cleaned (dedup::CleanDesiredFileName: no control
// characters, a NUL included, and at most 255 bytes). A name that is "." or ".." is replaced by
// a "download_<ms>" name. The authorization request's duplicate check reads the header the same
// way, so that it looks where the upload will be stored.
std::string ReceivedFileName(std::string_view headerValue);

// The content of an open file on the disk (fsync): 0 or the errno.
int SyncFileToDisk(int fd);
// The entries of a folder on the disk (fsync of the folder itself; a link to a folder is followed,
// as the placement by path followed it): 0 or the errno of the open or the sync; 0 too where the
// file system cannot sync folders (EINVAL, ENOTSUP). A name given by a rename or a new file lives
// in its folder, and a crash before the folder reaches the disk may forget it.
int SyncFolderToDisk(const std::string& folder);

// Moves source to destination without ever replacing what is there: a rename that refuses a
// taken name (RenameNoReplace), else, when renaming is impossible (another file system), a copy
// into a newly and exclusively created destination, which is synced (syncFile, SyncFileToDisk
// when empty) before the source is removed, so that a crash never leaves neither. A copy that
// fails at any step, the sync and the source's removal included, removes the destination again,
// so a failure leaves no new file. *taken (when given) tells that destination existed: the
// caller may choose another name and try again. The destination's folder is not synced here.
Status moveFileSafely(const std::string& source, const std::string& destination,
                      bool* taken = nullptr, const std::function<int(int fd)>& syncFile = {});

}  // namespace lumodesk::sync
