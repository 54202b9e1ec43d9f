#include "files/recent_walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/clock.h"
#include "core/fd.h"
#include "model/safety.h"

namespace lumodesk::files {
namespace {

// Entries handed out at a time: enough that the queue's lock is rare, few enough that one
// crowded folder is still shared by every thread.
constexpr size_t kEntriesPerRun = 256;
// More threads than this mostly wait on each other inside the file system.
constexpr unsigned kMaxWorkers = 4;

// A folder whose entries have been read, shared by the runs of its entries.
struct Folder {
  UniqueFd own;     // closed when the last run of the folder is done; empty for Downloads itself
  int fd;           // own's descriptor, or the caller's for Downloads
  std::string rel;  // relative to Downloads, "" for Downloads itself
  int depth;        // depth of the entries: 0 directly in Downloads
  std::vector<DirEntry> entries;
};

struct Run {
  std::shared_ptr<const Folder> folder;
  size_t begin;
  size_t end;
};

class Walk {
 public:
  explicit Walk(const RecentWalkOptions& options) : options_(options) {}

  void Add(std::shared_ptr<Folder> folder) {
    if (options_.afterRead) options_.afterRead(folder->rel);
    const size_t n = folder->entries.size();
    {
      std::lock_guard lock(mu_);
      for (size_t b = 0; b < n; b += kEntriesPerRun) {
        queue_.push_back(Run{folder, b, std::min(n, b + kEntriesPerRun)});
      }
    }
    cv_.notify_all();
  }

  // Takes runs until none is queued and none is being worked on, which is when no run can add
  // more: runs add folders only while they are being worked on.
  void Work(std::vector<RecentEntry>& out) {
    for (;;) {
      Run run;
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return !queue_.empty() || busy_ == 0; });
        if (queue_.empty()) return;
        run = std::move(queue_.front());
        queue_.pop_front();
        ++busy_;
      }
      std::exception_ptr failure;
      try {
        for (size_t i = run.begin; i < run.end; ++i) {
          visit(*run.folder, run.folder->entries[i], out);
        }
      } catch (...) {
        failure = std::current_exception();
      }
      run.folder.reset();
      bool finished;
      {
        std::lock_guard lock(mu_);
        // A failure (no memory) ends the walk for every thread; the caller rethrows it.
        if (failure) {
          if (!failure_) failure_ = failure;
          queue_.clear();
        }
        finished = --busy_ == 0 && queue_.empty();
      }
      if (finished) cv_.notify_all();
    }
  }

  // Rethrows what ended the walk early, if anything did; called after every thread is done.
  void RethrowFailure() {
    if (failure_) std::rethrow_exception(failure_);
  }

 private:
  void visit(const Folder& folder, const DirEntry& e, std::vector<RecentEntry>& out) {
    const char* name = e.name.c_str();
    unsigned char type = e.type;
    struct stat own;
    bool haveOwn = false;
    if (type == DT_UNKNOWN) {
      if (fstatat(folder.fd, name, &own, AT_SYMLINK_NOFOLLOW) != 0) return;
      haveOwn = true;
      type = S_ISDIR(own.st_mode) ? DT_DIR : S_ISLNK(own.st_mode) ? DT_LNK : DT_REG;
    }
    const bool realDir = type == DT_DIR;
    bool linkedDir = false;
    if (type == DT_LNK) {
      struct stat target;
      linkedDir = fstatat(folder.fd, name, &target, 0) == 0 && S_ISDIR(target.st_mode);
    }
    const bool isDir = realDir || linkedDir;
    if (!options_.includeHidden && model::ShouldHideFromListing(e.name, isDir)) return;
    if (isDir) {
      // Links are never followed below Downloads: they could lead anywhere, loops included.
      if (realDir && folder.depth <= 1) enter(folder, e.name);
      if (folder.depth == 0 &&
          (haveOwn || fstatat(folder.fd, name, &own, AT_SYMLINK_NOFOLLOW) == 0)) {
        out.push_back(RecentEntry{relPath(folder, e.name), 0, 0, MtimeMs(own), true});
        out.back().nameOffset = out.back().relPath.size() - e.name.size();
      }
      return;
    }
    if (haveOwn || fstatat(folder.fd, name, &own, AT_SYMLINK_NOFOLLOW) == 0) {
      out.push_back(RecentEntry{relPath(folder, e.name), 0, own.st_size, MtimeMs(own), false});
      out.back().nameOffset = out.back().relPath.size() - e.name.size();
    }
  }

  // Opens and reads a subfolder and queues its entries; one that cannot be opened adds nothing,
  // one whose reading fails part way adds what was read.
  void enter(const Folder& parent, const std::string& name) {
    UniqueFd sub(openat(parent.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!sub) return;
    auto folder = std::make_shared<Folder>();
    folder->fd = sub.get();
    folder->own = std::move(sub);
    folder->rel = relPath(parent, name);
    folder->depth = parent.depth + 1;
    ReadDirEntries(folder->fd, folder->entries);
    Add(std::move(folder));
  }

  static std::string relPath(const Folder& folder, const std::string& name) {
    if (folder.rel.empty()) return name;
    std::string rel;
    rel.reserve(folder.rel.size() + 1 + name.size());
    rel.append(folder.rel).append(1, '/').append(name);
    return rel;
  }

  const RecentWalkOptions& options_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Run> queue_;       // guarded by mu_
  unsigned busy_ = 0;           // runs being worked on; guarded by mu_
  std::exception_ptr failure_;  // the first exception of a run; guarded by mu_
};

}  // namespace

std::vector<RecentEntry> WalkRecentDownloads(int rootFd, std::vector<DirEntry> topEntries,
                                             const RecentWalkOptions& options) {
  Walk walk(options);
  auto top = std::make_shared<Folder>();
  top->fd = rootFd;
  top->depth = 0;
  top->entries = std::move(topEntries);
  walk.Add(std::move(top));

  const unsigned workers = std::clamp(options.workers, 1u, kMaxWorkers);
  std::vector<std::vector<RecentEntry>> found(workers);
  {
    std::vector<std::jthread> helpers;
    for (unsigned w = 1; w < workers; ++w) {
      try {
        helpers.emplace_back([&walk, &out = found[w]] { walk.Work(out); });
      } catch (const std::system_error&) {
        break;  // no thread to be had: the walk goes on with those it has
      }
    }
    walk.Work(found[0]);
  }  // the helpers are joined here
  walk.RethrowFailure();

  std::vector<RecentEntry> all = std::move(found[0]);
  size_t total = all.size();
  for (unsigned w = 1; w < workers; ++w) total += found[w].size();
  all.reserve(total);
  for (unsigned w = 1; w < workers; ++w) {
    std::move(found[w].begin(), found[w].end(), std::back_inserter(all));
  }
  return all;
}

bool NewerFirst(const RecentEntry& a, const RecentEntry& b) {
  if (a.mtimeMs != b.mtimeMs) return a.mtimeMs > b.mtimeMs;
  return a.relPath < b.relPath;
}

unsigned RecentWalkWorkers() {
  return std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWorkers);
}

}  // namespace lumodesk::files
