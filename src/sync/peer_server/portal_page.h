// The Web Drop page that the peer server serves at "/" to phone browsers: one self-contained HTML
// document (inline style and script, nothing fetched from elsewhere), web/webdrop.html. It uploads
// chosen files one after the other, each only after /auth/request answered "ACCEPTED" (showing
// beside the file the verification PIN it drew for it), and lists every 2 s what /poll offers,
// with links to /download.
#pragma once

#include <string>
#include <string_view>

#include "http/assets.h"

namespace lumodesk::sync {

// The page for this device's name, HTML-escaped wherever it appears in markup and a JSON string
// literal (with <, > and & as \u escapes) in the script, so no name can add markup or script.
// The device PIN is not on it: anyone on the LAN can read that PIN, so a phone showing it would
// prove nothing; each file's request carries its own PIN drawn on the phone.
std::string PortalPage(std::string_view deviceName);

// The page's template and the name it has among the files built into this module (from web/ at
// build time; the UI server never serves it).
inline constexpr std::string_view kPortalTemplateFile = "webdrop.html";
const http::Assets& PortalAssets();

}  // namespace lumodesk::sync
