// The settings file: where it lives, its exact form, lenient reading, and saves that never leave
// a cut-off file.
#include <gtest/gtest.h>

#include "sync/manager/device_name.h"
#include "sync/manager/settings.h"
#include "test_support.h"

namespace lumodesk::sync {
namespace {

using lumodesk::testing::ListNames;
using lumodesk::testing::ModeOf;
using lumodesk::testing::ReadText;
using lumodesk::testing::TempDir;
using lumodesk::testing::WriteText;

// Four of the six cases resolve to a path: an absolute XDG folder is used even with no home (its
// trailing slash dropped). A relative one counts as unset and falls back to home plus .config.
// With no usable XDG folder and no home, the path is empty.
TEST(SyncSettings, PathFollowsTheXdgRule) {
  struct Case {
    std::string xdg, home, path;
  } cases[] = {
      {"/x/conf", "/home/u", "/x/conf/lumodesk/config.json"},
      {"/x/conf/", "", "/x/conf/lumodesk/config.json"},
      {"relative/conf", "/home/u", "/home/u/.config/lumodesk/config.json"},
      {"", "/home/u", "/home/u/.config/lumodesk/config.json"},
      {"", "", ""},
      {"relative", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SettingsPath(c.xdg, c.home), c.path) << c.xdg << " | " << c.home;
  }
}

TEST(SyncSettings, ExactFormKeysInOrderEmptyCredentialsLeftOut) {
  EXPECT_EQ(EncodeSettings({"studio", "", ""}), "{\n  \"deviceName\": \"studio\"\n}");
  EXPECT_EQ(EncodeSettings({"", "", ""}), "{\n  \"deviceName\": \"\"\n}");
  EXPECT_EQ(EncodeSettings({"Den <1>", "Lumo Net", "pa\"ss"}),
            "{\n  \"deviceName\": \"Den \\u003c1\\u003e\",\n  \"hotspotSsid\": \"Lumo Net\",\n"
            "  \"hotspotPassword\": \"pa\\\"ss\"\n}");
}

// Unknown keys are skipped, and a wrong-typed value such as 42 empties only its own field. Text
// that is cut off, not JSON, or not an object yields an all-empty config.
TEST(SyncSettings, ReadingIsLenient) {
  struct Case {
    std::string text;
    PersistentConfig config;
  } cases[] = {
      {R"({"deviceName":"a","hotspotSsid":"s","hotspotPassword":"p"})", {"a", "s", "p"}},
      {R"({"hotspotPassword":"p","extra":[1,2]})", {"", "", "p"}},
      {R"({"deviceName":42,"hotspotSsid":"s"})", {"", "s", ""}},
      {R"({"deviceName":"a")", {}},  // cut off
      {"not json", {}},
      {"[1]", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    PersistentConfig got = DecodeSettings(c.text);
    EXPECT_EQ(got.deviceName, c.config.deviceName) << c.text;
    EXPECT_EQ(got.hotspotSsid, c.config.hotspotSsid) << c.text;
    EXPECT_EQ(got.hotspotPassword, c.config.hotspotPassword) << c.text;
  }
}

TEST(SyncSettings, SavesKeepTheOtherPartAndMakeFoldersAndModes) {
  TempDir tmp;
  const std::string path = SettingsPath(tmp / "conf", "");
  ::umask(022);
  // Surrounding spaces and tabs are trimmed before saving, so "  Lumo Net " is stored as "Lumo
  // Net".
  ASSERT_TRUE(saveHotspotCredentials(path, "  Lumo Net ", "\tsecret "));
  EXPECT_EQ(ReadText(path),
            "{\n  \"deviceName\": \"\",\n  \"hotspotSsid\": \"Lumo Net\",\n"
            "  \"hotspotPassword\": \"secret\"\n}");
  EXPECT_EQ(ModeOf(path), 0600u);
  EXPECT_EQ(ModeOf(tmp / "conf"), 0755u);
  EXPECT_EQ(ModeOf(tmp / "conf/lumodesk"), 0755u);

  // Saving the name rewrites the whole file but keeps the hotspot fields read from it.
  ASSERT_TRUE(saveDeviceName(path, "studio"));
  EXPECT_EQ(ReadText(path),
            "{\n  \"deviceName\": \"studio\",\n  \"hotspotSsid\": \"Lumo Net\",\n"
            "  \"hotspotPassword\": \"secret\"\n}");
  ASSERT_TRUE(saveHotspotCredentials(path, "", ""));
  EXPECT_EQ(ReadText(path), "{\n  \"deviceName\": \"studio\"\n}");
  // Only config.json is left, so a save leaves no side file behind.
  EXPECT_EQ(ListNames(tmp / "conf/lumodesk"), std::vector<std::string>{"config.json"});

  // A file the user opened up keeps its mode.
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(saveDeviceName(path, "den"));
  EXPECT_EQ(ModeOf(path), 0644u);
  // An empty path, as SettingsPath gives with no home, counts as success.
  EXPECT_TRUE(SaveSettings("", {"x", "", ""}));  // no settings file: nothing to do
}

TEST(SyncSettings, AFailedSaveLeavesTheOldFileWhole) {
  TempDir tmp;
  const std::string path = tmp / "lumodesk/config.json";
  ASSERT_TRUE(saveHotspotCredentials(path, "Lumo Net", "secret"));
  const std::string before = ReadText(path);
  {
    // Room for a few bytes only: the disk is full.
    lumodesk::testing::FileSizeLimit full(8);
    EXPECT_FALSE(saveDeviceName(path, "a name long enough not to fit"));
  }
  EXPECT_EQ(ReadText(path), before);
  EXPECT_EQ(ListNames(tmp / "lumodesk"), std::vector<std::string>{"config.json"});

  // The folder's place is taken by a file: the save fails, nothing else happens.
  WriteText(tmp / "blocked", "x");
  // A path component that is a plain file makes creating the folders fail, and the save reports
  // false.
  EXPECT_FALSE(saveDeviceName(tmp / "blocked/lumodesk/config.json", "a"));
}

// A stored name wins once trimmed, and whitespace alone counts as none. Otherwise one ".local" is
// cut from the host name, then one ".lan", both case-sensitive: "box.lan.local" gives "box". A
// blank or missing host gives "Linux Desktop".
TEST(SyncDeviceName, StoredNameElseHostNameElseFallback) {
  struct Case {
    std::string stored;
    std::optional<std::string> host;
    std::string name;
  } cases[] = {
      {"  Den PC ", "studio.local", "Den PC"},
      {"", "studio.local", "studio"},
      {"   ", "studio.lan", "studio"},
      {"", "box.lan.local", "box"},
      {"", "box.local.lan", "box.local"},  // ".local" is looked for first
      {"", "box.local.local", "box.local"},
      {"", "Studio.LOCAL", "Studio.LOCAL"},  // exact lower-case suffixes only
      {"", "studio", "studio"},
      {"", "  ", "Linux Desktop"},
      {"", "", "Linux Desktop"},
      {"", std::nullopt, "Linux Desktop"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseDeviceName(c.stored, c.host), c.name)
        << c.stored << " | " << c.host.value_or("(none)");
  }
}

}  // namespace
}  // namespace lumodesk::sync
