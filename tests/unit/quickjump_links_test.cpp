/*
 * Tests how Quick Jump turns free-form text lines into links: which line shapes yield an address,
 * and how the title, URL and domain are taken from each one. parseEntry is checked end to end,
 * while looksLikeURL, titleFromDomain and domainOf are each checked alone on the rules it rests
 * on. parseLinksText is checked for skipped lines, ID form, timestamps one second apart, and the
 * JSON an item gives.
 */
#include <gtest/gtest.h>

#include "quickjump/links.h"

namespace lumodesk::quickjump {
namespace {

TEST(QuickJumpLinks, EveryEntryForm) {
  const struct {
    const char* line;
    const char* title;
    const char* url;
    const char* domain;
  } cases[] = {
      // Markdown link, sides trimmed.
      {"[ Python docs ]( docs.python.org/3/ )", "Python docs", "https://docs.python.org/3/",
       "docs.python.org"},
      {"[](https://www.reddit.com/r/cpp)", "Reddit", "https://www.reddit.com/r/cpp", "reddit.com"},
      {"[a|b](example.org)", "a|b", "https://example.org", "example.org"},
      {"[x](y)](z.io)", "x", "https://y)](z.io", "y)](z.io"},
      // A title in another encoding than UTF-8 still makes a Markdown link.
      {"[Caf\xe9 menu](cafe.com)", "Caf\xe9 menu", "https://cafe.com", "cafe.com"},
      // Name | address, and the same sides swapped.
      {"My Site | example.com", "My Site", "https://example.com", "example.com"},
      {"example.com | My Site", "My Site", "https://example.com", "example.com"},
      {"Hacker News|https://news.ycombinator.com/news", "Hacker News",
       "https://news.ycombinator.com/news", "news.ycombinator.com"},
      {"https://news.ycombinator.com | HN | extra", "HN | extra", "https://news.ycombinator.com",
       "news.ycombinator.com"},
      {"| example.com", "Example", "https://example.com", "example.com"},
      // A left side that goes on after its ending is not taken for an address.
      {"example.com/path | Name", "example.com/path", "https://Name", "Name"},
      // Shortcut lines: the title comes from the domain.
      {"URL=https://www.youtube.com/watch?v=1", "YouTube", "https://www.youtube.com/watch?v=1",
       "youtube.com"},
      {"url= example.org ", "Example", "https://example.org", "example.org"},
      // Words around an address.
      {"Read later https://blog.example.net/post soon", "Read later soon",
       "https://blog.example.net/post", "blog.example.net"},
      {"wiki wikipedia.org en", "wiki en", "https://wikipedia.org", "wikipedia.org"},
      {"github.com", "GitHub", "https://github.com", "github.com"},
      {"HTTP://Example.com", "Example", "HTTP://Example.com", "Example.com"},
      // A bare host without a known ending is its own title.
      {"example.co.uk", "example.co.uk", "https://example.co.uk", "example.co.uk"},
      {"docs.rs/serde", "docs.rs/serde", "https://docs.rs/serde", "docs.rs"},
      // Ports, user info and IPv6 brackets are not part of the domain.
      {"Router | https://admin@192.168.1.1:8080/", "Router", "https://admin@192.168.1.1:8080/",
       "192.168.1.1"},
      {"https://[::1]:8080/x | Local", "Local", "https://[::1]:8080/x", "::1"},
      // An address that is no URL keeps itself as the domain.
      {"[Bad](exa mple.com)", "Bad", "https://exa mple.com", "https://exa mple.com"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto link = parseEntry(c.line);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->title, c.title);
    EXPECT_EQ(link->url, c.url);
    EXPECT_EQ(link->domain, c.domain);
  }
}

TEST(QuickJumpLinks, LinesWithoutAnAddress) {
  // Lines whose only candidate has an unknown ending, an empty side after '|', an empty URL=
  // value, or empty Markdown parentheses give no link.
  for (const char* line : {"just some words", "see example.co.uk now", "Name |", "Name | ",
                           "URL=", "plainword", "[x]()"}) {
    EXPECT_FALSE(parseEntry(line)) << line;
  }
}

TEST(QuickJumpLinks, LooksLikeAnAddress) {
  // Accepted: an http or https scheme in any case, or text that ends in one of the listed endings,
  // matched without regard to case.
  for (const char* yes : {"https://x", "HTTP://x", "a.COM", "site.io", "x.dev", "x.app", "x.ai",
                          "x.edu", "x.gov", "x.co", "x.me", "x.net", "x.org"}) {
    EXPECT_TRUE(looksLikeURL(yes)) << yes;
  }
  // Rejected: a slash after the ending, an unlisted ending such as .uk, another scheme, an ending
  // with nothing before its dot, and a scheme that is only close to http.
  for (const char* no : {"example.com/", "example.co.uk", "ftp://x.de", "com", "httpx://a"}) {
    EXPECT_FALSE(looksLikeURL(no)) << no;
  }
}

TEST(QuickJumpLinks, TitlesFromDomains) {
  const struct {
    const char* domain;
    const char* title;
  } cases[] = {
      {"youtube.com", "YouTube"},
      {"GITHUB.com", "GitHub"},
      {"google.co", "Google"},
      {"wikipedia.org", "Wikipedia"},
      {"reddit.com", "Reddit"},
      {"example.com", "Example"},
      {"example.co.uk", "Example.co"},
      {"localhost", "Localhost"},
      {".com", ".com"},
      {"", ""},
      {"élan.fr", "Élan"},
      {"9gag.com", "9gag"},
      // Bytes that are no character are left as they are, not decoded and upper-cased.
      {"\xC1\xA1"
       "bc.com",
       "\xC1\xA1"
       "bc"},
      {"\xC3(x.com", "\xC3(x"},
  };
  // Known sites get fixed spellings; any other domain loses its last label and has its first
  // letter raised, e.g. example.co.uk gives Example.co, while a name that starts with a digit or a
  // dot keeps its first character.
  for (const auto& c : cases) EXPECT_EQ(titleFromDomain(c.domain), c.title) << c.domain;
}

TEST(QuickJumpLinks, DomainsOfAddresses) {
  EXPECT_EQ(domainOf("https://www.example.com:8080/a?b#c"), "example.com");
  EXPECT_EQ(domainOf("https://WWW.example.com"), "WWW.example.com");
  EXPECT_EQ(domainOf("https://user:pw@host.io/x"), "host.io");
  EXPECT_EQ(domainOf("https://ex%C3%A4mple.com"), "exämple.com");
  EXPECT_EQ(domainOf("https://"), "https://");
  EXPECT_EQ(domainOf("https://a.com:port"), "https://a.com:port");
  EXPECT_EQ(domainOf("https://a.com/%zz"), "https://a.com/%zz");
  EXPECT_EQ(domainOf("https://a%zz@host.io"), "https://a%zz@host.io");
  // Only one pair of brackets is taken off an IPv6 host, so [::1]] gives ::1].
  EXPECT_EQ(domainOf("https://[::1]]:80/"), "::1]");
}

TEST(QuickJumpLinks, TextGivesIndexedIdsAndStepBackTimestamps) {
  // Kept lines step back one second each from t, so earlier lines count as newer; comment lines,
  // blank lines and lines without an address use up neither an index nor a step.
  const int64_t t = 1'700'000'000'000;
  auto items = parseLinksText(
      "# comment\r\n// another\r\n\r\n  GitHub | github.com  \r\nno address here\r\n"
      "example.org\r\n[Docs](https://docs.example.dev)",
      t);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].id, "url_0_github.com");
  EXPECT_EQ(items[0].timestamp, t);
  EXPECT_EQ(items[1].id, "url_1_example.org");
  EXPECT_EQ(items[1].timestamp, t - 1000);
  EXPECT_EQ(items[2].id, "url_2_docs.example.dev");
  EXPECT_EQ(items[2].timestamp, t - 2000);
  for (const auto& it : items) {
    EXPECT_EQ(it.type, "url");
    // The subtitle is the domain, taken here as everything after the second underscore of the ID,
    // e.g. url_1_example.org gives example.org.
    EXPECT_EQ(it.subtitle, it.id.substr(it.id.find('_', 4) + 1));
    EXPECT_FALSE(it.fileItem);
  }
  // Only these keys appear, in this order, and fileItem is absent; the timestamp is t - 1000 =
  // 1699999999000.
  EXPECT_EQ(model::ToJson(items[1]).dump(),
            R"({"id":"url_1_example.org","type":"url","title":"Example","subtitle":"example.org",)"
            R"("timestamp":1699999999000,"url":"https://example.org"})");
}

TEST(QuickJumpLinks, DefaultTextHoldsFiveWellKnownSites) {
  auto items = parseLinksText(kDefaultLinksText, 0);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_TRUE(
      kDefaultLinksText.starts_with("# Lumodesk Quick Jump Links\n# Format: URL or Name | URL\n"));
  for (const auto& it : items) EXPECT_TRUE(it.url.starts_with("https://")) << it.url;
}

}  // namespace
}  // namespace lumodesk::quickjump
