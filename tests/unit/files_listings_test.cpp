/*
 * Checks the file service's read-only views: the recent-downloads walk, which depends on depth,
 * hidden names, links, time order and the cut to kRecentDownloadsLimit; the folder listing; the
 * root folders; the home fallback; and buildAccessIssue. Each fixture test gets a fresh home
 * folder from TempHome and builds a Service on it, setting times in milliseconds through the
 * fixture. Permission cases need real root: they run the service in a child process that has
 * dropped to nobody, and compare the result the child returns as text, either JSON or names.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/json.h"
#include "files/service.h"
#include "files_fixture.h"

namespace lumodesk::files {
namespace {

using testing::RunInChild;
using testing::TempHome;

// The listed paths relative to the base folder, in order.
std::vector<std::string> relPaths(const std::vector<model::FileItem>& items,
                                  const std::string& base) {
  // Requires every item path to begin with base and a slash. For example, base "/h/Downloads" and
  // path "/h/Downloads/a/one.txt" give "a/one.txt". A base of a different length would cut the
  // wrong number of characters.
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.path.substr(base.size() + 1));
  return out;
}

// A set is used where the walk's order is not under test.
std::set<std::string> asSet(const std::vector<std::string>& v) { return {v.begin(), v.end()}; }

class RecentDownloads : public TempHome {};

// The expected sets show the rules. Files are listed down to two folders below Downloads:
// a/b/c.txt is listed, a/b/c/d.txt is not. Of the folders, only those directly in Downloads are
// listed ("a", but not "a/b"). Links are listed as entries but are never walked into.
TEST_F(RecentDownloads, DepthHiddenAndLinkRules) {
  Write("Downloads/top.txt");
  Write("Downloads/a/one.txt");
  Write("Downloads/a/b/c.txt");
  Write("Downloads/a/b/c/d.txt");   // three levels down: too deep
  Write("Downloads/.cache/x.txt");  // inside a hidden folder
  Write("Downloads/.cache/y/z.txt");
  Write("Downloads/.cache/y/w/deep.txt");
  // tool.sh is a plain file, yet it is left out of the non-hidden listing below, just like the dot
  // names.
  Write("Downloads/tool.sh");  // hidden as a file
  Write("Downloads/.env");
  Write("Outside/inner.txt");
  Dir("Outside/sub");
  // No entry of Outside appears under "linked" in either set, so the link itself is shown but its
  // target is not walked.
  symlink(Path("Outside").c_str(), Path("Downloads/linked").c_str());
  symlink(Path("Outside").c_str(), Path("Downloads/.hiddenlink").c_str());
  // A link to a folder two levels down is absent from both sets, while the file link one level
  // down is listed.
  symlink(Path("Outside").c_str(), Path("Downloads/a/b/deeplink").c_str());
  symlink(Path("Downloads/top.txt").c_str(), Path("Downloads/a/filelink").c_str());

  Service svc(home_);
  auto shown = svc.GetRecentDownloadsWithStatus(false);
  ASSERT_TRUE(shown.has_value()) << shown.error().message;
  EXPECT_FALSE(shown->accessIssue.has_value());
  EXPECT_EQ(
      asSet(relPaths(shown->items, svc.DefaultDownloadPath())),
      (std::set<std::string>{"top.txt", "a", "a/one.txt", "a/b/c.txt", "linked", "a/filelink"}));

  // Listing hidden entries adds the dot names and tool.sh, but the depth limit still holds:
  // .cache/y/w/deep.txt stays out, as does the folder .cache/y.
  auto all = svc.GetRecentDownloadsWithStatus(true);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(asSet(relPaths(all->items, svc.DefaultDownloadPath())),
            (std::set<std::string>{"top.txt", "a", "a/one.txt", "a/b/c.txt", "linked", "a/filelink",
                                   ".cache", ".cache/x.txt", ".cache/y/z.txt", "tool.sh", ".env",
                                   ".hiddenlink"}));

  for (const auto& item : all->items) {
    // "linked" is a link, yet it is reported like a real folder: it is a directory with size 0.
    if (item.name == "linked" || item.name == "a" || item.name == ".cache") {
      EXPECT_TRUE(item.isDirectory) << item.name;
      EXPECT_EQ(item.size, 0) << item.name;
    }
    if (item.name == "c.txt") {
      EXPECT_EQ(item.path, svc.DefaultDownloadPath() + "/a/b/c.txt");
    }
  }
}

// The walk starts inside Downloads even when Downloads itself is a link, and names entries
// through it; a linked folder below it shows the link's own time, not its target's.
TEST_F(RecentDownloads, DownloadsMayItselfBeALink) {
  // Times are in milliseconds. The expected newest-first order is inside.txt (3,000,000),
  // sub/deeper.txt (2,000,000), sub (1,500,000), then linked (1,000,000).
  Write("Real/inside.txt", "x", 3'000'000);
  Write("Real/sub/deeper.txt", "x", 2'000'000);
  // sub's time is set after deeper.txt was written into it, because adding that file changed the
  // folder's time.
  Dir("Real/sub", 1'500'000);
  Write("Target/x.txt", "x", 9'000'000);
  Dir("Target", 9'000'000);
  ASSERT_EQ(symlink(Path("Target").c_str(), Path("Real/linked").c_str()), 0);
  // SetTime does not follow links, so this sets the link's own time. If the target's time
  // (9,000,000) were used, linked would sort first rather than last.
  TempHome::SetTime(Path("Real/linked"), 1'000'000);
  ASSERT_EQ(symlink(Path("Real").c_str(), Path("Downloads").c_str()), 0);

  Service svc(home_);
  auto res = svc.GetRecentDownloadsWithStatus(false);
  ASSERT_TRUE(res.has_value()) << res.error().message;
  // The prefix removed is the Downloads link path, not Real. Items named through Real would have a
  // prefix of a different length, so this list would come out wrong.
  EXPECT_EQ(relPaths(res->items, Path("Downloads")),
            (std::vector<std::string>{"inside.txt", "sub/deeper.txt", "sub", "linked"}));
  EXPECT_EQ(res->items.back().lastModified, 1'000'000);
  EXPECT_TRUE(res->items.back().isDirectory);
}

// Files are 1000 ms apart, so the newest 500 of f0 to f599 are f599 down to f100 (599 - 499 =
// 100).
TEST_F(RecentDownloads, NewestFirstAndCutToTheNewest500) {
  const int64_t base = 1'700'000'000'000;
  for (int i = 0; i < 600; ++i) {
    // Spread over the two levels below Downloads so the cut is made after merging them.
    std::string rel = "Downloads/" + std::string(i % 2 ? "x/" : "") + "f" + std::to_string(i);
    Write(rel, "x", base + int64_t{i} * 1000);
  }
  // Folder x gets a time older than every file, so it is the oldest entry and is cut before any
  // file. It is set after the writes because adding files changed its time.
  Dir("Downloads/x", base - 5000);
  Service svc(home_);
  auto res = svc.GetRecentDownloadsWithStatus(false);
  ASSERT_TRUE(res.has_value());
  ASSERT_EQ(res->items.size(), 500u);
  EXPECT_EQ(res->items.front().name, "f599");
  EXPECT_EQ(res->items.back().name, "f100");
  EXPECT_TRUE(
      std::is_sorted(res->items.begin(), res->items.end(),
                     [](const auto& a, const auto& b) { return a.lastModified > b.lastModified; }));
}

// Entries of one time are ordered, and cut, by their paths below Downloads in byte order, the
// same from one call to the next whatever order the walk met them in: "a" < "a-1" < "a/..." <
// "a0", capitals before small letters, UTF-8 after ASCII.
TEST_F(RecentDownloads, EqualTimesAreOrderedAndCutByPath) {
  // Every entry shares the one time t, so only the path ordering decides both the order and the
  // cut.
  const int64_t t = 1'700'000'000'000;
  const std::vector<std::string> fixed = {"a-1", "a.1", "a0", "B1", "\xC3\xA9t\xC3\xA9.txt"};
  // A run with 500 entries fills the limit exactly; a run with 501 forces one entry to be cut.
  for (size_t count : {size_t{500}, size_t{501}}) {
    std::filesystem::remove_all(Path("Downloads"));
    std::vector<std::string> rels = fixed;
    rels.push_back("a");  // the folder itself, listed at the same time as the files
    // The six named entries are topped up with alternating fillers under a/x and a/sub/y until
    // count is reached: 494 fillers for 500 entries, 495 for 501.
    for (size_t i = 0; rels.size() < count; ++i) {
      rels.push_back((i % 2 ? "a/sub/y" : "a/x") + std::to_string(i));
    }
    for (const auto& rel : rels) {
      if (rel != "a") Write("Downloads/" + rel, "x", t);
    }
    // The folders are timed last, after all their files were written into them. The folder a/sub
    // is not in rels and not expected, since subfolders below the top are not listed.
    Dir("Downloads/a/sub", t);
    Dir("Downloads/a", t);
    std::vector<std::string> want = rels;
    // std::string compares through char_traits<char>, which orders as unsigned bytes, so this
    // gives the byte order the service must match.
    std::sort(want.begin(), want.end());
    want.resize(std::min(want.size(), kRecentDownloadsLimit));
    // "B1" sorts first because an ASCII capital comes before every small letter.
    ASSERT_EQ(want.front(), "B1");

    Service svc(home_);
    // Three calls on one Service must give the same list each time.
    for (int call = 0; call < 3; ++call) {
      auto res = svc.GetRecentDownloadsWithStatus(false);
      ASSERT_TRUE(res.has_value()) << res.error().message;
      EXPECT_EQ(relPaths(res->items, svc.DefaultDownloadPath()), want) << count << " entries";
    }
    // The one entry past the limit is the last by path, the UTF-8 name.
    EXPECT_EQ(want.back() == fixed.back(), count == 500);
  }
}

// A missing Downloads folder succeeds with no items, and its JSON leaves out the accessIssue key
// entirely.
TEST_F(RecentDownloads, MissingOrNotAFolderIsAnEmptyListing) {
  Service svc(home_);
  auto missing = svc.GetRecentDownloadsWithStatus(false);
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(EncodeJson(model::ToJson(*missing)), R"({"items":[]})");

  // A regular file named Downloads also gives an empty listing, with no access issue.
  Write("Downloads", "I am a file");
  auto file = svc.GetRecentDownloadsWithStatus(false);
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(file->items.empty());
  EXPECT_FALSE(file->accessIssue.has_value());
}

TEST_F(RecentDownloads, UnreadableDownloadsGivesAnAccessIssue) {
  // Only real root can drop to nobody. Root itself ignores the modes set here, so without dropping
  // the folder would still be readable.
  if (!testing::Env().realRoot) GTEST_SKIP() << testing::kNeedsRoot;
  Write("Downloads/secret.txt");
  Dir("Downloads/sub");
  // Two ways to be unreadable: no permission at all, and searchable but not listable.
  for (mode_t mode : {0000, 0111}) {
    ASSERT_EQ(chmod(Path("Downloads").c_str(), mode), 0);
    // The child drops its privileges and reports back as text, so the test process keeps root for
    // the chmod and later tests.
    std::string got = RunInChild([&] {
      if (!testing::DropToNobody()) return std::string("cannot drop privileges");
      Service svc(home_);
      auto res = svc.GetRecentDownloadsWithStatus(false);
      if (!res) return "error: " + res.error().message;
      return EncodeJson(model::ToJson(*res));
    });
    const std::string dl = home_ + "/Downloads";
    // The whole JSON is pinned: an empty items array plus the issue's path, title, guidance text
    // and canOpenPrivacySettings set to false.
    EXPECT_EQ(
        got,
        R"({"items":[],"accessIssue":{"path":")" + dl +
            R"(","title":"Permission Denied for Downloads","guidance":"Lumodesk does not have permission to read )" +
            dl +
            R"(. Update folder permissions and click Refresh.","canOpenPrivacySettings":false}})")
        << "mode " << mode;
  }
}

TEST_F(RecentDownloads, UnreadableSubfolderDropsOnlyItsContents) {
  if (!testing::Env().realRoot) GTEST_SKIP() << testing::kNeedsRoot;
  Write("Downloads/ok.txt");
  Write("Downloads/locked/hidden-from-us.txt");
  // Mode 0 on the subfolder hides its contents from nobody, but the folder itself is still listed.
  chmod(Path("Downloads/locked").c_str(), 0);
  std::string got = RunInChild([&] {
    if (!testing::DropToNobody()) return std::string("cannot drop privileges");
    Service svc(home_);
    auto res = svc.GetRecentDownloadsWithStatus(false);
    if (!res) return "error: " + res.error().message;
    std::string names;
    for (const auto& item : res->items) names += item.name + ",";
    return names;
  });
  // No times are set, so the two entries may tie or differ, and either order is accepted.
  EXPECT_TRUE(got == "ok.txt,locked," || got == "locked,ok.txt,") << got;
}

class DirectoryContents : public TempHome {};

// The expected order is folders first (sub, zlink), then files newest first: new.txt (3,000,000),
// old.txt (2,000,000), dangling (500,000). With hidden entries off, .hidden and setup.exe are left
// out. With them on, all 7 entries show.
TEST_F(DirectoryContents, FoldersFirstThenNewest) {
  Dir("d/sub", 1'000'000);
  Write("d/old.txt", "o", 2'000'000);
  Write("d/new.txt", "nn", 3'000'000);
  Write("d/.hidden", "h", 4'000'000);
  Write("d/setup.exe", "h", 4'000'000);
  symlink(Path("d/sub").c_str(), Path("d/zlink").c_str());
  TempHome::SetTime(Path("d/sub"), 1'000'000);
  symlink("/nonexistent/target", Path("d/dangling").c_str());
  // The dangling link's own time is set; it has no target whose time could be used.
  TempHome::SetTime(Path("d/dangling"), 500'000);

  Service svc(home_);
  auto res = svc.GetDirectoryContentsWithStatus(Path("d"), false);
  ASSERT_TRUE(res.has_value()) << res.error().message;
  std::vector<std::string> names;
  for (const auto& item : res->items) names.push_back(item.name);
  // The link to a folder is a folder with its target's time; the dangling link a file with its own.
  EXPECT_EQ(names, (std::vector<std::string>{"sub", "zlink", "new.txt", "old.txt", "dangling"}));
  EXPECT_TRUE(res->items[1].isDirectory);
  EXPECT_EQ(res->items[1].lastModified, 1'000'000);
  EXPECT_EQ(res->items[2].size, 2);
  EXPECT_EQ(res->items[4].lastModified, 500'000);
  // A link's own size is the length of the target text it holds.
  EXPECT_EQ(res->items[4].size, static_cast<int64_t>(std::string("/nonexistent/target").size()));
  EXPECT_FALSE(res->items[4].isDirectory);

  auto all = svc.GetDirectoryContentsWithStatus(Path("d"), true);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->items.size(), 7u);
}

// Errors name the failed call and the path, then the reason in small letters. An empty path gives
// "open : ...".
TEST_F(DirectoryContents, FailuresAtTheTop) {
  Write("file.txt");
  Service svc(home_);
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {
      {Path("file.txt"), "open " + Path("file.txt") + ": not a directory"},
      {Path("missing"), "open " + Path("missing") + ": no such file or directory"},
      {"", "open : no such file or directory"},
  };
  for (const auto& c : cases) {
    auto res = svc.GetDirectoryContentsWithStatus(c.path, false);
    ASSERT_FALSE(res.has_value()) << c.path;
    EXPECT_EQ(res.error().message, c.error);
  }
}

// The working folder is restored before any assertion, so a failure cannot leave later tests
// running in the temporary home. The returned path is absolute all the same.
TEST_F(DirectoryContents, RelativePathsAreAgainstTheWorkingFolder) {
  Write("rel/inner.txt");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(home_.c_str()), 0);
  Service svc(home_);
  auto res = svc.GetDirectoryContentsWithStatus("rel", false);
  ASSERT_EQ(chdir(cwd), 0);
  ASSERT_TRUE(res.has_value());
  ASSERT_EQ(res->items.size(), 1u);
  EXPECT_EQ(res->items[0].path, Path("rel/inner.txt"));
}

class Roots : public TempHome {};

// Desktop is a file, so it is left out. By the expected list, Home and "Root (/)" are always
// present, and the root entry is protected.
TEST_F(Roots, ExistingFoldersWithTheirLabels) {
  Dir("Documents");
  Write("Desktop", "a file, not a folder");
  Service svc(home_);
  auto roots = svc.GetRootDirectories();
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& r : roots) got.emplace_back(r.name, r.path);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"Documents", Path("Documents")}, {"Home", home_}, {"Root (/)", "/"}}));
  EXPECT_TRUE(roots.back().isProtected);
  EXPECT_TRUE(roots.front().isDirectory);
}

// With HOME unset, the home folder is "." and the download path becomes relative. HOME is restored
// only if it was set before the test.
TEST(ServiceHome, FromEnvironmentOrDot) {
  const char* old = getenv("HOME");
  std::string saved = old ? old : "";
  setenv("HOME", "/some/home", 1);
  EXPECT_EQ(Service().DefaultDownloadPath(), "/some/home/Downloads");
  unsetenv("HOME");
  EXPECT_EQ(Service().DefaultDownloadPath(), "Downloads");
  EXPECT_EQ(Service().UserHome(), ".");
  if (old) setenv("HOME", saved.c_str(), 1);
}

// The title takes the last path element, "/" stays whole, and an empty path leaves the name empty.
TEST(BuildAccessIssue, NameIsTheLastElementOrTheWholePath) {
  EXPECT_EQ(buildAccessIssue("/home/u/Downloads").title, "Permission Denied for Downloads");
  EXPECT_EQ(buildAccessIssue("/").title, "Permission Denied for /");
  EXPECT_EQ(buildAccessIssue("").title, "Permission Denied for ");
}

}  // namespace
}  // namespace lumodesk::files
