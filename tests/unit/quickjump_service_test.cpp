#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/app.h"
#include "files/service.h"
#include "model/file_item.h"
#include "quickjump/links.h"
#include "quickjump/service.h"
#include "test_support.h"

namespace lumodesk::quickjump {
namespace {

using lumodesk::testing::FileSizeLimit;
using lumodesk::testing::ListNames;
using lumodesk::testing::ModeOf;
using lumodesk::testing::ReadText;
using lumodesk::testing::SetMtimeMs;
using lumodesk::testing::TempDir;
using lumodesk::testing::WriteSparse;
using lumodesk::testing::WriteText;

constexpr int64_t kNow = 1'765'000'000'000;

class QuickJumpServiceTest : public ::testing::Test {
 protected:
  QuickJumpServiceTest() { oldMask_ = ::umask(022); }
  ~QuickJumpServiceTest() override { ::umask(oldMask_); }

  Service service() {
    Sources s;
    s.downloadDir = [this] { return downloads_; };
    s.recentDownloads = [this] { return recent_; };
    s.homeDir = [this] { return home_; };
    s.nowMs = [] { return kNow; };
    return Service(std::move(s));
  }
  void links(const std::string& path, const std::string& text, int64_t mtime) {
    WriteText(path, text);
    SetMtimeMs(path, mtime);
  }
  static std::vector<std::string> urls(const std::vector<model::QuickJumpItem>& items) {
    std::vector<std::string> out;
    for (const auto& it : items) {
      if (it.type == "url") out.push_back(it.url);
    }
    return out;
  }

