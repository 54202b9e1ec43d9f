// Web Drop: the peer server's side for phone browsers (the portal page, /poll and /download).
// Pure helpers here; the handlers live with the server's state (peer_server_state.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumodesk::sync {

// The portal page's Content-Security-Policy. No other site may show the page in a frame of its
// own, where a decoy over it would take the phone user's taps. The page's inline style and
// script are its design, so the policy leaves them be; it only shuts out plugins and a <base>
// that would redirect the page's relative requests.
inline constexpr const char* kPortalContentSecurityPolicy =
    "frame-ancestors 'none'; base-uri 'none'; object-src 'none'; form-action 'self'";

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
