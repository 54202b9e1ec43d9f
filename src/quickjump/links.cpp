#include "quickjump/links.h"

#include <fmt/format.h>

#include <array>
#include <locale>

#include "core/text.h"

namespace lumodesk::quickjump {

// Uses the form parseLinksText reads: lines starting with "#" are skipped, and each other line has
// the URL left of the bar, so the right side becomes the title.
const std::string_view kDefaultLinksText =
    "# Lumodesk Quick Jump Links\n"
    "# Format: URL or Name | URL\n"
    "https://www.google.com | Google\n"
    "https://www.wikipedia.org | Wikipedia\n"
    "https://github.com | GitHub\n"
    "https://www.youtube.com | YouTube\n"
    "https://www.reddit.com | Reddit\n";

namespace {

// looksLikeURL treats a word without a scheme as an address when it ends in one of these, compared
// after ASCII lowering, so "Example.COM" matches.
constexpr std::array<std::string_view, 11> kAddressEndings = {
    ".com", ".org", ".net", ".io", ".dev", ".app", ".ai", ".edu", ".gov", ".co", ".me"};

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Yields runs of non-blank characters as views into s; leading, trailing and repeated blanks yield
// no empty words.
std::vector<std::string_view> splitWords(std::string_view s) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isSpace(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !isSpace(s[i])) ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

bool hasSchemePrefix(std::string_view s) {
  std::string lower = ToLowerAscii(s.substr(0, 8));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hexValue(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// Every "%" must be followed by two hex digits, so "%4" at the end or "%zz" fails.
bool validEscapes(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') continue;
    if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) return false;
    i += 2;
  }
  return true;
}

bool isAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool validUserinfo(std::string_view s) {
  for (char c : s) {
    // Bytes of 0x80 and up pass as they are. "@" is allowed because the authority is split at its
    // last "@", and "%" escapes are checked separately by validEscapes.
    if (isAlnum(c) || static_cast<unsigned char>(c) >= 0x80) continue;
    if (std::string_view("-._:~!$&'()*+,;=%@").find(c) == std::string_view::npos) return false;
  }
  return true;
}

// ":" followed by digits only, or nothing.
bool validOptionalPort(std::string_view port) {
  // ":" alone passes, since the list of digits after it may be empty.
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The host as written in an authority, percent-decoded; nothing when it is malformed. Percent
// escapes in a host stand for non-ASCII bytes only (and "%25" for the "%" of an IPv6 zone).
std::optional<std::string> decodeHost(std::string_view host) {
  std::string out;
  for (size_t i = 0; i < host.size(); ++i) {
    char c = host[i];
    if (c == '%') {
      if (i + 2 >= host.size() || !isHex(host[i + 1]) || !isHex(host[i + 2])) return std::nullopt;
      // A first hex digit below 8 means an escaped ASCII byte, and "%25" is the only one allowed.
      // "%C3%A9" decodes to two bytes, while "%41" is refused.
      if (hexValue(host[i + 1]) < 8 && host.substr(i, 3) != "%25") return std::nullopt;
      out += static_cast<char>(hexValue(host[i + 1]) * 16 + hexValue(host[i + 2]));
      i += 2;
      continue;
    }
    // Unescaped bytes of 0x80 and up are kept; an ASCII byte must be a letter, a digit or one of
    // the listed marks.
    if (static_cast<unsigned char>(c) < 0x80 && !isAlnum(c) &&
        std::string_view("-_.~!$&'()*+,;=:[]<>\"").find(c) == std::string_view::npos) {
      return std::nullopt;
    }
    out += c;
  }
  return out;
}

// The host name of an absolute http(s) URL (without port and IPv6 brackets); nothing when the
// URL is malformed, empty text when it has no host.
std::optional<std::string> hostName(std::string_view url) {
  for (char c : url) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  }
  // The fragment is checked for escapes and cut off first, then the query is cut off unchecked, so
  // a "/" or "@" inside either cannot leak into the authority.
  size_t hash = url.find('#');
  if (hash != std::string_view::npos) {
    if (!validEscapes(url.substr(hash + 1))) return std::nullopt;
    url = url.substr(0, hash);
  }
  size_t q = url.find('?');
  if (q != std::string_view::npos) url = url.substr(0, q);
  size_t schemeEnd = url.find("://");
  // Without "://" there is no authority, which counts as having no host rather than being
  // malformed.
  if (schemeEnd == std::string_view::npos) return std::string();
  std::string_view rest = url.substr(schemeEnd + 3);
  size_t slash = rest.find('/');
  // The authority runs to the first "/", or to the end when there is none; the path after it must
  // have well-formed escapes.
  std::string_view authority = rest.substr(0, slash);
  if (slash != std::string_view::npos && !validEscapes(rest.substr(slash))) return std::nullopt;
  size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = authority.substr(0, at);
    if (!validUserinfo(userinfo) || !validEscapes(userinfo)) return std::nullopt;
    authority = authority.substr(at + 1);
  }
  std::string_view host;
  // A bracketed IPv6 host ends at the last "]", after which only a port may follow; the brackets
  // are dropped from the result.
  if (authority.starts_with('[')) {
    size_t close = authority.rfind(']');
    if (close == std::string_view::npos || !validOptionalPort(authority.substr(close + 1))) {
      return std::nullopt;
    }
    host = authority.substr(1, close - 1);
  } else {
    size_t colon = authority.rfind(':');
    host = authority;
    if (colon != std::string_view::npos) {
      if (!validOptionalPort(authority.substr(colon))) return std::nullopt;
      host = authority.substr(0, colon);
    }
  }
  return decodeHost(host);
}

// "[title](address)" filling the whole line, as the pattern ^\[(.*?)\]\((.*?)\)$ matches it:
// the title ends at the first "](". Done by hand because a regular expression in UTF mode skips
// bytes that are not UTF-8, and a links file saved in another encoding still has its links.
bool splitMarkdownLink(std::string_view line, std::string_view* title, std::string_view* address) {
  // The shortest match, "[]()", is four bytes long.
  if (line.size() < 4 || line.front() != '[' || line.back() != ')') return false;
  if (line.find('\n') != std::string_view::npos) return false;
  // Searching from 1 finds the first "](" after the opening bracket, so "[a](b)](c)" has title "a"
  // and address "b)](c".
  size_t mid = line.find("](", 1);
  if (mid == std::string_view::npos) return false;
  // The line ends in ")" and line[mid + 1] is "(", so the address part cannot run past the end.
  *title = line.substr(1, mid - 1);
  *address = line.substr(mid + 2, line.size() - 1 - (mid + 2));
  return true;
}

// The first character in upper case; letters of every script, not only ASCII.
std::string upperFirst(std::string_view s) {
  if (s.empty()) return {};
  unsigned char b = static_cast<unsigned char>(s[0]);
  if (b < 0x80) {
    std::string out(s);
    if (out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out;
  }
  // The lead byte gives the UTF-8 length: 110xxxxx means two bytes, 1110xxxx three, 11110xxx four.
  // Any other lead byte, or a sequence cut off by the end, leaves the text unchanged.
  size_t len = (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || len > s.size()) return std::string(s);
  // 0x7F >> len keeps the payload bits of the lead byte: 5 for a two-byte sequence, 4 for three, 3
  // for four.
  char32_t cp = b & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    unsigned char c = static_cast<unsigned char>(s[k]);
    // A byte that is not part of a character stays as it is.
    if ((c & 0xC0) != 0x80) return std::string(s);
    cp = (cp << 6) | (c & 0x3F);
  }
  // Overlong encodings, values above U+10FFFF and surrogates are not characters, so the text is
  // returned as it is.
  static constexpr char32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMinForLength[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return std::string(s);
  }
  // The C.UTF-8 locale is built once, on the first call, and the language makes that
  // initialization thread-safe. Where the system lacks this locale, every non-ASCII first
  // character stays unchanged.
  static const std::locale* utf8 = [] {
    try {
      return new std::locale("C.UTF-8");
    } catch (...) {
      return static_cast<std::locale*>(nullptr);
    }
  }();
  if (utf8 == nullptr) return std::string(s);
  wchar_t up = std::use_facet<std::ctype<wchar_t>>(*utf8).toupper(static_cast<wchar_t>(cp));
  // The ctype facet maps a single wide character; when the character has no upper-case form, the
  // input comes back unchanged.
  if (static_cast<char32_t>(up) == cp) return std::string(s);
  std::string out;
  char32_t u = static_cast<char32_t>(up);
  // The upper-case form is encoded as UTF-8 again, since it may take a different number of bytes
  // than the original; the rest of s follows from byte len on.
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (u >> 18));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
  out.append(s.substr(len));
  return out;
}

}  // namespace

