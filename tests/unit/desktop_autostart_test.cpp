// The start-at-login entry: where it goes, that a desktop session reads its Exec back as exactly
// this program's path whatever the path holds, that writing replaces it whole with mode 0644,
// that removing it and reading its state follow the file, and that a folder that cannot be
// written gives an error that names it.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "desktop/autostart.h"
#include "test_support.h"

namespace lumodesk::desktop {
namespace {

using lumodesk::testing::ReadText;
using lumodesk::testing::TempDir;
using lumodesk::testing::WriteText;

TEST(DesktopAutostart, PathFromTheConfigFolderOrHome) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* path;
  } cases[] = {
      {"/cfg", "/home/ann", "/cfg/autostart/lumodesk.desktop"},
      {"", "/home/ann", "/home/ann/.config/autostart/lumodesk.desktop"},
      // A relative folder is no configuration folder: the session would not look there.
      {"cfg", "/home/ann", "/home/ann/.config/autostart/lumodesk.desktop"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AutostartPath(c.xdg, c.home), c.path) << c.xdg << " " << c.home;
  }
}

// What a desktop session runs for the entry: the Exec value as a key file gives it (the string
// escapes undone), "%%" as a literal "%", split into arguments by the quoting rules.
std::vector<std::string> sessionCommand(const std::string& entryText) {
  std::vector<std::string> argv;
  GKeyFile* file = g_key_file_new();
  if (g_key_file_load_from_data(file, entryText.data(), entryText.size(), G_KEY_FILE_NONE,
                                nullptr)) {
    if (gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", nullptr)) {
      std::string value;
      for (const char* p = exec; *p; ++p) {
        value += *p;
        if (p[0] == '%' && p[1] == '%') ++p;
      }
      g_free(exec);
      gchar** parts = nullptr;
      if (g_shell_parse_argv(value.c_str(), nullptr, &parts, nullptr)) {
        for (gchar** a = parts; *a; ++a) argv.emplace_back(*a);
        g_strfreev(parts);
      }
    }
  }
  g_key_file_free(file);
  return argv;
}

TEST(DesktopAutostart, TheSessionRunsExactlyThisProgramWithoutAWindow) {
  for (const char* exe : {"/usr/bin/lumodesk", "/opt/My Apps/lumodesk", "/home/a/100%/lumodesk",
                          "/home/a/$HOME/`id`/lumodesk", "/home/a/say \"hi\"/lumo\\desk",
                          "/home/a/it's/lumodesk", "/home/ü/北京/lumodesk"}) {
    auto entry = AutostartEntry(exe);
    ASSERT_TRUE(entry) << exe;
    EXPECT_EQ(sessionCommand(*entry), (std::vector<std::string>{exe, kAutostartOption})) << *entry;
    EXPECT_TRUE(entry->starts_with("[Desktop Entry]\nType=Application\n")) << *entry;
  }
  // No entry can hold these: a line break would end the Exec line and start another key.
  for (const char* exe : {"lumodesk", "./lumodesk", "/opt/a\nHidden=true/lumodesk", ""}) {
    EXPECT_FALSE(AutostartEntry(exe)) << exe;
  }
}

TEST(DesktopAutostart, EnableWritesTheEntryWholeAndDisableRemovesIt) {
  TempDir tmp;
  const std::string path = AutostartPath(tmp / "config", "/nowhere");
  EXPECT_FALSE(AutostartEnabled(path));
  // The folder does not exist yet: made on the way.
  ::umask(077);
  ASSERT_TRUE(EnableAutostart(path, "/usr/bin/lumodesk"));
  ::umask(022);
  EXPECT_TRUE(AutostartEnabled(path));
  EXPECT_EQ(ReadText(path), *AutostartEntry("/usr/bin/lumodesk"));
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u) << "readable by the session whatever the umask";
  // Nothing beside it: the temporary file was renamed into place.
  EXPECT_EQ(lumodesk::testing::ListNames(tmp / "config/autostart"),
            std::vector<std::string>{"lumodesk.desktop"});

  // Written again for a program that moved: replaced, never appended to.
  ASSERT_TRUE(EnableAutostart(path, "/opt/lumodesk"));
  EXPECT_EQ(sessionCommand(ReadText(path)),
            (std::vector<std::string>{"/opt/lumodesk", kAutostartOption}));

  ASSERT_TRUE(DisableAutostart(path));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(AutostartEnabled(path));
  EXPECT_TRUE(DisableAutostart(path)) << "no entry is nothing to remove";
}

TEST(DesktopAutostart, StateFollowsTheFileAsTheSessionReadsIt) {
  TempDir tmp;
  const std::string path = tmp / "lumodesk.desktop";
  const std::string entry = *AutostartEntry("/usr/bin/lumodesk");
  struct Case {
    const char* what;
    std::string text;
    bool enabled;
  } cases[] = {
      {"our entry", entry, true},
      {"turned off in the session settings", entry + "Hidden=true\n", false},
      {"turned off the GNOME way", "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
      {"an entry of the user's own", "[Desktop Entry]\nExec=lumodesk\n", true},
  };
  for (const auto& c : cases) {
    WriteText(path, c.text);
    EXPECT_EQ(AutostartEnabled(path), c.enabled) << c.what;
  }
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_FALSE(AutostartEnabled(path)) << "a folder of that name starts nothing";
}

TEST(DesktopAutostart, AFolderThatCannotBeWrittenIsAClearError) {
  TempDir tmp;
  // The configuration folder is a file: no autostart folder can be made in it, even by root.
  WriteText(tmp / "config", "not a folder");
  auto made = EnableAutostart(AutostartPath(tmp / "config", ""), "/usr/bin/lumodesk");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().message, "mkdir " + tmp / "config" + ": not a directory");

  EXPECT_FALSE(EnableAutostart("", "/usr/bin/lumodesk")) << "no HOME and no XDG_CONFIG_HOME";

  // A folder the user may not write: refused with the system's reason, nothing left behind.
  const std::string dir = tmp / "locked";
  std::filesystem::create_directory(dir);
  ::chmod(dir.c_str(), 0555);
  if (::geteuid() == 0 && !lumodesk::testing::Env().realRoot) {
    GTEST_SKIP() << lumodesk::testing::kNeedsRoot;
  }
  const std::string out = lumodesk::testing::RunInChild([&] {
    if (::geteuid() == 0 && !lumodesk::testing::DropToNobody()) return std::string("no drop");
    auto written = EnableAutostart(dir + "/lumodesk.desktop", "/usr/bin/lumodesk");
    return written ? std::string("written") : written.error().message;
  });
  EXPECT_EQ(out.rfind("open " + dir + "/.lumodesk.desktop.", 0), 0u) << out;
  EXPECT_NE(out.find(": permission denied"), std::string::npos) << out;
  EXPECT_EQ(lumodesk::testing::ListNames(dir), std::vector<std::string>{});
}

}  // namespace
}  // namespace lumodesk::desktop
