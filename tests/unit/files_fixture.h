// The file browser tests' fixture: a temporary home folder and files with chosen modification
// times.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "test_support.h"

namespace lumodesk::files::testing {

using namespace ::lumodesk::testing;

class TempHome : public ::testing::Test {
 protected:
  void SetUp() override { home_ = dir_.path(); }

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
  TempDir dir_;
  std::string home_;
};

}  // namespace lumodesk::files::testing
