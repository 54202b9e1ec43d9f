// Web Drop: the peer server's side for phone browsers (the portal page, /poll and /download).
// Pure helpers here; the handlers live with the server's state (peer_server_state.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumodesk::sync {

// The shared path a download asks for: with a name, the first path whose base name is exactly
// that name (case-sensitive) and that exists (exists(path)); without a name, the last path.
// Nothing when no path fits. The result is always one of paths: a request never chooses a path.
std::optional<std::string> PickSharedFile(const std::vector<std::string>& paths,
                                          std::string_view name,
                                          bool (*exists)(const std::string& path));

// The Content-Disposition of a download: attachment; filename="<name>" with every double quote
// as "_" and control characters dropped, then filename*=UTF-8''<name> percent-encoded as RFC 5987
// asks, so that phones keep a non-ASCII name intact.
std::string DownloadDisposition(std::string_view name);

}  // namespace lumodesk::sync
