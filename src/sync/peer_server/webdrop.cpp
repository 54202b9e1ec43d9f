/*
 * Serves the Web Drop routes for phone browsers: the portal page, a poll that lists the shared
 * files, and a download of one of them. Each handler first registers the requesting browser as a
 * peer, then reads the server state. PickSharedFile restricts a download to the listed shared
 * paths, and DownloadDisposition builds the header that names the saved file.
 */
#include "sync/peer_server/webdrop.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "core/fd.h"
#include "core/path.h"
#include "http/static_files.h"
#include "sync/net/peer_wire.h"
#include "sync/peer_server/peer_server_state.h"
#include "sync/peer_server/portal_page.h"

namespace lumodesk::sync {

namespace {

// These are the RFC 5987 attr-chars: letters, digits and these marks pass through unchanged, while
// every other byte, each byte of a UTF-8 sequence included, is percent-encoded.
bool isRfc5987AttrChar(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '&':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool pathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::optional<std::string> PickSharedFile(const std::vector<std::string>& paths,
                                          std::string_view name,
                                          bool (*exists)(const std::string& path)) {
  // Without a name, the last path is returned even if it no longer exists; the open in
  // handleDownload then fails with 404.
  if (name.empty()) {
    if (paths.empty()) return std::nullopt;
    return paths.back();
  }
  for (const auto& path : paths) {
    // Only base names are compared, so a name containing a slash matches nothing. When two base
    // names are the same, the first listed path that exists wins.
    if (BaseName(path) == name && exists(path)) return path;
  }
  return std::nullopt;
}

std::string DownloadDisposition(std::string_view name) {
  std::string out = "attachment; filename=\"";
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    // The quoted form keeps bytes of 0x80 and above, and drops control bytes and DEL. For example,
    // a"b followed by a newline and .txt gives filename="a_b.txt".
    if (c == '"') {
      out += '_';
    } else if (u >= 0x20 && u != 0x7f) {
      // A backslash would escape the next character inside the quotes.
      out += c == '\\' ? '_' : c;
    }
  }
  out += "\"; filename*=UTF-8''";
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (isRfc5987AttrChar(u)) {
      out += c;
    } else {
      // Each such byte becomes %XY in uppercase hex: a space (0x20) gives %20, and é in UTF-8
      // (0xC3 0xA9) gives %C3%A9.
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

void handlePoll(PeerServer::State& s, http::Request& req, http::ResponseWriter& w) {
  registerWebClient(s, req, "");
  Json files = Json::array();
  // Only name and size are sent; the shared paths never leave this device.
  for (const auto& item : s.shared.Items()) {
    files.push_back(Json{{"name", item.name}, {"size", item.size}});
  }
  Json answer = Json::object();
  answer["hasFiles"] = !files.empty();
  answer["files"] = std::move(files);
  WritePeerJSON(w, answer);
}

void handleDownload(PeerServer::State& s, http::Request& req, http::ResponseWriter& w) {
  registerWebClient(s, req, "");
  // When the name is empty, the last shared path is picked.
  const auto path = PickSharedFile(s.shared.Paths(), req.query.Get("name"), pathExists);
  if (!path) return http::Error(w, "No file currently shared.", 404);
  // What is served is the file opened here; its path may change from now on without effect.
  // O_NONBLOCK: a shared path that became a FIFO must not hold the request open.
  UniqueFd file(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) return http::Error(w, "File not found.", 404);
  struct stat st {};
  // Only a regular file is served; a directory, FIFO or device at the path gives 404.
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return http::Error(w, "File unavailable.", 404);
  }
  // The saved name comes from the path that was opened, never from the requested name.
  w.SetHeader("Content-Disposition", DownloadDisposition(BaseName(*path)));
  http::ServeOpenFile(req, w, file.get(), st, "application/octet-stream");
}

void handleWebDropPortal(PeerServer::State& s, http::Request& req, http::ResponseWriter& w) {
  registerWebClient(s, req, "");
  std::string name;
  {
    // The device name is copied under the shared lock, so the page is rendered without holding
    // s.mu.
    std::shared_lock lock(s.mu);
    name = s.deviceName;
  }
  w.SetHeader("Content-Type", "text/html; charset=utf-8");
  // X-Frame-Options too, for phone browsers that know no frame-ancestors. Only the page carries
  // these: the other routes answer devices as they always have.
  w.SetHeader("Content-Security-Policy", kPortalContentSecurityPolicy);
  w.SetHeader("X-Frame-Options", "DENY");
  w.WriteHeader(200);
  (void)w.Write(PortalPage(name));
}

}  // namespace lumodesk::sync
