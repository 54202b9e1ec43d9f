// What a send in move mode does to its sources once they arrived: the file system side of the
// send jobs, apart from their pure texts and decisions (send_summary.h).
#pragma once

#include <string>

namespace lumodesk::sync {

// Removes a sent source file: not when it cannot be looked up, is a folder, or is protected from
// deletion (model::IsProtectedFromDeletion, as a file). True when it was removed.
bool safeRemoveSourceFile(const std::string& path);

}  // namespace lumodesk::sync
