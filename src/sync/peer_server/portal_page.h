// The Web Drop page that the peer server serves at "/" to phone browsers: one self-contained HTML
// document (inline style and script, nothing fetched from elsewhere), web/webdrop.html. It uploads
// chosen files one after the other, each only after /auth/request answered "ACCEPTED" (showing the
// verification PIN it sent beside the file's progress), and lists every 2 s what /poll offers,
// with links to /download.
#pragma once

#include <string>
#include <string_view>

#include "http/assets.h"

namespace lumodesk::sync {

// The page for this device's name and PIN. Both are HTML-escaped wherever they appear in markup,
// and the name is a JSON string literal (with <, > and & as \u escapes) in the script, so no
// name can add markup or script.
std::string PortalPage(std::string_view deviceName, std::string_view devicePin);

// The page's template and the name it has among the files built into this module (from web/ at
// build time; the UI server never serves it).
inline constexpr std::string_view kPortalTemplateFile = "webdrop.html";
const http::Assets& PortalAssets();

}  // namespace lumodesk::sync
