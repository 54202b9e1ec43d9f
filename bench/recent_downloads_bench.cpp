// Two jobs for bench/recent_downloads.sh:
//   recent_downloads_bench make HOME [FILES]   builds HOME/Downloads with FILES files (default
//       20000) over three folder levels, with distinct modification times, plus files one level
//       deeper than the listing reaches;
//   recent_downloads_bench list HOME [RUNS]    times GetRecentDownloadsWithStatus and the JSON of
//       its answer in this process, and prints the median in milliseconds.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/dirs.h"
#include "core/json.h"
#include "files/service.h"

namespace {

int makeTree(const std::string& home, int files) {
  const std::string dl = home + "/Downloads";
  // A quarter directly in Downloads, the rest spread over 40 folders with 8 subfolders each.
  std::vector<std::string> dirs = {dl};
  for (int a = 0; a < 40; ++a) {
    std::string d = dl + "/folder" + std::to_string(a);
    dirs.push_back(d);
    for (int b = 0; b < 8; ++b) dirs.push_back(d + "/sub" + std::to_string(b));
  }
  for (const auto& d : dirs) {
    if (!lumodesk::MakeDirAll(d, 0755)) return 1;
  }
  const int64_t base = 1'700'000'000;
  for (int i = 0; i < files; ++i) {
    const std::string& d = i % 4 == 0 ? dirs[0] : dirs[1 + (i * 7919) % (dirs.size() - 1)];
    std::string p = d + "/file" + std::to_string(i) + (i % 3 ? ".jpg" : ".pdf");
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return 1;
    close(fd);
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = base + (i * 104729LL) % 10'000'000;
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    utimensat(AT_FDCWD, p.c_str(), ts, 0);
  }
  // Too deep to be listed, but a walk still has to skip them.
  for (int a = 0; a < 40; ++a) {
    std::string d = dl + "/folder" + std::to_string(a) + "/sub0/deeper";
    lumodesk::MakeDirAll(d, 0755);
    for (int i = 0; i < 10; ++i)
      close(open((d + "/x" + std::to_string(i)).c_str(), O_CREAT | O_WRONLY, 0644));
  }
  return 0;
}

int list(const std::string& home, int runs) {
  lumodesk::files::Service svc(home);
  std::vector<double> ms;
  size_t items = 0;
  for (int r = 0; r < runs; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    auto res = svc.GetRecentDownloadsWithStatus(false);
    if (!res) {
      std::fprintf(stderr, "%s\n", res.error().message.c_str());
      return 1;
    }
    std::string body = lumodesk::model::EncodeListingJson(*res);
    auto t1 = std::chrono::steady_clock::now();
    items = res->items.size();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%.2f ms median over %d runs, %zu items\n", ms[ms.size() / 2], runs, items);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "make") == 0)
    return makeTree(argv[2], argc > 3 ? std::atoi(argv[3]) : 20000);
  if (argc >= 3 && std::strcmp(argv[1], "list") == 0)
    return list(argv[2], argc > 3 ? std::max(1, std::atoi(argv[3])) : 20);
  std::fprintf(stderr, "usage: %s make HOME [FILES] | list HOME [RUNS]\n", argv[0]);
  return 2;
}
