/*
 * Table checks of the safety rules: which extensions count as executable or as config and internal
 * files, which entries are hidden from listings, which single names are valid for a new entry, and
 * which paths are protected from deletion. The deletion checks come in two groups. Paths judged by
 * name alone need not exist; real files, folders and links in a temporary folder show how an
 * entry's existence affects the result.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "model/safety.h"
#include "test_support.h"

namespace lumodesk::model {
namespace {

// Both checks ignore case and one leading dot, so ".EXE" counts but "..exe" does not; the empty
// text is in neither set.
TEST(ExtensionRules, ExecutableAndConfigSets) {
  struct Case {
    const char* ext;
    bool executable;
    bool config;
  };
  const Case cases[] = {
      {"exe", true, false},    {".EXE", true, false},   {"sh", true, false},
      {"so", true, false},     {"class", true, false},  {"ini", false, true},
      {".Conf", false, true},  {"db-wal", false, true}, {"sqlite3", false, true},
      {"swp", false, true},    {"pdf", false, false},   {"", false, false},
      {"..exe", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsExecutableExt(c.ext), c.executable) << c.ext;
    EXPECT_EQ(IsConfigOrInternalExt(c.ext), c.config) << c.ext;
  }
}

// The listed names (.env, Thumbs.DB, desktop.ini, node_modules) are hidden as files or folders
// alike. Extension rules hide only files: "setup.exe" and "cache.log" are shown as folders but
// hidden as files. A name without an extension, such as Makefile, is shown.
TEST(ShouldHideFromListing, Table) {
  struct Case {
    const char* name;
    bool isDir;
    bool hide;
  };
  const Case cases[] = {
      {".env", false, true},        {".env", true, true},       {"Thumbs.DB", false, true},
      {"desktop.ini", true, true},  {"setup.EXE", false, true}, {"setup.exe", true, false},
      {"cache.log", true, false},   {"cache.log", false, true}, {"node_modules", true, true},
      {"report.pdf", false, false}, {"tool.sh", false, true},   {"data.db-shm", false, true},
      {"photo.jpg", false, false},  {"Makefile", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ShouldHideFromListing(c.name, c.isDir), c.hide) << c.name << " dir=" << c.isDir;
  }
}

TEST(IsValidSingleEntryName, Table) {
  struct Case {
    std::string name;
    bool valid;
  };
  // Surrounding spaces are trimmed before checking, so "  new.txt  " is valid but " .. " trims to
  // ".." and is rejected. Only "." and ".." are special, which leaves "..." valid. A separator, a
  // NUL byte or blank text is rejected.
  const Case cases[] = {
      {"  new.txt  ", true}, {"...", true},   {"Ünïcödé name", true},
      {"a/b", false},        {"a\\b", false}, {std::string("a\0b", 3), false},
      {"..", false},         {".", false},    {" .. ", false},
      {"   ", false},        {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsValidSingleEntryName(c.name), c.valid) << c.name;
}

class ProtectedTest : public ::testing::Test {
 protected:
  lumodesk::testing::TempDir tmp_;
  std::string dir_ = tmp_.path();
};

// Rules that decide by name alone, before the file system is asked.
TEST_F(ProtectedTest, ByName) {
  struct Case {
    const char* path;
    bool isDir;
    bool want;
  };
  // Empty text, roots including drive forms, and "." are protected. So are system folders and
  // certain folder names anywhere in the path, matched regardless of case ("DATA"), as well as
  // executable and config file names. "r1/data/x/.." resolves to ".../r1/data", and
  // "/usr/share/.." resolves to "/usr".
  const Case cases[] = {
      {"", false, true},
      {"/", true, true},
      {"//", true, true},
      {"c:/", true, true},
      {"C:", true, true},
      {".", true, true},
      {"/usr/share/doc", true, true},
      {"/home/u/Projects/data", true, true},
      {"/home/u/Projects/DATA", false, true},
      {"/home/u/Library/x.txt", false, true},
      {"/home/u/Android/obb/game", true, true},
      {"/home/u/Program Files/x", true, true},
      {"/home/u/Downloads/tool.sh", false, true},
      {"/home/u/Downloads/.DS_Store", false, true},
      {"/home/u/Downloads/settings.CONF", false, true},
      // The name is taken after "." and ".." are resolved, not from the text's last element.
      {"/home/u/Downloads/r1/data/x/..", true, true},
      {"/home/u/Downloads/r1/data/.", true, true},
      {"/usr/share/..", true, true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsProtectedFromDeletion(c.path, c.isDir), c.want) << c.path;
}

TEST_F(ProtectedTest, ExistingEntriesAreFreeUnlessNamedProtected) {
  // A folder named "tool.sh" is created so that the executable rule can be seen to apply only to
  // files.
  std::filesystem::create_directories(dir_ + "/Downloads/tool.sh");
  std::ofstream(dir_ + "/Downloads/photo.jpg") << "x";
  std::ofstream(dir_ + "/Downloads/script.sh") << "x";
  // The target gone.jpg is never made, and loop.jpg points at itself, so both links are checked by
  // the link entry alone.
  std::filesystem::create_symlink(dir_ + "/Downloads/gone.jpg", dir_ + "/Downloads/dangling.jpg");
  std::filesystem::create_symlink("loop.jpg", dir_ + "/Downloads/loop.jpg");
  struct Case {
    std::string path;
    bool isDir;
    bool want;
  };
  // An existing plain file is not protected, but a missing one is, and an existing "script.sh"
  // file is still protected by its name. "../Downloads" is collapsed before judging.
  const Case cases[] = {
      {dir_ + "/Downloads/photo.jpg", false, false},
      {dir_ + "/Downloads/missing.jpg", false, true},
      // A folder named like a script is an ordinary folder.
      {dir_ + "/Downloads/tool.sh", true, false},
      {dir_ + "/Downloads/script.sh", false, true},
      {dir_ + "/Downloads", true, false},
      {dir_ + "/Downloads/../Downloads/photo.jpg", false, false},
      // A link is an entry of its own, whether or not its target exists.
      {dir_ + "/Downloads/dangling.jpg", false, false},
      {dir_ + "/Downloads/loop.jpg", false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsProtectedFromDeletion(c.path, c.isDir), c.want) << c.path;
}

}  // namespace
}  // namespace lumodesk::model