bool looksLikeURL(std::string_view word) {
  std::string lower = ToLowerAscii(word);
  // A word counts when it has a scheme or ends in a listed ending: "notes.io" counts, "notes.io,"
  // does not.
  if (lower.starts_with("http://") || lower.starts_with("https://")) return true;
  for (std::string_view end : kAddressEndings) {
    if (lower.ends_with(end)) return true;
  }
  return false;
}

std::string domainOf(std::string_view address) {
  auto host = hostName(address);
  if (!host || host->empty()) return std::string(address);
  if (host->starts_with("www.")) return host->substr(4);
  return *host;
}

std::string titleFromDomain(std::string_view domain) {
  size_t dot = domain.rfind('.');
  // The part before the last dot names the site: "google.com" gives "google", and
  // "sub.example.org" gives "sub.example". A name with no dot, or whose only dot leads, like
  // ".com", is used whole.
  std::string_view name = dot != std::string_view::npos && dot > 0 ? domain.substr(0, dot) : domain;
  std::string lower = ToLowerAscii(name);
  static constexpr std::pair<std::string_view, std::string_view> kKnown[] = {
      {"github", "GitHub"},   {"google", "Google"},       {"reddit", "Reddit"},
      {"youtube", "YouTube"}, {"wikipedia", "Wikipedia"},
  };
  // Known names are compared lowercased; any other name only gets its first character raised, so
  // "example" becomes "Example".
  for (const auto& [key, title] : kKnown) {
    if (lower == key) return std::string(title);
  }
  return upperFirst(name);
}

