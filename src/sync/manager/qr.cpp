/*
 * Builds and reads Wi-Fi join texts, pulls an IPv4 host and port out of a pasted link, and turns
 * any text into a QR image as a PNG data URL. GenerateQRDataURL runs encodeSymbol, which calls
 * libqrencode, and then renderPng, which draws a one-bit raster, has libspng encode it into a
 * memory buffer and base64-wraps the result. The parsing functions share no state with the image
 * path or with each other.
 */
#include "sync/manager/qr.h"

#include <qrencode.h>
#include <spng.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/text.h"
#include "sync/net/ports.h"

namespace lumodesk::sync {

namespace {

constexpr int kDefaultImageSize = 240;
// The light border every QR reader expects around the symbol, in modules.
constexpr int kQuietZoneModules = 4;

// Puts a backslash before each "\", ";", "," and ":", so "a;b" becomes "a\;b" and cannot end its
// field early.
std::string escapeWifiField(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\\' || c == ';' || c == ',' || c == ':') out += '\\';
    out += c;
  }
  return out;
}

// Removes every leading and every trailing double quote, so "\"\"x\"" gives x; quotes inside the
// text stay.
std::string_view trimQuotes(std::string_view s) {
  while (!s.empty() && s.front() == '"') s.remove_prefix(1);
  while (!s.empty() && s.back() == '"') s.remove_suffix(1);
  return s;
}

// Only the start of s is upper-cased, so the prefix must already be given in upper case.
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ToUpperAscii(s.substr(0, prefix.size())) == prefix;
}

void removePrefix(std::string_view& s, std::string_view prefix) {
  if (s.starts_with(prefix)) s.remove_prefix(prefix.size());
}

bool isDigits(std::string_view s, size_t min, size_t max) {
  if (s.size() < min || s.size() > max) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Four dot-separated groups of one to three ASCII digits; the values are not range-checked.
bool looksLikeIPv4(std::string_view host) {
  for (int group = 0; group < 4; ++group) {
    size_t dot = group < 3 ? host.find('.') : host.size();
    if (dot == std::string_view::npos || !isDigits(host.substr(0, dot), 1, 3)) return false;
    host.remove_prefix(group < 3 ? dot + 1 : dot);
  }
  return true;
}

// A decimal integer with an optional sign, as a port when it is at least 1.
std::optional<int> positivePort(std::string_view s) {
  // Zero and negative values give none, which makes ExtractHostAndPort keep its default port.
  const std::optional<int> value = ParseSignedDecimal<int>(s);
  if (!value || *value < 1) return std::nullopt;
  return value;
}

// Deleters that let unique_ptr release the libqrencode symbol and the libspng context on every
// return path.
struct QRcodeFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};
struct SpngFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

Result<std::unique_ptr<QRcode, QRcodeFree>> encodeSymbol(std::string_view content) {
  // Cleared first so that a failed encode reports its own errno and not one left over from
  // earlier.
  errno = 0;
  QRcode* code = nullptr;
  // QRcode_encodeString reads a NUL-terminated string, so content holding a NUL byte goes through
  // QRcode_encodeData instead, which takes the length and encodes raw bytes.
  if (content.find('\0') == std::string_view::npos) {
    // Lets the encoder mix numeric, alphanumeric and byte segments for the smallest symbol.
    code = QRcode_encodeString(std::string(content).c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  } else {
    code =
        QRcode_encodeData(static_cast<int>(content.size()),
                          reinterpret_cast<const unsigned char*>(content.data()), 0, QR_ECLEVEL_M);
  }
  // A null symbol is turned into a message from errno: ERANGE means too long, EINVAL means invalid
  // content, and any other value falls back to strerror, or to "unknown error" when errno is zero.
  if (code == nullptr) {
    const int err = errno;
    if (err == ERANGE) return Fail("qrencode: content too long for a QR code");
    if (err == EINVAL) return Fail("qrencode: invalid content");
    return Fail("qrencode: " + ToLowerAscii(err != 0 ? std::strerror(err) : "unknown error"));
  }
  return std::unique_ptr<QRcode, QRcodeFree>(code);
}

// A one-bit grayscale image (bit 1 is white), each module a square of whole pixels, centred, so
// the light margin is the quiet zone plus what the division leaves over.
Result<std::string> renderPng(const QRcode& code, int size) {
  const int modules = code.width;
  // Raising the side to at least the symbol plus both quiet zones keeps pixelsPerModule at 1 or
  // more. For 25 modules at size 240 there are 33 modules in all, so 240/33 gives 7 px per module,
  // a 175 px symbol and an offset of (240-175)/2 = 32. That leaves 32 px of margin on the left and
  // 33 on the right.
  const int side = std::max(size, modules + 2 * kQuietZoneModules);
  const int pixelsPerModule = side / (modules + 2 * kQuietZoneModules);
  const int offset = (side - modules * pixelsPerModule) / 2;
  // Each PNG row is padded to whole bytes: 240 px need (240+7)/8 = 30 bytes.
  const size_t stride = (static_cast<size_t>(side) + 7) / 8;
  // All bits start at 1 (white), so only dark modules need writing, and the margin stays white.
  std::vector<unsigned char> pixels(stride * side, 0xff);
  for (int y = 0; y < modules * pixelsPerModule; ++y) {
    // The symbol stores one byte per module in row-major order, width modules to a row, and each
    // module row is repeated pixelsPerModule times.
    const unsigned char* row = code.data + static_cast<size_t>(y / pixelsPerModule) * modules;
    unsigned char* out = pixels.data() + static_cast<size_t>(y + offset) * stride;
    for (int x = 0; x < modules * pixelsPerModule; ++x) {
      if ((row[x / pixelsPerModule] & 1) == 0) continue;  // bit 0 of a module: dark
      const int px = x + offset;
      // Pixels are packed with the most significant bit first: px 10 clears bit 0x80>>2 = 0x20 of
      // byte 1.
      out[px / 8] &= static_cast<unsigned char>(~(0x80 >> (px % 8)));
    }
  }

  std::unique_ptr<spng_ctx, SpngFree> ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) return Fail("png encode: out of memory");
  // Makes libspng write into its own buffer, which spng_get_png_buffer later hands to the caller.
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(side);
  ihdr.height = static_cast<uint32_t>(side);
  ihdr.bit_depth = 1;
  ihdr.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
  int err = spng_set_ihdr(ctx.get(), &ihdr);
  if (err == 0) {
    err = spng_encode_image(ctx.get(), pixels.data(), pixels.size(), SPNG_FMT_PNG,
                            SPNG_ENCODE_FINALIZE);
  }
  if (err != 0) return Fail(std::string("png encode: ") + spng_strerror(err));
  size_t length = 0;
  // The returned buffer belongs to the caller; it is freed with std::free only after Base64DataURL
  // has read it.
  void* png = spng_get_png_buffer(ctx.get(), &length, &err);
  if (png == nullptr) return Fail(std::string("png encode: ") + spng_strerror(err));
  std::string url = Base64DataURL("image/png", {static_cast<const uint8_t*>(png), length});
  std::free(png);
  return url;
}

}  // namespace

