#include "model/safety.h"

#include <sys/stat.h>

#include <array>
#include <cctype>
#include <string>

#include "core/path.h"
#include "core/text.h"

namespace lumodesk::model {
namespace {

using namespace std::string_view_literals;

constexpr std::array kExecutableExtensions = {
    "exe"sv, "dll"sv, "sys"sv,   "drv"sv, "com"sv, "bat"sv,  "cmd"sv,  "vbs"sv,   "ps1"sv,
    "msi"sv, "bin"sv, "dylib"sv, "so"sv,  "dex"sv, "odex"sv, "vdex"sv, "class"sv, "sh"sv,
};

constexpr std::array kConfigExtensions = {
    "ini"sv,        "inf"sv, "cfg"sv,    "config"sv, "conf"sv,   "plist"sv,   "prop"sv,
    "properties"sv, "db"sv,  "db-shm"sv, "db-wal"sv, "sqlite"sv, "sqlite3"sv, "realm"sv,
    "lock"sv,       "log"sv, "dat"sv,    "cache"sv,  "tmp"sv,    "bak"sv,     "swp"sv,
};

constexpr std::array kHiddenNames = {
    ".ds_store"sv, ".localized"sv, "thumbs.db"sv, "desktop.ini"sv,  ".nomedia"sv,
    ".git"sv,      ".gitignore"sv, ".gradle"sv,   "node_modules"sv,
};

constexpr std::array kProtectedFolderNames = {
    "windows"sv,     "program files"sv, "program files (x86)"sv,
    "programdata"sv, "system32"sv,      "syswow64"sv,
    "system"sv,      "library"sv,       "usr"sv,
    "bin"sv,         "sbin"sv,          "var"sv,
    "etc"sv,         "dev"sv,           "proc"sv,
    "android"sv,     "data"sv,          "obb"sv,
};

constexpr std::array kProtectedPathFragments = {
    "/windows/"sv, "/system32/"sv, "/program files/"sv, "/library/"sv,
    "/system/"sv,  "/usr/"sv,      "/android/data/"sv,  "/android/obb/"sv,
};

template <size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view word) {
  for (std::string_view w : set) {
    if (w == word) return true;
  }
  return false;
}

std::string normalizedExt(std::string_view ext) {
  if (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
  return ToLowerAscii(ext);
}

// A drive letter, a colon and at most one slash ("c:", "c:/"), already lower-cased. A Windows
// path can reach us from a peer or a pasted path; it is a root there.
bool isDriveRoot(std::string_view clean) {
  if (clean.size() < 2 || clean.size() > 3) return false;
  if (clean[0] < 'a' || clean[0] > 'z' || clean[1] != ':') return false;
  return clean.size() == 2 || clean[2] == '/';
}

}  // namespace

bool IsExecutableExt(std::string_view ext) {
  return contains(kExecutableExtensions, normalizedExt(ext));
}

bool IsConfigOrInternalExt(std::string_view ext) {
  return contains(kConfigExtensions, normalizedExt(ext));
}

bool ShouldHideFromListing(std::string_view name, bool isDir) {
  std::string lower = ToLowerAscii(name);
  if (lower.starts_with('.') || contains(kHiddenNames, lower)) return true;
  if (isDir) return false;
  const std::string ext = ExtensionOf(lower);
  return contains(kExecutableExtensions, ext) || contains(kConfigExtensions, ext);
}

bool IsProtectedFromDeletion(std::string_view path, bool isDir) {
  if (path.empty()) return true;
  const std::string clean = ToLowerAscii(CleanPath(path));
  // The name is the last element of what the path resolves to: "x/data/y/.." names "data".
  const std::string base = BaseName(clean);
  if (clean == "/" || isDriveRoot(clean)) return true;
  if (DirName(path) == path) return true;
  if (contains(kProtectedFolderNames, base)) return true;
  for (std::string_view fragment : kProtectedPathFragments) {
    if (clean.find(fragment) != std::string::npos) return true;
  }
  if (!isDir) {
    const std::string ext = ExtensionOf(base);
    if (contains(kExecutableExtensions, ext) || contains(kConfigExtensions, ext) ||
        contains(kHiddenNames, base)) {
      return true;
    }
  }
  // Anything that cannot be looked up (gone, or in a folder we may not search) stays untouched.
  // A link is looked up as itself: a dangling link is an entry that can go, and removing or
  // renaming a link never touches its target.
  struct stat st;
  return ::lstat(std::string(path).c_str(), &st) != 0;
}

bool IsValidSingleEntryName(std::string_view name) {
  std::string_view n = TrimSpace(name);
  if (n.empty() || n == "." || n == "..") return false;
  return n.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace lumodesk::model
