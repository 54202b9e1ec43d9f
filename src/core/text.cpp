/*
 * Byte-level text helpers: trimming, case, flags, percent and hex coding, base64 data URLs, and
 * scrubbing control and HTML characters. Only the white-space and control-character helpers match
 * whole multi-byte UTF-8 sequences; the rest treat each byte on its own.
 */
#include "core/text.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>

namespace lumodesk {

namespace {
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

namespace {
// Unicode white space as UTF-8 (Go's unicode.IsSpace beyond ASCII): U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
constexpr std::string_view kWideSpaces[] = {"\u0085", "\u00A0", "\u1680", "\u2000", "\u2001",
                                            "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
                                            "\u2007", "\u2008", "\u2009", "\u200A", "\u2028",
                                            "\u2029", "\u202F", "\u205F", "\u3000"};

size_t leadingSpace(std::string_view s) {
  if (s.empty()) return 0;
  if (IsSpace(s.front())) return 1;
  // Tried only after the ASCII test; each entry is a full UTF-8 sequence, so a match removes one
  // whole character.
  for (auto w : kWideSpaces) {
    if (s.starts_with(w)) return w.size();
  }
  return 0;
}

// Every wide space begins with a lead byte, so a match at the end is a whole character.
size_t trailingSpace(std::string_view s) {
  if (s.empty()) return 0;
  if (IsSpace(s.back())) return 1;
  for (auto w : kWideSpaces) {
    if (s.ends_with(w)) return w.size();
  }
  return 0;
}
}  // namespace

std::string_view TrimSpace(std::string_view s) {
  while (size_t n = leadingSpace(s)) s.remove_prefix(n);
  while (size_t n = trailingSpace(s)) s.remove_suffix(n);
  return s;
}

std::string ToLowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string ToUpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  // Sizes are compared first, so texts of different byte length are never equal.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

std::optional<bool> ParseBool(std::string_view text) {
  // Only exact matches count: " true", "yes" and "tRUE" give nothing.
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (text == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (text == f) return false;
  }
  return std::nullopt;
}

std::string QueryEscape(std::string_view s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      // Upper-case hex digits: "a b/c" becomes "a+b%2Fc".
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

namespace {
std::string Unescape(std::string_view s, bool plusIsBlank) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+' && plusIsBlank) {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 &&
               HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}
}  // namespace

std::string PathUnescape(std::string_view s) { return Unescape(s, false); }

std::string QueryUnescape(std::string_view s) { return Unescape(s, true); }

std::optional<std::string> QueryUnescapeStrict(std::string_view s) {
  // After a valid escape the search resumes past its two digits, so "%25zz" is accepted and
  // unescapes to "%zz", the decoded "%" not being taken as a new escape.
  for (size_t i = s.find('%'); i != std::string_view::npos; i = s.find('%', i + 3)) {
    if (i + 2 >= s.size() || HexValue(s[i + 1]) < 0 || HexValue(s[i + 2]) < 0) return std::nullopt;
  }
  return Unescape(s, true);
}

std::string HexEncode(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  }
  return out;
}

std::string Base64DataURL(std::string_view mimeType, std::span<const uint8_t> bytes) {
  std::string url = "data:";
  url += mimeType;
  url += ";base64,";
  size_t at = url.size();
  // Padded base64 takes four characters per started group of three bytes: 5 bytes take 4 * ((5 +
  // 2) / 3) = 8.
  url.resize(at + 4 * ((bytes.size() + 2) / 3));
  // Whole groups of three bytes encode on their own, so the input goes in pieces that fit the
  // encoder's int length.
  constexpr size_t kPiece = 3 << 20;
  // Every piece but the last is a multiple of three bytes, so padding can only come at the very
  // end; at advances by the characters each call wrote.
  for (size_t from = 0; from < bytes.size(); from += kPiece) {
    const auto piece = bytes.subspan(from, std::min(kPiece, bytes.size() - from));
    at += static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(url.data() + at),
                                              piece.data(), static_cast<int>(piece.size())));
  }
  url.resize(at);
  return url;
}

namespace {
// Length of the control character that begins at s[i], or 0. Each lead byte matched here (C2, D8,
// E2) never continues another sequence, so a match is a whole character wherever it is found.
size_t controlLength(std::string_view s, size_t i) {
  // Bytes past the end read as 0, so a sequence cut off at the end of s never matches a multi-byte
  // rule.
  const auto at = [&](size_t k) -> unsigned {
    return k < s.size() ? static_cast<unsigned char>(s[k]) : 0;
  };
  const unsigned b = at(i);
  if (b < 0x20 || b == 0x7F) return 1;
  if (b == 0xC2 && at(i + 1) >= 0x80 && at(i + 1) <= 0x9F) return 2;  // C1: U+0080..U+009F
  if (b == 0xD8 && at(i + 1) == 0x9C) return 2;                       // U+061C
  if (b == 0xE2 && at(i + 1) == 0x80) {
    const unsigned c = at(i + 2);
    if (c == 0x8E || c == 0x8F || (c >= 0xAA && c <= 0xAE)) return 3;  // U+200E/F, U+202A..E
  }
  if (b == 0xE2 && at(i + 1) == 0x81 && at(i + 2) >= 0xA6 && at(i + 2) <= 0xA9) {
    return 3;  // U+2066..U+2069
  }
  return 0;
}
}  // namespace

std::string ReplaceControlChars(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    if (size_t n = controlLength(s, i)) {
      out += '_';
      i += n;
    } else {
      out += s[i++];
    }
  }
  return out;
}

std::string HtmlEscape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        // Every other byte, including each byte of a UTF-8 sequence, is copied as it is.
        out += c;
    }
  }
  return out;
}

}  // namespace lumodesk