// Trimming only tests for blankness; the SSID and password are escaped and written without
// trimming.
std::string BuildWifiQRPayload(std::string_view ssid, std::string_view password) {
  if (TrimSpace(ssid).empty()) return {};
  if (!TrimSpace(password).empty()) {
    return "WIFI:S:" + escapeWifiField(ssid) + ";T:WPA;P:" + escapeWifiField(password) + ";;";
  }
  return "WIFI:S:" + escapeWifiField(ssid) + ";T:nopass;;";
}

std::optional<model::ScannedWifiInfo> ParseWifiQR(std::string_view text) {
  text = TrimSpace(text);
  if (!startsWithNoCase(text, "WIFI:")) return std::nullopt;
  model::ScannedWifiInfo info;
  // Stays "WPA" when the text has no T part.
  info.security = "WPA";
  // Skips the five characters of "WIFI:", whatever their letter case.
  std::string_view rest = text.substr(5);
  while (true) {
    const size_t semi = rest.find(';');
    const std::string_view part = rest.substr(0, semi);
    const size_t colon = part.find(':');
    // A part counts only when its key is a single character right before the first colon. The
    // value keeps any later colons, so "P:a:b" gives the password "a:b". Empty parts such as those
    // from ";;" have no colon and are skipped.
    if (colon != std::string_view::npos && colon == 1) {
      const std::string_view value = part.substr(2);
      switch (part[0]) {
        case 'S':
        case 's':
          info.ssid = std::string(trimQuotes(value));
          break;
        case 'P':
        case 'p':
          info.password = std::string(trimQuotes(value));
          break;
        case 'T':
        case 't':
          info.security = std::string(value);
          break;
        default:
          break;
      }
    }
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  // A join text without an SSID, or with an empty one, gives none even when other fields were
  // read.
  if (info.ssid.empty()) return std::nullopt;
  return info;
}

std::optional<HostAndPort> ExtractHostAndPort(std::string_view text) {
  text = TrimSpace(text);
  // Each scheme is removed at most once and only in lower case, in this order.
  removePrefix(text, "http://");
  removePrefix(text, "https://");
  removePrefix(text, "lumodesk://");
  text = text.substr(0, text.find_first_of("/?"));
  const size_t colon = text.find(':');
  const std::string_view host = text.substr(0, colon);
  if (!looksLikeIPv4(host)) return std::nullopt;
  HostAndPort out{std::string(host), kDefaultPeerPort};
  if (colon != std::string_view::npos) {
    std::string_view second = text.substr(colon + 1);
    second = second.substr(0, second.find(':'));
    if (auto port = positivePort(second)) out.port = *port;
  }
  return out;
}

Result<std::string> GenerateQRDataURL(std::string_view content, int size) {
  // Any size below 1 falls back to kDefaultImageSize, 240 px.
  if (size < 1) size = kDefaultImageSize;
  auto code = encodeSymbol(content);
  // An encoding failure is passed on unchanged, so the caller still gets the "qrencode: ..." text.
  if (!code) return std::unexpected(code.error());
  return renderPng(**code, size);
}

}  // namespace lumodesk::sync
