// Links files: small hand-edited text files with one link per line, in any of the forms people
// write them ("Name | address", "address | Name", Markdown links, "URL=" shortcut lines, a bare
// host, or words around one address).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"

namespace lumodesk::quickjump {

struct Link {
  std::string title;
  std::string url;     // always with an http:// or https:// scheme
  std::string domain;  // host name without "www.", or the whole URL when it has no host
};

// The default links file: two comment lines and five well-known public websites.
extern const std::string_view kDefaultLinksText;

// One trimmed, non-comment line as a link; nothing when the line holds no address.
std::optional<Link> parseEntry(std::string_view line);

// Every link of a links text as a Quick Jump item. The k-th link (from 0) gets the ID
// "url_<k>_<domain>" and the timestamp baseMs - 1000*k, so links keep their file order.
std::vector<model::QuickJumpItem> parseLinksText(std::string_view text, int64_t baseMs);

// Whether a word is taken for an address: an http(s) scheme, or one of the well-known endings
// (".com", ".org", ".io" ...) at its very end.
bool looksLikeURL(std::string_view word);

// The host of a URL without port and brackets, less a leading "www."; the whole address when it
// does not parse or has no host.
std::string domainOf(std::string_view address);

// A display title for a domain: "GitHub", "YouTube" and a few others by name, else the name part
// (the domain without its last label) with its first letter in upper case.
std::string titleFromDomain(std::string_view domain);

}  // namespace lumodesk::quickjump
