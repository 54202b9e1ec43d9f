// The ways of making many small received files durable, timed on one file system for the record:
// every way writes FILES files of SIZE bytes the way the receiver does (a hidden staging file,
// written, then renamed to its name in the same folder) and differs only in what it asks of the
// disk. Rounds alternate their order (forward, then reversed) so that no way always follows the
// same other one; every run starts in a new empty folder after the previous run's pages are
// written back (syncfs), and its files are removed after it. Prints each way's median with its
// min-max and the ratio of its median to the page-cache way's and to "fsync file" (the receiver
// before its name was synced too).
//
// Usage: durability_bench DIR [ROUNDS=5] [FILES=1000] [SIZE=65536]
//   DIR on the file system to measure (not a tmpfs, where every sync is free).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Way {
  const char* name;
  int writers;         // files written at once (the receiver takes up to 8 at once)
  bool fsyncFile;      // fsync each file before its rename
  bool fdatasyncFile;  // fdatasync instead
  int folderEvery;     // fsync the folder after every N renames per writer (0: never)
  bool folderAtEnd;    // one folder fsync once all are placed
  bool syncfsAtEnd;    // one syncfs once all are placed
};

const Way kWays[] = {
    {"page cache only", 1, false, false, 0, false, false},
    {"fsync file", 1, true, false, 0, false, false},
    {"fdatasync file", 1, false, true, 0, false, false},
    {"fsync file + folder per file", 1, true, false, 1, false, false},
    {"fsync file + folder per 8", 1, true, false, 8, false, false},
    {"fsync file + folder once", 1, true, false, 0, true, false},
    {"syncfs once", 1, false, false, 0, false, true},
    {"8 at once: fsync file + folder per file", 8, true, false, 1, false, false},
    {"8 at once: fsync file", 8, true, false, 0, false, false},
};

double nowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void die(const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(1);
}

void syncFolder(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ::fsync(fd) != 0) die("sync " + dir);
  ::close(fd);
}

// Writes files first..last (stride step) into dir the way the receiver does, with way's syncs.
void writeFiles(const Way& way, const std::string& dir, const std::vector<char>& content, int first,
                int count, int step) {
  int placed = 0;
  for (int i = first; i < count; i += step) {
    const std::string staging = dir + "/.transfer_" + std::to_string(i) + ".tmp";
    const std::string final = dir + "/file" + std::to_string(i) + ".bin";
    int fd = ::open(staging.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) die("open " + staging);
    if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
      die("write " + staging);
    }
    if (way.fsyncFile && ::fsync(fd) != 0) die("fsync " + staging);
    if (way.fdatasyncFile && ::fdatasync(fd) != 0) die("fdatasync " + staging);
    if (::close(fd) != 0) die("close " + staging);
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) != 0) {
      die("rename " + staging);
    }
    if (way.folderEvery > 0 && ++placed % way.folderEvery == 0) syncFolder(dir);
  }
  if (way.folderEvery > 1 && placed % way.folderEvery != 0) syncFolder(dir);
}

double runOnce(const Way& way, const std::string& root, int files, const std::vector<char>& content,
               int run) {
  const std::string dir = root + "/run" + std::to_string(run);
  std::filesystem::create_directories(dir);
  syncFolder(root);
  {
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::syncfs(fd) != 0) die("syncfs " + root);
    ::close(fd);
  }
  const double t0 = nowMs();
  if (way.writers == 1) {
    writeFiles(way, dir, content, 0, files, 1);
  } else {
    std::vector<std::thread> threads;
    for (int w = 0; w < way.writers; ++w) {
      threads.emplace_back([&, w] { writeFiles(way, dir, content, w, files, way.writers); });
    }
    for (auto& t : threads) t.join();
  }
  if (way.folderAtEnd) syncFolder(dir);
  if (way.syncfsAtEnd) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || ::syncfs(fd) != 0) die("syncfs " + dir);
    ::close(fd);
  }
  const double ms = nowMs() - t0;
  size_t seen = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.file_size() != content.size()) die("short file " + e.path().string());
    ++seen;
  }
  if (seen != static_cast<size_t>(files)) die("missing files in " + dir);
  std::filesystem::remove_all(dir);
  return ms;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DIR [ROUNDS] [FILES] [SIZE]\n", argv[0]);
    return 2;
  }
  const std::string root =
      std::string(argv[1]) + "/lumodesk-durability-" + std::to_string(getpid());
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const int files = argc > 3 ? std::atoi(argv[3]) : 1000;
  const size_t size = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 65536;
  std::filesystem::create_directories(root);
  std::vector<char> content(size);
  for (size_t i = 0; i < size; ++i) content[i] = static_cast<char>(i * 131 + 7);

  constexpr size_t kCount = std::size(kWays);
  std::vector<std::vector<double>> times(kCount);
  int run = 0;
  for (size_t w = 0; w < kCount; ++w) runOnce(kWays[w], root, files, content, run++);  // warm-up
  for (int r = 0; r < rounds; ++r) {
    for (size_t k = 0; k < kCount; ++k) {
      const size_t w = r % 2 == 0 ? k : kCount - 1 - k;
      times[w].push_back(runOnce(kWays[w], root, files, content, run++));
    }
  }
  std::filesystem::remove_all(root);

  std::printf("%d x %zu bytes per run, %d rounds alternating; median (min-max) ms\n", files, size,
              rounds);
  const double cache = median(times[0]);
  const double fsyncOnly = median(times[1]);
  for (size_t w = 0; w < kCount; ++w) {
    const auto [lo, hi] = std::minmax_element(times[w].begin(), times[w].end());
    const double m = median(times[w]);
    std::printf("  %-42s %9.1f (%.1f-%.1f)  x%.2f of page cache  x%.2f of fsync file\n",
                kWays[w].name, m, *lo, *hi, m / cache, m / fsyncOnly);
  }
  return 0;
}
