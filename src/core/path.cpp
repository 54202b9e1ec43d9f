/*
 * Resolves paths as text only, never touching the file system. CleanPath normalises separators,
 * "." and "..". JoinPath, DirName and AbsPath end by passing their result through CleanPath.
 * BaseName and PathExt only cut pieces out of the last element, and AbsPath asks the system for
 * nothing but the working folder.
 */
#include "core/path.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/text.h"

namespace lumodesk {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    size_t j = i;
    while (j < path.size() && path[j] != '/') ++j;
    std::string_view elem = path.substr(i, j - i);
    i = j;
    if (elem.empty() || elem == ".") continue;
    // A ".." cancels the previous element unless there is none or it is itself "..": "a/../../b"
    // keeps one ".." and gives "../b", while the rooted "/../x" drops it and gives "/x".
    if (elem == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);  // a relative path may climb above its start
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  // Only a relative path whose elements all cancelled ends up empty here, as "a/.." does.
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined(a);
  joined.push_back('/');
  joined.append(b);
  return CleanPath(joined);
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return std::string(path);
}

std::string DirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash is kept so that "/a" still yields the root; cleaning removes it otherwise, so "a/b/"
  // gives "a/b".
  return CleanPath(path.substr(0, slash + 1));
}

std::string_view PathExt(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    // The backward scan stops at the last separator, so "a.b/c" has no extension.
    if (c == '/') break;
    if (c == '.') return path.substr(i - 1);
  }
  return {};
}

std::string ExtensionOf(std::string_view path) {
  std::string_view ext = PathExt(path);
  if (!ext.empty()) ext.remove_prefix(1);
  return ToLowerAscii(ext);
}

Result<std::string> AbsPath(std::string_view path) {
  if (!path.empty() && path.front() == '/') return CleanPath(path);
  std::string cwd(256, '\0');
  // getcwd fails with ERANGE while the buffer is too small, so the buffer doubles until the folder
  // fits; any other error ends the call.
  while (getcwd(cwd.data(), cwd.size()) == nullptr) {
    const int err = errno;
    if (err != ERANGE) return Fail("getwd: " + ErrnoText(err));
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(cwd.find('\0'));
  // With the working folder "/home/u", "../x" joins to "/home/u/../x" and cleans to "/home/x".
  return JoinPath(cwd, path);
}

}  // namespace lumodesk
