// Small text helpers shared by the modules.
#pragma once

#include <charconv>
#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumodesk {

// Removes white space at both ends: the ASCII blanks and Unicode's other spaces (no-break,
// ideographic and the like).
std::string_view TrimSpace(std::string_view s);
std::string ToLowerAscii(std::string_view s);
std::string ToUpperAscii(std::string_view s);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// Decimal integers, read strictly: the whole text is the number, ASCII digits only (at least one,
// no blank, no base prefix), and a value that does not fit T is no value. ParseDecimal takes no
// sign: it reads sizes, counts and ports, which a "-" would only make wrong.
template <std::integral T>
std::optional<T> ParseDecimal(std::string_view text);
// The same after one optional sign, "+" or "-"; the most negative value of T fits.
template <std::signed_integral T>
std::optional<T> ParseSignedDecimal(std::string_view text);

// "1", "t", "T", "true", "TRUE", "True" and "0", "f", "F", "false", "FALSE", "False"; nothing for
// any other text.
std::optional<bool> ParseBool(std::string_view text);

// Query-component coding: unreserved bytes stay, a blank becomes "+", everything else %XX.
std::string QueryEscape(std::string_view s);
// The reverse; "+" becomes a blank. Malformed escapes are kept as they are.
std::string QueryUnescape(std::string_view s);
// The reverse, refusing text with a malformed escape ("%" not followed by two hex digits):
// nothing then, for callers to whom such a value counts as absent.
std::optional<std::string> QueryUnescapeStrict(std::string_view s);

// Percent-decoding of a URL path: like QueryUnescape, but "+" stays a plus.
std::string PathUnescape(std::string_view s);

// Lower-case hexadecimal digits of the bytes, two per byte.
std::string HexEncode(std::string_view bytes);

// A data URL of the bytes: "data:<mimeType>;base64," and the bytes in padded standard base64.
std::string Base64DataURL(std::string_view mimeType, std::span<const uint8_t> bytes);

// The text with every control character (C0, DEL, C1) and every Unicode bidirectional control
// (U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069) replaced by "_". For names that come
// from the network and are stored or shown: a line break would forge a line of its own, and a
// right-to-left override would show "evil\u202Egpj.exe" as "evilexe.jpg". Bytes that are not
// well-formed UTF-8 are left as they are, for the JSON encoder to replace.
std::string ReplaceControlChars(std::string_view s);

// Escapes the five characters that matter in HTML text and attributes.
std::string HtmlEscape(std::string_view s);

namespace detail {
// from_chars over the whole text, which must begin with a digit after skip characters (a sign).
template <std::integral T>
std::optional<T> parseWholeDecimal(std::string_view text, size_t skip) {
  if (text.size() <= skip || text[skip] < '0' || text[skip] > '9') return std::nullopt;
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}
}  // namespace detail

template <std::integral T>
std::optional<T> ParseDecimal(std::string_view text) {
  return detail::parseWholeDecimal<T>(text, 0);
}

template <std::signed_integral T>
std::optional<T> ParseSignedDecimal(std::string_view text) {
  if (text.starts_with('+')) return ParseDecimal<T>(text.substr(1));
  // from_chars reads the "-" itself, down to the most negative value.
  return detail::parseWholeDecimal<T>(text, text.starts_with('-') ? 1 : 0);
}

}  // namespace lumodesk
