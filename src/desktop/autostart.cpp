/*
 * Writes, reads and removes the login autostart entry. AutostartPath finds the entry's place, and
 * AutostartEntry builds its text with the executable quoted by execArgument. EnableAutostart
 * writes that text to a hidden file in the same folder, syncs it, and renames it over any old
 * entry. AutostartEnabled reads the file back and checks it with hiddenEntry, and SelfExecutable
 * supplies a path to pass as exe.
 */
#include "desktop/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/dirs.h"
#include "core/fd.h"
#include "core/path.h"
#include "core/random.h"
#include "core/read_file.h"
#include "core/text.h"

namespace lumodesk::desktop {

namespace {

// An entry is a few hundred bytes; a larger file of that name is read only this far.
constexpr size_t kMaxEntryBytes = 64 * 1024;

// One argument of Exec: inside double quotes, '"', '`', '$' and '\' take a backslash; then the
// whole value is a string value, where a backslash is written twice, and '%' begins a field code
// unless doubled.
std::string execArgument(std::string_view arg) {
  // The two passes must run in this order. For /a"b$c the first gives "/a\"b\$c" and the second
  // doubles each backslash to "/a\\"b\\$c"; a '%' becomes "%%".
  std::string quoted = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  std::string out;
  for (char c : quoted) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  return out;
}

bool hiddenEntry(std::string_view text) {
  for (std::string_view rest = text; !rest.empty();) {
    const size_t end = rest.find('\n');
    // Lines are trimmed, so indented keys still match, and a file without a newline is checked as
    // one line; the match is exact, so "Hidden = true" does not count.
    const std::string_view line = TrimSpace(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    // Either key counts wherever it appears in the file, whatever group it is in.
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return true;
  }
  return false;
}

}  // namespace

std::string AutostartPath(std::string_view xdgConfigHome, std::string_view home) {
  const std::string configDir = UserConfigDir(xdgConfigHome, home);
  if (configDir.empty()) return {};
  return JoinPath(JoinPath(configDir, "autostart"), "lumodesk.desktop");
}

std::string AutostartPathFromEnvironment() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // An unset variable is passed as an empty string.
  return AutostartPath(xdg ? xdg : "", home ? home : "");
}

Result<std::string> AutostartEntry(std::string_view exe) {
  if (!exe.starts_with('/'))
    return Fail("cannot start at login: not an absolute path: " + std::string(exe));
  for (char c : exe) {
    // A newline or other control character would break the one-line Exec key.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return Fail("cannot start at login: the program's path holds a control character");
    }
  }
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Lumodesk\n"
         "Comment=Receive files over Wi-Fi Drop from the moment you log in\n"
         "Exec=" +
         execArgument(exe) + " " + kAutostartOption +
         "\n"
         "Icon=app.lumodesk.Lumodesk\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

bool AutostartEnabled(const std::string& path) {
  if (path.empty()) return false;
  struct stat st {};
  // stat follows links, so a link to a regular file counts; a directory or a dangling link means
  // disabled.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  auto text = ReadWholeFile(path, kMaxEntryBytes);
  // A file that cannot be read also counts as disabled.
  return text && !hiddenEntry(text->text);
}

Status EnableAutostart(const std::string& path, std::string_view exe) {
  if (path.empty()) return Fail("cannot start at login: neither XDG_CONFIG_HOME nor HOME is set");
  auto entry = AutostartEntry(exe);
  if (!entry) return std::unexpected(entry.error());
  const std::string dir = DirName(path);
  if (auto made = MakeDirAll(dir, 0755); !made) return made;
  // A hidden name of our own beside the entry: the rename that puts it in place is atomic only
  // within one folder.
  const std::string tmp = JoinPath(dir, ".lumodesk.desktop." + NewUUID());
  // O_EXCL with O_NOFOLLOW never opens an existing file or a link at the temporary name. The file
  // is made 0600, and fchmod then sets 0644 whatever the umask.
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return SysFail("open", tmp, errno);
  // err keeps the first failure, and each later step runs only while it is 0.
  int err = ::fchmod(fd.get(), 0644) == 0 ? 0 : errno;
  if (err == 0) err = WriteAll(fd.get(), *entry);
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  // The descriptor is closed before the rename, so the entry appears only once it is fully written
  // and synced.
  fd.reset();
  if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) {
    err = errno;
    ::unlink(tmp.c_str());
    return SysFail("rename", path, err);
  }
  if (err != 0) {
    ::unlink(tmp.c_str());
    return SysFail("write", tmp, err);
  }
  return {};
}

Status DisableAutostart(const std::string& path) {
  if (path.empty()) return {};
  // A missing entry is success, so disabling twice is harmless.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return SysFail("remove", path, errno);
  return {};
}

Result<std::string> SelfExecutable() {
  char buf[4096];
  // readlink adds no terminator, so the length comes from n and one byte of buf is left spare.
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return SysFail("readlink", "/proc/self/exe", errno);
  std::string exe(buf, static_cast<size_t>(n));
  struct stat st {};
  // The kernel appends " (deleted)" to this link once the running file is unlinked.
  if (exe.ends_with(" (deleted)") || ::stat(exe.c_str(), &st) != 0) {
    return Fail(
        "cannot start at login: the program's file was replaced or removed since it "
        "started; start it again");
  }
  return exe;
}

}  // namespace lumodesk::desktop
