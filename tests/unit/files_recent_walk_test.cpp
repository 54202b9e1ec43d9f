#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/fd.h"
#include "files/recent_walk.h"
#include "files/service.h"
#include "files_fixture.h"

namespace lumodesk::files {
namespace {

using testing::TempHome;

class RecentWalk : public TempHome {
 protected:
  // The walk below home/Downloads, newest first, each entry as "rel size mtime d|f"; a line
  // "bad name" when an entry's name is not the last element of its relative path.
  std::vector<std::string> Walk(unsigned workers, bool includeHidden = false,
                                std::function<void(std::string_view)> afterRead = {}) {
    UniqueFd fd(open(Path("Downloads").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_TRUE(fd.valid());
    std::vector<DirEntry> top;
    EXPECT_EQ(ReadDirEntries(fd.get(), top), 0);
    RecentWalkOptions options;
    options.includeHidden = includeHidden;
    options.workers = workers;
    options.afterRead = std::move(afterRead);
    std::vector<RecentEntry> found = WalkRecentDownloads(fd.get(), std::move(top), options);
    std::sort(found.begin(), found.end(), NewerFirst);
    std::vector<std::string> out;
    for (const RecentEntry& e : found) {
      const std::string name = e.relPath.substr(e.nameOffset);
      if (name != std::filesystem::path(e.relPath).filename().string()) {
        out.push_back("bad name " + e.relPath);
      }
      out.push_back(e.relPath + " " + std::to_string(e.size) + " " + std::to_string(e.mtimeMs) +
                    (e.isDir ? " d" : " f"));
    }
    return out;
  }

  static std::vector<std::string> Rels(const std::vector<std::string>& lines) {
    std::vector<std::string> rels;
    for (const auto& l : lines) rels.push_back(l.substr(0, l.find(' ')));
    std::sort(rels.begin(), rels.end());
    return rels;
  }
};

// Folders far larger than one thread's share of work, nested and side by side, with every kind
// of entry the rules tell apart: whatever the number of threads, each entry comes out once,
// with its own size, time and kind.
TEST_F(RecentWalk, EveryEntryOnceWhateverTheThreadCount) {
  std::set<std::string> expected;
  for (int i = 0; i < 700; ++i) {
    const std::string rel = (i % 2 ? "big/n" : "n") + std::to_string(i);
    Write("Downloads/" + rel, std::string(static_cast<size_t>(i % 7), 'x'),
          1'000'000 + int64_t{i} * 1000);
    expected.insert(rel);
  }
  for (int i = 0; i < 300; ++i) {
    const std::string rel = "big/deep" + std::to_string(i % 3) + "/m" + std::to_string(i);
    Write("Downloads/" + rel, "y", 5'000'000 + int64_t{i});
    expected.insert(rel);
  }
  Write("Downloads/big/deep0/too/deep.txt");
  Write("Downloads/.hidden/inside.txt");
  Write("Downloads/big/node_modules/x.txt");
  Write("Downloads/setup.exe");
  Write("Outside/o.txt");
  ASSERT_EQ(symlink(Path("Outside").c_str(), Path("Downloads/big/linkdir").c_str()), 0);
  ASSERT_EQ(symlink("/nonexistent", Path("Downloads/dangling").c_str()), 0);
  SetTime(Path("Downloads/dangling"), 6'000'000);
  Dir("Downloads/big", 900'000);
  Dir("Downloads/empty", 800'000);
  expected.insert({"big", "empty", "dangling"});

  const std::vector<std::string> one = Walk(1);
  EXPECT_EQ(Rels(one), std::vector<std::string>(expected.begin(), expected.end()));
  EXPECT_EQ(one.front(), "dangling 12 6000000 f");
  EXPECT_EQ(one[1], "big/deep2/m299 1 5000299 f");
  EXPECT_EQ(one.back(), "empty 0 800000 d");
  for (unsigned workers : {2u, 3u, 4u, 64u}) {
    EXPECT_EQ(Walk(workers), one) << workers << " threads";
  }
  // With hidden entries: the hidden folders are entered, the linked one still is not.
  std::vector<std::string> all = Rels(Walk(4, true));
  for (const char* rel : {".hidden", ".hidden/inside.txt", "big/node_modules/x.txt", "setup.exe"}) {
    EXPECT_TRUE(std::binary_search(all.begin(), all.end(), rel)) << rel;
  }
  EXPECT_EQ(all.size(), expected.size() + 4);
}

// The file system changes between reading a folder's entries and looking at them: what is gone
// by then is left out, and nothing else is lost.
TEST_F(RecentWalk, EntriesThatVanishMidWalkAreLeftOut) {
  struct Case {
    const char* readFolder;  // after this folder's entries are read ...
    const char* remove;      // ... this goes
    std::vector<std::string> gone;
  };
  const Case cases[] = {
      {"", "gone", {"gone", "gone/f.txt", "gone/sub/g.txt"}},
      {"", "top.txt", {"top.txt"}},
      {"a", "a/b", {"a/b/c.txt"}},
      {"a/b", "a/b/c.txt", {"a/b/c.txt"}},
  };
  for (unsigned workers : {1u, 4u}) {
    for (const Case& c : cases) {
      std::filesystem::remove_all(Path("Downloads"));
      const std::set<std::string> tree = {"top.txt", "gone/f.txt", "gone/sub/g.txt", "a/one.txt",
                                          "a/b/c.txt"};
      for (const auto& rel : tree) Write("Downloads/" + rel);
      std::set<std::string> want = {"top.txt", "gone",      "gone/f.txt", "gone/sub/g.txt",
                                    "a",       "a/one.txt", "a/b/c.txt"};
      for (const auto& g : c.gone) want.erase(g);

      const std::string victim = Path("Downloads/") + c.remove;
      auto got = Rels(Walk(workers, false, [&](std::string_view rel) {
        if (rel == c.readFolder) std::filesystem::remove_all(victim);
      }));
      EXPECT_EQ(got, std::vector<std::string>(want.begin(), want.end()))
          << c.remove << " removed after reading \"" << c.readFolder << "\", " << workers
          << " threads";
    }
  }
}

// A folder that may be listed but not searched: its names can be read, none of their statuses.
TEST_F(RecentWalk, EntriesWhoseStatusCannotBeReadAreLeftOut) {
  if (!testing::Env().realRoot) GTEST_SKIP() << testing::kNeedsRoot;
  Write("Downloads/ok.txt", "x", 2'000'000);
  Write("Downloads/listonly/a.txt");
  Write("Downloads/listonly/sub/b.txt");
  Dir("Downloads/listonly", 1'000'000);
  ASSERT_EQ(chmod(Path("Downloads/listonly").c_str(), 0444), 0);
  for (unsigned workers : {1u, 4u}) {
    std::string got = testing::RunInChild([&] {
      if (!testing::DropToNobody()) return std::string("cannot drop privileges");
      std::string lines;
      for (const auto& l : Walk(workers)) lines += l + ";";
      return lines;
    });
    EXPECT_EQ(got, "ok.txt 1 2000000 f;listonly 0 1000000 d;") << workers << " threads";
  }
}

// What goes wrong inside one thread's share (here the test's own hook throwing, as running out
// of memory would) reaches the caller once every thread has stopped, instead of ending the
// process or leaving the others waiting for it.
TEST_F(RecentWalk, AFailureInsideTheWalkReachesTheCaller) {
  for (int i = 0; i < 600; ++i) Write("Downloads/a/f" + std::to_string(i));
  Write("Downloads/b/g.txt");
  for (const char* where : {"", "a"}) {
    for (unsigned workers : {1u, 4u}) {
      EXPECT_THROW(Walk(workers, false,
                        [&](std::string_view rel) {
                          if (rel == where) throw std::runtime_error("no memory");
                        }),
                   std::runtime_error)
          << "\"" << where << "\", " << workers << " threads";
    }
  }
}

// Where no thread can be started (a process limit), the listing is made by the calling thread
// alone, and is the same.
TEST_F(RecentWalk, WithoutThreadsTheSameListing) {
  if (!testing::Env().realRoot) GTEST_SKIP() << testing::kNeedsRoot;
  for (int i = 0; i < 700; ++i) {
    Write("Downloads/" + std::string(i % 2 ? "a/" : "") + "f" + std::to_string(i), "x",
          1'000'000 + int64_t{i % 300} * 1000);
  }
  auto listing = [&] {
    std::string out;
    for (const auto& l : Walk(4)) out += l + ";";
    auto res = Service(home_).GetRecentDownloadsWithStatus(false);
    if (!res) return "error: " + res.error().message;
    for (const auto& item : res->items) out += item.path + " " + item.timeBucket + ";";
    return out;
  };
  const std::string threaded = testing::RunInChild(
      [&] { return testing::DropToNobody() ? listing() : std::string("cannot drop privileges"); });
  const std::string alone = testing::RunInChild([&] {
    if (!testing::DropToNobody()) return std::string("cannot drop privileges");
    const rlimit one{1, 1};
    if (setrlimit(RLIMIT_NPROC, &one) != 0) return std::string("cannot limit");
    std::thread t;
    try {
      t = std::thread([] {});
      t.join();
      return std::string("threads could still be started");
    } catch (const std::system_error&) {
    }
    return listing();
  });
  EXPECT_GT(threaded.size(), 700u * 10);
  // Whole listings are long: on a difference, the start of the single-threaded one says why.
  EXPECT_TRUE(alone == threaded) << alone.substr(0, 200);
}

}  // namespace
}  // namespace lumodesk::files
