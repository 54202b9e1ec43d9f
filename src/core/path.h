// Lexical path helpers with the semantics of Go's path/filepath on Unix: Clean resolves
// repeated separators, "." and ".." without touching the file system, and every other helper is
// defined in terms of it.
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace lumodesk {

// The shortest lexically equivalent path: "" becomes ".", "a//b/./c/.." becomes "a/b",
// "/.." becomes "/". A trailing slash is dropped except for the root.
std::string CleanPath(std::string_view path);

// Joins two elements with one "/" and cleans the result; an empty element is ignored, and
// joining two empty elements gives "".
std::string JoinPath(std::string_view a, std::string_view b);

// The last element after trailing slashes are removed; "" gives "." and "///" gives "/".
std::string BaseName(std::string_view path);

// Everything but the last element, cleaned: "a/b" gives "a", "a" gives ".", "/" gives "/".
std::string DirName(std::string_view path);

// The extension of the last element including its dot ("archive.tar.gz" gives ".gz",
// ".bashrc" gives ".bashrc"); empty when the last element has no dot.
std::string_view PathExt(std::string_view path);

// The extension of the last element without its dot, lower-cased: "archive.tar.GZ" gives "gz",
// ".bashrc" gives "bashrc", "README" and "name." give "". The one reading of a path's extension
// for listings, the safety rules and file identity; names that arrive over the network are split
// by their own rule (dedup::splitBaseExt), under which ".bashrc" has no extension.
std::string ExtensionOf(std::string_view path);

// An absolute, cleaned form of the path, relative paths taken against the working folder.
Result<std::string> AbsPath(std::string_view path);

}  // namespace lumodesk
