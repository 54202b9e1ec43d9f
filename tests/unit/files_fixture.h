// Shared helpers for the file browser tests: a temporary home folder, files with chosen
// modification times, and running a check in a forked child (another user, another mount
// namespace) whose findings come back as text.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

namespace lumodesk::files::testing {

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/lumodesk-files-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    chmod(home_.c_str(), 0755);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::permissions(home_ + "/Downloads", std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(home_, ec);
  }

  std::string Path(const std::string& rel) const { return home_ + "/" + rel; }

  // Creates the file (and its folders) under the home folder; a positive mtimeMs sets its time.
  std::string Write(const std::string& rel, const std::string& content = "x", int64_t mtimeMs = 0) {
    std::string p = Path(rel);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << content;
    if (mtimeMs > 0) SetTime(p, mtimeMs);
    return p;
  }
  std::string Dir(const std::string& rel, int64_t mtimeMs = 0) {
    std::string p = Path(rel);
    std::filesystem::create_directories(p);
    if (mtimeMs > 0) SetTime(p, mtimeMs);
    return p;
  }

 public:
  static void SetTime(const std::string& p, int64_t mtimeMs) {
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = mtimeMs / 1000;
    ts[0].tv_nsec = ts[1].tv_nsec = (mtimeMs % 1000) * 1000000;
    utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW);
  }
  static std::string Read(const std::string& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static bool Exists(const std::string& p) {
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
  }

 protected:
  std::string home_;
};

// Runs fn in a forked child and returns what it returned; "child failed: ..." when the child
// died or could not report. The child leaves with _exit, so no test machinery runs twice.
inline std::string RunInChild(const std::function<std::string()>& fn) {
  int fds[2];
  if (pipe(fds) != 0) return "child failed: pipe";
  pid_t pid = fork();
  if (pid < 0) return "child failed: fork";
  if (pid == 0) {
    close(fds[0]);
    std::string out = fn();
    size_t off = 0;
    while (off < out.size()) {
      ssize_t n = write(fds[1], out.data() + off, out.size() - off);
      if (n <= 0) _exit(2);
      off += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "child failed: status " + std::to_string(status);
  return out;
}

// Drops the calling (child) process to the unprivileged "nobody" user, for checks that root
// would pass regardless of permission bits.
inline bool DropToNobody() {
  return setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 &&
         setresuid(65534, 65534, 65534) == 0;
}

}  // namespace lumodesk::files::testing
