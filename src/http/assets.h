// Files of web/ compiled into the binary, by file name.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace lumodesk::http {

using Assets = std::map<std::string, std::string_view, std::less<>>;

// The embedded UI files (index.html, styles.css, app.js, ...).
const Assets& WebAssets();

}  // namespace lumodesk::http
