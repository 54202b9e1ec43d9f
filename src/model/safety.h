// The rules that keep the user away from executables, configuration and database files,
// version-control and system folders and file-system roots: which entries listings hide, which
// entries may not be deleted, renamed or moved, and which names a new entry may take. All are
// pure functions of their inputs except IsProtectedFromDeletion, which makes one status lookup.
#pragma once

#include <string>
#include <string_view>

namespace lumodesk::model {

// Whether the extension (one leading "." allowed, any case) names an executable or library.
bool IsExecutableExt(std::string_view ext);

// Whether the extension (one leading "." allowed, any case) names a configuration, database,
// lock, log, cache or backup file.
bool IsConfigOrInternalExt(std::string_view ext);

// Whether a listing leaves the entry out when hidden entries are not asked for: dot-names and
// well-known clutter names always, executables and configuration files only when not a folder.
bool ShouldHideFromListing(std::string_view name, bool isDir);

// Whether the entry may not be deleted, renamed or moved. Roots, system folders and paths below
// them, executables and configuration files are protected by name; everything else is protected
// only when the path cannot be looked up (missing or unreadable).
bool IsProtectedFromDeletion(std::string_view path, bool isDir);

// Whether the text, trimmed, can name one new entry inside a folder: not empty, "." or "..",
// and free of "/", "\" and NUL. Callers trim the name themselves before using it.
bool IsValidSingleEntryName(std::string_view name);

}  // namespace lumodesk::model
