// The Web Drop list: files this device offers to browsers on the LAN. Paths are kept as given,
// in the order first added, each once; they are not checked when added and not saved. A path
// whose file later disappears or becomes a folder stays listed but drops out of Items().
//
// Threads: every member may be called from any thread; mu_ guards the list, and Items() looks at
// the files only after releasing it.
#pragma once

#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"

namespace lumodesk::sync {

class SharedFiles {
 public:
  // Appends the path unless the same text is listed already.
  void Add(std::string_view path);
  // Removes every entry equal to the path; the others keep their order.
  void Remove(std::string_view path);
  void Clear();
  // The listed paths, in order.
  std::vector<std::string> Paths() const;
  // A FileItem for each listed path that is a file now, in list order.
  std::vector<model::FileItem> Items() const;

 private:
  mutable std::shared_mutex mu_;
  std::vector<std::string> paths_;  // guarded by mu_
};

}  // namespace lumodesk::sync
