// Makes the preview of every file named on the command line through one Service, as the UI's
// requests would, and reports how many bytes of data URLs came out. With -j N, N threads share
// the files the way concurrent /api/thumb requests share the service; -j 1 (the default) makes
// them one after another. bench/thumbs.sh times this process against vipsthumbnail.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "files/service.h"

int main(int argc, char** argv) {
  int jobs = 1;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "-j") == 0) {
    jobs = std::max(1, std::atoi(argv[2]));
    first = 3;
  }
  std::vector<std::string> files(argv + first, argv + argc);
  lumodesk::files::Service svc("/nonexistent");
  std::atomic<size_t> next{0}, total{0}, failed{0};
  auto work = [&] {
    for (size_t i = next++; i < files.size(); i = next++) {
      std::string url = svc.GetThumbnailDataURL(files[i]);
      if (url.empty()) {
        std::fprintf(stderr, "no preview for %s\n", files[i].c_str());
        ++failed;
      }
      total += url.size();
    }
  };
  std::vector<std::thread> threads;
  for (int t = 1; t < jobs; ++t) threads.emplace_back(work);
  work();
  for (auto& t : threads) t.join();
  if (failed > 0) return 1;
  std::printf("%zu previews, %zu bytes of data URLs\n", files.size(), total.load());
  return 0;
}
