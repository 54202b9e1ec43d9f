// Which directory an upload may be stored in. The user agrees to a file with the receive folder
// as it is when the sender asks; should that path name another directory by the time the bytes
// come (the folder replaced, or turned into a link to somewhere else), the upload is refused
// rather than written where nobody agreed to it.
#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace lumodesk::sync {

// A directory by device and inode.
struct FolderIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FolderIdentity&) const = default;
};

// The directory that path names now, links followed; nothing when it names none.
std::optional<FolderIdentity> IdentifyFolder(const std::string& path);

// The receive folder that each sender host found at its last approved authorization request.
// Entries exist only for hosts the user accepted or trusted, and each host keeps one.
// Thread-safe; mu_ is a leaf lock.
class ReceiveFolderPins {
 public:
  // Records what the receive folder was when host asked: a directory, or none (not yet created).
  void Pin(const std::string& host, std::optional<FolderIdentity> folder);
  // Whether an upload from host may be stored in path now: always when host never asked; when
  // the folder existed at the request, only if path still names that directory; when it did not,
  // only if path is no link now (one the upload creates itself is fine).
  bool Allows(const std::string& host, const std::string& path) const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::optional<FolderIdentity>> pins_;  // guarded by mu_
};

}  // namespace lumodesk::sync
