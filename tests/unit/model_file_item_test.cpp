/*
 * Table-driven checks of the file-item helpers: size text, category by extension, download source
 * by path, age buckets, local timestamps, hashtag extraction, and BuildFileItem, which combines
 * them into one record. Each table loop streams the row's input after the expectation, so a
 * failure names the row that broke. The timestamp tests use a fixture that pins TZ and restores it
 * afterwards. The BuildFileItem tests write real files into a temporary folder, because the
 * protected flag depends on whether the path exists.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "model/file_item.h"
#include "test_support.h"

namespace lumodesk::model {
namespace {

TEST(FormatFileSize, Table) {
  struct Case {
    int64_t size;
    const char* want;
  };
  const Case cases[] = {
      {0, "0 B"},
      {-5, "0 B"},
      {1, "1.0 B"},
      {512, "512.0 B"},
      {1023, "1023.0 B"},
      {1024, "1.0 KB"},
      {1536, "1.5 KB"},
      {1048575, "1024.0 KB"},
      {1048576, "1.0 MB"},
      {int64_t{1} << 30, "1.0 GB"},
      {(int64_t{1} << 30) - 1, "1024.0 MB"},
      {int64_t{1} << 40, "1.0 TB"},
      {int64_t{1} << 50, "1024.0 TB"},
      {INT64_MAX, "8388608.0 TB"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFileSize(c.size), c.want) << c.size;
}

// Matching ignores case and drops one leading dot, so ".JPG" and "jpg" agree. "..jpg" keeps a dot
// and falls to kOther, as do the empty text and an unlisted "xz", even though "bz2" is an archive.
TEST(CategoryFromExtension, Table) {
  struct Case {
    const char* ext;
    FileCategory want;
  };
  const Case cases[] = {
      {".JPG", FileCategory::kImages},      {"jpg", FileCategory::kImages},
      {"tiff", FileCategory::kImages},      {"M4V", FileCategory::kVideos},
      {"flac", FileCategory::kAudio},       {"links", FileCategory::kDocuments},
      {"webloc", FileCategory::kDocuments}, {"bz2", FileCategory::kArchives},
      {"7z", FileCategory::kArchives},      {"app", FileCategory::kApps},
      {"deb", FileCategory::kApps},         {"xz", FileCategory::kOther},
      {"", FileCategory::kOther},           {"..jpg", FileCategory::kOther},
  };
  for (const auto& c : cases) EXPECT_EQ(CategoryFromExtension(c.ext), c.want) << c.ext;
}

// Each rule is a substring test on the whole path, tried in a fixed order.
// "/home/u/firefox/telegram.pdf" lands on the messaging rule, so that rule is tried before the
// browser rules. Both "Telegram" and "telegram" match it. A path that matches no rule gets the
// "Downloads" fallback.
TEST(DetectDownloadSource, FirstMatchingRuleWins) {
  struct Case {
    const char* path;
    const char* name;
    const char* color;
  };
  const Case cases[] = {
      {"/home/u/Downloads/WhatsApp Images/a.jpg", "WhatsApp", "#25D366"},
      {"/home/u/Downloads/weixin/a.jpg", "WeChat", "#07C160"},
      {"/home/u/Telegram Desktop/x.zip", "Telegram", "#0088CC"},
      {"/home/u/slack/x", "Slack", "#E01E5A"},
      {"/home/u/Messenger/x", "Messenger", "#0084FF"},
      {"/home/u/Chrome/x", "Chrome", "#4285F4"},
      // "edge" inside "knowledge" counts: the rule is a plain substring test.
      {"/home/u/Downloads/knowledge.pdf", "Browser", "#FF9800"},
      {"/home/u/firefox/telegram.pdf", "Telegram", "#0088CC"},
      {"/home/u/Downloads/a.pdf", "Downloads", "#607D8B"},
  };
  for (const auto& c : cases) {
    DownloadSource s = DetectDownloadSource(c.path);
    EXPECT_EQ(s.displayName, c.name) << c.path;
    EXPECT_EQ(s.colorHex, c.color) << c.path;
  }
}

// The age is now minus time, in milliseconds. The buckets are under 30 minutes, under 24 hours,
// under 48 hours, under 7 days, and older. Each upper bound is exclusive: exactly 24 h is already
// "Yesterday". A time in the future, up to INT64_MAX, has a negative age and counts as "Just Now".
// INT64_MIN must still land in "Older".
TEST(ComputeTimeBucket, AgesAreDurationsNotCalendarDays) {
  using namespace std::chrono;
  // now and nowMs hold the same instant; the rows are built from the plain millisecond count.
  const auto now = system_clock::time_point(milliseconds(1'765'670'400'123));
  const int64_t nowMs = 1'765'670'400'123;
  const int64_t min = 60'000, hour = 60 * min;
  struct Case {
    int64_t time;
    const char* want;
  };
  const Case cases[] = {
      {nowMs + hour, "Just Now (< 30m)"},
      {nowMs, "Just Now (< 30m)"},
      {nowMs - 29 * min, "Just Now (< 30m)"},
      {nowMs - 30 * min, "Today"},
      {nowMs - 24 * hour + 1, "Today"},
      {nowMs - 24 * hour, "Yesterday"},
      {nowMs - 47 * hour, "Yesterday"},
      {nowMs - 48 * hour, "Earlier This Week"},
      {nowMs - 7 * 24 * hour + 1, "Earlier This Week"},
      {nowMs - 7 * 24 * hour, "Older"},
      {0, "Older"},
      {INT64_MIN, "Older"},
      {INT64_MAX, "Just Now (< 30m)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ComputeTimeBucketAt(c.time, now), c.want) << c.time;
}

// Runs with a fixed zone so the local-time text is known.
class FormatTimestampTest : public ::testing::Test {
 protected:
  // Remembers both whether TZ existed and its text, so TearDown can put back an unset TZ as unset
  // rather than as empty.
  void SetUp() override {
    const char* tz = getenv("TZ");
    hadTz_ = tz != nullptr;
    if (hadTz_) oldTz_ = tz;
  }
  void TearDown() override {
    if (hadTz_) {
      setenv("TZ", oldTz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // Without tzset the C library may keep using the zone it read earlier, and later tests would
    // format in the wrong zone.
    tzset();
  }
  void Zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  bool hadTz_ = false;
  std::string oldTz_;
};

// Input is in milliseconds and the output is local time as zero-padded YYYY-MM-DD:HH.MM. 1000 ms
// still formats, but 0 and negative values give empty text. "CET-1" is a POSIX zone one hour east,
// so the same instant reads 09.05 in UTC and 10.05 there.
TEST_F(FormatTimestampTest, LocalTimeWithPaddedFields) {
  Zone("UTC");
  EXPECT_EQ(FormatTimestamp(1'797'152'700'000), "2026-12-13:09.05");
  EXPECT_EQ(FormatTimestamp(1000), "1970-01-01:00.00");
  EXPECT_EQ(FormatTimestamp(0), "");
  EXPECT_EQ(FormatTimestamp(-1), "");
  Zone("CET-1");  // one hour east of UTC
  EXPECT_EQ(FormatTimestamp(1'797'152'700'000), "2026-12-13:10.05");
}

// A tag starts after any '#', even mid-word as in "abc#def". It runs over letters and digits of
// any script, '_' and '-', and stops at space, punctuation, another '#', an emoji or an invalid
// byte. A bare '#' yields nothing, which is why "## Sub" gives no tags. Repeats are dropped with
// first-seen order kept, and "Work" and "work" stay distinct.
TEST(ExtractTags, UniqueInOrderCaseSensitiveAnyScript) {
  struct Case {
    const char* text;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"#Work and #work then #Work again, #a_b-1 and # no.", {"Work", "work", "a_b-1"}},
      {"abc#def", {"def"}},
      {"# Heading\n## Sub", {}},
      {"", {}},
      {"#日本語 #Ünïcödé #٣٤ #emoji😀", {"日本語", "Ünïcödé", "٣٤", "emoji"}},
      {"#a#b", {"a", "b"}},
      // Invalid UTF-8 ends a tag instead of failing the search.
      {"#ok\xff#next", {"ok", "next"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ExtractTags(c.text), c.want) << c.text;
}

// dir_ is initialised from tmp_, so tmp_ must stay declared first; members are built in
// declaration order.
class BuildFileItemTest : public ::testing::Test {
 protected:
  lumodesk::testing::TempDir tmp_;
  std::string dir_ = tmp_.path();
  std::string Touch(const std::string& name) {
    std::string p = dir_ + "/" + name;
    std::ofstream(p) << "x";
    return p;
  }
};

TEST_F(BuildFileItemTest, ExtensionAndCategoryComeFromTheDisplayName) {
  struct Case {
    const char* name;
    const char* ext;
    FileCategory category;
  };
  const Case cases[] = {
      {"archive.tar.gz", "gz", FileCategory::kArchives},
      {".bashrc", "bashrc", FileCategory::kOther},
      {"README", "", FileCategory::kOther},
      {"Photo.JPG", "jpg", FileCategory::kImages},
  };
  for (const auto& c : cases) {
    // The path's own name says nothing; only the display name counts.
    std::string path = Touch("stored-as.bin");
    // The arguments are path, display name, size, last-modified milliseconds and the directory
    // flag. The extension is lower-cased and taken after the display name's last dot:
    // "archive.tar.gz" gives "gz", ".bashrc" gives "bashrc", and "README" gives the empty text.
    FileItem item = BuildFileItem(path, c.name, 10, 1000, false);
    EXPECT_EQ(item.extension, c.ext) << c.name;
    EXPECT_EQ(item.category, c.category) << c.name;
  }
}

TEST_F(BuildFileItemTest, FillsEveryMember) {
  std::string path = Touch("WhatsApp photo.jpg");
  // The path contains a name the source rules match. A lastModified of 1000 ms is far in the past,
  // giving "Older", and it is positive, so the timestamp text is non-empty.
  FileItem item = BuildFileItem(path, "WhatsApp photo.jpg", 1536, 1000, false);
  EXPECT_EQ(item.id, path);
  EXPECT_EQ(item.path, path);
  EXPECT_EQ(item.name, "WhatsApp photo.jpg");
  EXPECT_EQ(item.size, 1536);
  EXPECT_EQ(item.formattedSize, "1.5 KB");
  EXPECT_EQ(item.lastModified, 1000);
  EXPECT_EQ(item.timeBucket, "Older");
  EXPECT_FALSE(item.timestamp.empty());
  EXPECT_FALSE(item.isDirectory);
  EXPECT_FALSE(item.isProtected);
  EXPECT_EQ(item.source.displayName, "WhatsApp");
}

// The relative path is resolved against the working directory and "x/.." is collapsed even though
// x does not exist. A folder gets no extension despite ".zip", and its category is kOther.
TEST_F(BuildFileItemTest, FolderHasNoExtensionAndRelativePathsBecomeAbsolute) {
  std::filesystem::create_directory(dir_ + "/Stuff.zip");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // chdir changes the directory for the whole process, so it is undone straight after the call,
  // before any expectation can fail.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  FileItem item = BuildFileItem("./x/../Stuff.zip", "Stuff.zip", 0, 5, true);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(item.path, dir_ + "/Stuff.zip");
  EXPECT_EQ(item.id, item.path);
  EXPECT_EQ(item.extension, "");
  EXPECT_EQ(item.category, FileCategory::kOther);
  EXPECT_TRUE(item.isDirectory);
  EXPECT_FALSE(item.isProtected);
  EXPECT_EQ(item.formattedSize, "0 B");
}

TEST_F(BuildFileItemTest, MissingFileIsProtected) {
  // The path was never created; a missing entry is marked protected, matching the missing-file row
  // of the deletion rules.
  FileItem item = BuildFileItem(dir_ + "/gone.txt", "gone.txt", 1, 1, false);
  EXPECT_TRUE(item.isProtected);
}

}  // namespace
}  // namespace lumodesk::model