std::optional<Link> parseEntry(std::string_view line) {
  std::string title;
  std::string address;
  std::string_view mdTitle;
  std::string_view mdAddress;
  // A Markdown link wins over the other forms, even when its title or address holds a "|".
  if (splitMarkdownLink(line, &mdTitle, &mdAddress)) {
    title = TrimSpace(mdTitle);
    address = TrimSpace(mdAddress);
  } else if (line.find('|') == std::string_view::npos) {
    // The "URL=" prefix may be in any case, so "url=example.com" works too; the rest of the line
    // is the address.
    if (ToUpperAscii(line.substr(0, 4)) == "URL=") {
      address = TrimSpace(line.substr(4));
    } else {
      // In free text the first word that looks like an address is taken. All other words form the
      // title in order, joined by single blanks. "My blog example.dev daily" gives address
      // "example.dev" and title "My blog daily".
      std::vector<std::string_view> words = splitWords(line);
      bool found = false;
      for (std::string_view w : words) {
        if (!found && looksLikeURL(w)) {
          address = w;
          found = true;
          continue;
        }
        if (!title.empty()) title += ' ';
        title += w;
      }
      // A line with a dot and no blank, like "intranet.local", is still taken as the address even
      // though looksLikeURL rejects it; a line with blanks and no address word yields no link.
      if (!found && line.find('.') != std::string_view::npos &&
          line.find(' ') == std::string_view::npos) {
        address = line;
      }
    }
  } else {
    size_t bar = line.find('|');
    std::string_view left = TrimSpace(line.substr(0, bar));
    std::string_view right = TrimSpace(line.substr(bar + 1));
    if (looksLikeURL(left)) {
      address = left;
      title = right;
    } else {
      title = left;
      address = right;
    }
  }
  if (address.empty()) return std::nullopt;
  if (!hasSchemePrefix(address)) address = "https://" + address;
  Link link;
  link.domain = domainOf(address);
  link.title = title.empty() ? titleFromDomain(link.domain) : std::move(title);
  link.url = std::move(address);
  return link;
}

std::vector<model::QuickJumpItem> parseLinksText(std::string_view text, int64_t baseMs) {
  std::vector<model::QuickJumpItem> items;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = TrimSpace(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // Lines are trimmed before the comment test, so an indented "#" or "//" line is skipped too.
    if (line.empty() || line.starts_with('#') || line.starts_with("//")) continue;
    auto link = parseEntry(line);
    if (!link) continue;
    // k counts accepted links only, so IDs run url_0_…, url_1_… without gaps. Each item is 1000 ms
    // older than the one above it, so with baseMs 5000 the third link gets 3000.
    int64_t k = static_cast<int64_t>(items.size());
    model::QuickJumpItem item;
    item.id = fmt::format("url_{}_{}", k, link->domain);
    item.type = "url";
    item.title = std::move(link->title);
    item.subtitle = link->domain;
    item.timestamp = baseMs - 1000 * k;
    item.url = std::move(link->url);
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace lumodesk::quickjump
