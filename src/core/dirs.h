// Creating folders with their missing parents, like `mkdir -p` with an explicit mode; the user's
// configuration folder.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/result.h"

namespace lumodesk {

// Creates the folder and every missing parent with the mode (before the process's file-creation
// mask). An existing folder is success; an existing non-folder is "mkdir <path>: not a directory".
Status MakeDirAll(std::string_view path, mode_t mode);

// The user's configuration folder by the XDG rule: XDG_CONFIG_HOME when it is an absolute path,
// else HOME's ".config"; empty when neither gives one.
std::string UserConfigDir(std::string_view xdgConfigHome, std::string_view home);

}  // namespace lumodesk
