// Creating folders with their missing parents, like `mkdir -p` with an explicit mode.
#pragma once

#include <sys/types.h>

#include <string_view>

#include "core/result.h"

namespace lumodesk {

// Creates the folder and every missing parent with the mode (before the process's file-creation
// mask). An existing folder is success; an existing non-folder is "mkdir <path>: not a directory".
Status MakeDirAll(std::string_view path, mode_t mode);

}  // namespace lumodesk
