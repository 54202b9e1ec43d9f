/*
 * Matches staging names by their exact shape and sweeps old ones: the folder is opened once,
 * listed through a duplicate descriptor, and each match is checked without following links and
 * unlinked relative to the first descriptor.
 */
#include "sync/peer_server/staging_sweep.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/fd.h"

namespace lumodesk::sync {

namespace {

constexpr std::string_view kPrefix = ".transfer_";
constexpr std::string_view kSuffix = ".tmp";
constexpr size_t kTimeDigits = 13;
constexpr size_t kIdDigits = 8;

bool allOf(std::string_view text, bool (*pred)(char)) {
  return std::all_of(text.begin(), text.end(), pred);
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLowerHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }

bool before(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

}  // namespace

bool IsStagingFileName(std::string_view name) {
  // Example: 10 + 13 + 1 + 8 + 4 gives 36 bytes, so a name of any other length fails before any
  // character is checked.
  if (name.size() != kPrefix.size() + kTimeDigits + 1 + kIdDigits + kSuffix.size()) return false;
  if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) return false;
  name.remove_prefix(kPrefix.size());
  return allOf(name.substr(0, kTimeDigits), isDigit) && name[kTimeDigits] == '_' &&
         allOf(name.substr(kTimeDigits + 1, kIdDigits), isLowerHex);
}

size_t SweepStagingFiles(const std::string& dir, const timespec& cutoff) {
  UniqueFd dirFd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirFd) return 0;
  // The listing gets a descriptor of its own; dirFd names the folder for the look-ups and
  // removals, so that each acts on the folder that was listed, whatever happens to its path.
  const int listed = ::dup(dirFd.get());
  if (listed < 0) return 0;
  DIR* listing = ::fdopendir(listed);
  if (listing == nullptr) {
    ::close(listed);
    return 0;
  }
  size_t removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    if (!IsStagingFileName(entry->d_name)) continue;
    struct stat st {};
    if (::fstatat(dirFd.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    // A file modified exactly at cutoff is kept, because before needs fewer seconds, or equal
    // seconds and fewer nanoseconds.
    if (!S_ISREG(st.st_mode) || !before(st.st_mtim, cutoff)) continue;
    if (::unlinkat(dirFd.get(), entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(listing);
  return removed;
}

}  // namespace lumodesk::sync