  TempDir tmp_;
  std::string home_ = tmp_.path();
  std::string downloads_ = tmp_ / "Downloads";
  std::vector<model::FileItem> recent_;
  mode_t oldMask_;
};

TEST_F(QuickJumpServiceTest, DefaultLinksFileIsWrittenOnceAndNeverOverwritten) {
  const std::string file = downloads_ + "/quickjump.links";
  auto items = service().GetItems();
  ASSERT_EQ(items.size(), 5u);
  for (size_t k = 0; k < items.size(); ++k) {
    EXPECT_EQ(items[k].timestamp, kNow - 1000 * static_cast<int64_t>(k));
    EXPECT_TRUE(items[k].id.starts_with("url_" + std::to_string(k) + "_"));
  }
  EXPECT_EQ(ReadText(file), std::string(kDefaultLinksText));
  EXPECT_EQ(ModeOf(file), 0644u);
  EXPECT_EQ(ModeOf(downloads_), 0755u);

  // Once it holds the user's own links, they are used and the file stays as the user left it.
  links(file, "# mine\nMine | mine.dev\n", kNow - 5000);
  items = service().GetItems();
  EXPECT_EQ(urls(items), std::vector<std::string>{"https://mine.dev"});
  EXPECT_EQ(items[0].timestamp, kNow - 5000);

  // A file with comments only yields nothing: the default links come back, the file is kept.
  links(file, "# nothing here yet\n", kNow - 5000);
  items = service().GetItems();
  EXPECT_EQ(items.size(), 5u);
  EXPECT_EQ(ReadText(file), "# nothing here yet\n");
}

// A disk that fills up while the default file is written must not leave a cut-off file, which
// would never be rewritten and would show its first links only from then on.
TEST_F(QuickJumpServiceTest, CutOffDefaultFileIsRemoved) {
  std::vector<model::QuickJumpItem> items;
  {
    FileSizeLimit limit(50);
    items = service().GetItems();
  }
  EXPECT_EQ(items.size(), 5u);
  EXPECT_EQ(ListNames(downloads_), std::vector<std::string>{});
  service().GetItems();
  EXPECT_EQ(ReadText(downloads_ + "/quickjump.links"), std::string(kDefaultLinksText));
}

// A "urls.txt" may be somebody's crawl list: a candidate longer than a links file is passed over
// instead of being read whole on every request.
TEST_F(QuickJumpServiceTest, OversizedCandidateIsPassedOver) {
  WriteSparse(home_ + "/urls.txt", "big.org\n", kMaxLinksFileBytes + 1);
  WriteSparse(downloads_ + "/links.txt", "small.org\n", kMaxLinksFileBytes);
  EXPECT_EQ(urls(service().GetItems()), std::vector<std::string>{"https://small.org"});
}

TEST_F(QuickJumpServiceTest, FolderInTheWayStillGivesTheDefaultLinks) {
  std::filesystem::create_directories(downloads_ + "/quickjump.links");
  auto items = service().GetItems();
  EXPECT_EQ(items.size(), 5u);
  EXPECT_TRUE(std::filesystem::is_directory(downloads_ + "/quickjump.links"));
}

TEST_F(QuickJumpServiceTest, ReadsEveryCandidateAndKeepsTheFirstOfEachAddress) {
  // Search order: Downloads, home, Documents; within a folder the fixed name order.
  links(downloads_ + "/urls.txt", "Later in Downloads | shared.io\n", 3'000'000);
  links(downloads_ + "/quickjump.url", "First | HTTPS://SHARED.IO\nd.org\n", 1'000'000);
  links(home_ + "/links.txt", "Home copy | https://shared.io\nh.org\n", 5'000'000);
  links(home_ + "/Documents/quickjump.txt", "doc.org\nDoc again | D.ORG\n", 7'000'000);
  links(home_ + "/Documents/quickjump.link", "# only a comment\n", 9'000'000);
  auto items = service().GetItems();
  ASSERT_EQ(items.size(), 4u);
  // Newest first: Documents (7e6), home (5e6), Downloads (1e6, 1e6 - 1000).
  EXPECT_EQ(urls(items), (std::vector<std::string>{"https://doc.org", "https://h.org",
                                                   "HTTPS://SHARED.IO", "https://d.org"}));
  EXPECT_EQ(items[2].title, "First");
  EXPECT_EQ(items[3].id, "url_1_d.org");
  EXPECT_EQ(items[3].timestamp, 1'000'000 - 1000);
  EXPECT_FALSE(std::filesystem::exists(downloads_ + "/quickjump.links"));
}

TEST_F(QuickJumpServiceTest, UnknownHomeSearchesTheDownloadFolderOnly) {
  links(tmp_ / "links.txt", "home.org\n", 1000);
  links(downloads_ + "/links.txt", "down.org\n", 1000);
  home_.clear();
  EXPECT_EQ(urls(service().GetItems()), std::vector<std::string>{"https://down.org"});
}

TEST_F(QuickJumpServiceTest, NewestTwentyDownloadsInterleaveWithLinks) {
  for (int i = 0; i < 25; ++i) {
    // Newest first, one minute apart: i = 0 is the newest.
    std::string dir = i == 1 ? "/WhatsApp Images/" : "/";
    recent_.push_back(model::BuildFileItem(downloads_ + dir + "f" + std::to_string(i) + ".pdf",
                                           "f" + std::to_string(i) + ".pdf", 1536,
                                           kNow - 60'000 * i, false));
  }
  // Two links between the 3rd and 4th newest files.
  links(downloads_ + "/quickjump.links", "a.org\nb.org\n", kNow - 60'000 * 2 - 10'000);
  auto items = service().GetItems();
  ASSERT_EQ(items.size(), 22u);
  std::vector<std::string> ids;
  for (const auto& it : items) ids.push_back(it.type == "url" ? it.url : it.title);
  EXPECT_EQ(
      std::vector<std::string>(ids.begin(), ids.begin() + 5),
      (std::vector<std::string>{"f0.pdf", "f1.pdf", "f2.pdf", "https://a.org", "https://b.org"}));
  EXPECT_EQ(ids.back(), "f19.pdf");

  const auto& plain = items[0];
  EXPECT_EQ(plain.type, "file");
  EXPECT_EQ(plain.id, recent_[0].path);
  EXPECT_EQ(plain.subtitle, "1.5 KB");
  EXPECT_EQ(plain.timestamp, kNow);
  ASSERT_TRUE(plain.fileItem);
  EXPECT_EQ(plain.fileItem->path, recent_[0].path);
  EXPECT_EQ(items[1].subtitle, "WhatsApp");
  auto json = model::ToJson(plain);
  EXPECT_FALSE(json.contains("url"));
  EXPECT_TRUE(json.contains("fileItem"));
}

TEST_F(QuickJumpServiceTest, WiredToTheFileBrowser) {
  WriteText(downloads_ + "/report.pdf", "pdf");
  SetMtimeMs(downloads_ + "/report.pdf", kNow);
  WriteText(downloads_ + "/.hidden.pdf", "pdf");
  links(home_ + "/Documents/links.txt", "Docs | docs.example.dev\n", kNow - 1000);
  files::Service browser(home_);
  auto items = Service(app::quickJumpSources(browser)).GetItems();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].title, "report.pdf");
  EXPECT_EQ(items[0].subtitle, "3.0 B");
  EXPECT_EQ(items[1].url, "https://docs.example.dev");
}

}  // namespace
}  // namespace lumodesk::quickjump
