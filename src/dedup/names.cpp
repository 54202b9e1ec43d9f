// File names that arrive from the network.
#include <fmt/format.h>

#include <chrono>

#include "core/text.h"
#include "dedup/internal.h"

namespace lumodesk::dedup {

namespace {

// Cleans file names that come from the network and fits them to kMaxFileNameBytes without
// splitting a UTF-8 character. CleanDesiredFileName maps backslashes to slashes, keeps the last
// path part, drops leading dots and a staging or transfer prefix, trims blanks and replaces
// control characters. It then hands the base and extension to fitFileName, which cuts only the
// base through cutToBytes and utf8Length. splitBaseExt gives the lower-cased extension used for
// collision names, and senderLabel turns a sender name into a short ASCII label.
constexpr size_t kMaxLabelChars = 12;

// Length of the UTF-8 character at s[i]: the length of a well-formed sequence, else 1 (a stray
// byte counts as one character of its own).
size_t utf8Length(std::string_view s, size_t i) {
  // at yields 0 past the end, so a sequence cut short fails its continuation check and counts as
  // one byte instead of reading beyond s.
  auto at = [&](size_t k) -> unsigned { return k < s.size() ? static_cast<uint8_t>(s[k]) : 0; };
  auto cont = [&](size_t k) { return (at(k) & 0xC0) == 0x80; };
  unsigned b = at(i);
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return cont(i + 1) ? 2 : 1;
  if (b >= 0xE0 && b <= 0xEF) {
    // E0 and ED narrow the second byte: E0 refuses overlong forms and ED refuses surrogates, so
    // "ED A0 80" gives 1.
    unsigned lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
    return at(i + 1) >= lo && at(i + 1) <= hi && cont(i + 2) ? 3 : 1;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    // F0 refuses overlong forms and F4 stops at U+10FFFF, so F4 90 is a stray byte.
    unsigned lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
    return at(i + 1) >= lo && at(i + 1) <= hi && cont(i + 2) && cont(i + 3) ? 4 : 1;
  }
  // C0, C1, F5 to FF and lone continuation bytes land here.
  return 1;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Length of a leading "staging_<digits>_" or "transfer_<digits>_", or 0.
size_t stagingPrefixLength(std::string_view s) {
  for (std::string_view word : {std::string_view("staging_"), std::string_view("transfer_")}) {
    if (!s.starts_with(word)) continue;
    size_t i = word.size();
    size_t start = i;
    while (i < s.size() && isDigit(s[i])) ++i;
    // At least one digit and a closing underscore are needed: "staging_42_a.jpg" gives 11, while
    // "staging__a" and "staging_42" give 0.
    if (i > start && i < s.size() && s[i] == '_') return i + 1;
  }
  return 0;
}

// s cut to at most max bytes, at the end of a character.
std::string_view cutToBytes(std::string_view s, size_t max) {
  size_t end = 0;
  while (end < s.size()) {
    size_t next = end + utf8Length(s, end);
    // Stops before a character that would pass max, so a multibyte character is dropped whole; max
    // 0 gives an empty view.
    if (next > max) break;
    end = next;
  }
  return s.substr(0, end);
}

}  // namespace

std::string fitFileName(std::string_view base, std::string_view tail, std::string_view dotExt) {
  if (base.size() + tail.size() + dotExt.size() <= kMaxFileNameBytes) {
    return std::string(base) + std::string(tail) + std::string(dotExt);
  }
  std::string longBase;
  // An over-long extension joins the base, so it can be cut like the base instead of pushing the
  // base out.
  if (dotExt.size() > kMaxKeptExtensionBytes) {
    longBase = std::string(base) + std::string(dotExt);
    base = longBase;
    dotExt = {};
  }
  const size_t fixed = tail.size() + dotExt.size();
  const std::string_view kept =
      cutToBytes(base, fixed < kMaxFileNameBytes ? kMaxFileNameBytes - fixed : 0);
  return std::string(kept) + std::string(tail) + std::string(dotExt);
}

std::string CleanDesiredFileName(std::string_view raw) {
  std::string name(raw);
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  std::string_view s = name;
  // Only the last part survives: "a\\b/../c.jpg" becomes "c.jpg".
  if (size_t slash = s.rfind('/'); slash != std::string_view::npos) s.remove_prefix(slash + 1);
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  s.remove_prefix(stagingPrefixLength(s));
  s = TrimSpace(s);
  if (s.empty()) {
    // A name made only of separators, dots, blanks or a staging prefix gets a millisecond time
    // name instead.
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return fmt::format("download_{}", ms);
  }
  // Blanks at the ends are trimmed above, not turned into "_" here.
  const std::string safe = ReplaceControlChars(s);
  // The extension keeps its case here; collision names lower-case it (splitBaseExt).
  const size_t dot = safe.rfind('.');
  // A dot at either end marks no extension: "photo." stays whole, and so does ".jpg" left after a
  // prefix like "staging_1_".
  if (dot == std::string::npos || dot == 0 || dot + 1 == safe.size()) {
    return fitFileName(safe, "", "");
  }
  return fitFileName(std::string_view(safe).substr(0, dot), "", std::string_view(safe).substr(dot));
}

BaseExt splitBaseExt(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) {
    return {std::string(name), "", ""};
  }
  std::string ext = ToLowerAscii(name.substr(dot + 1));
  return {std::string(name.substr(0, dot)), ext, "." + ext};
}

std::string senderLabel(std::string_view senderName) {
  std::string label;
  // label.size() counts bytes, but every source character, multibyte or not, adds exactly one
  // byte, so the label keeps at most 12 characters.
  for (size_t i = 0; i < senderName.size() && label.size() < kMaxLabelChars;) {
    char c = senderName[i];
    bool safe =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c) || c == '_' || c == '-';
    label += safe ? c : '_';
    i += utf8Length(senderName, i);
  }
  label = std::string(TrimSpace(label));
  return label.empty() ? "Device" : label;
}

}  // namespace lumodesk::dedup
