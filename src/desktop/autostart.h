// Starting the program when the user logs in, through an entry in the desktop's autostart folder
// ($XDG_CONFIG_HOME/autostart, else ~/.config/autostart): the session starts every entry there
// that is not hidden. The program started that way opens no window, so that files can be
// received before the user ever opens it.
#pragma once

#include <string>

#include "core/result.h"

namespace lumodesk::desktop {

// The option the entry starts the program with: serve and receive, open no window.
inline constexpr const char* kAutostartOption = "-no-open";

// The entry's path for the given XDG_CONFIG_HOME and HOME values. A relative XDG_CONFIG_HOME
// counts as unset, as the base-directory rules say; empty when neither gives a folder.
std::string AutostartPath(std::string_view xdgConfigHome, std::string_view home);
std::string AutostartPathFromEnvironment();

// The entry's text for the program at exe: Exec quoted and escaped so that any path starts the
// same file. Refuses a path that no entry can hold (a control character, not absolute).
Result<std::string> AutostartEntry(std::string_view exe);

// Whether the session would start the program: the entry exists and is not hidden (a user who
// turned it off in the session settings leaves "Hidden=true" in a copy of it).
bool AutostartEnabled(const std::string& path);

// Writes the entry for exe, replacing the file whole (a reader never sees half of it), mode
// 0644; creates the autostart folder (0755) when missing. Errors read "op path: reason".
Status EnableAutostart(const std::string& path, std::string_view exe);

// Removes the entry; no entry is success.
Status DisableAutostart(const std::string& path);

// This program's own file, from /proc/self/exe; an error when it has been replaced or removed
// since it started (an entry naming it would start nothing, or something else).
Result<std::string> SelfExecutable();

}  // namespace lumodesk::desktop
