#include "sync/peer_server/portal_page.h"

#include <array>

#include "core/json.h"
#include "core/text.h"

namespace lumodesk::sync {

namespace {

// The template, web/webdrop.html. Slots: {{name}} takes HTML-escaped text, {{nameJson}} a JSON
// string literal. The template is scanned once, so text put into one slot is
// never read as another; "{{" that begins no slot stays as it is.
std::string_view portalTemplate() {
  const auto& files = PortalAssets();
  const auto it = files.find(kPortalTemplateFile);
  return it == files.end() ? std::string_view() : it->second;
}

struct Slot {
  std::string_view marker;
  std::string value;
};

}  // namespace

std::string PortalPage(std::string_view deviceName) {
  const std::array<Slot, 2> slots = {{
      {"{{nameJson}}", EncodeJson(Json(std::string(deviceName)))},
      {"{{name}}", HtmlEscape(deviceName)},
  }};
  const std::string_view text = portalTemplate();
  std::string out;
  out.reserve(text.size() + 256);
  size_t at = 0;
  while (at < text.size()) {
    const size_t open = text.find("{{", at);
    if (open == std::string_view::npos) break;
    out.append(text.substr(at, open - at));
    bool filled = false;
    for (const auto& slot : slots) {
      if (text.substr(open).starts_with(slot.marker)) {
        out += slot.value;
        at = open + slot.marker.size();
        filled = true;
        break;
      }
    }
    if (!filled) {
      out += "{{";
      at = open + 2;
    }
  }
  out.append(text.substr(at));
  return out;
}

}  // namespace lumodesk::sync
