// The Manager's Web Drop list operations: the list lives in the peer server, which serves it.
#include "sync/manager/manager.h"

namespace lumodesk::sync {

void Manager::ShareFileViaWebDrop(std::string_view path) {
  server_->AddSharedFile(path);
  notify();
}

void Manager::RemoveSharedFile(std::string_view path) {
  server_->RemoveSharedFile(path);
  notify();
}

void Manager::ClearSharedFiles() {
  server_->ClearSharedFiles();
  notify();
}

}  // namespace lumodesk::sync
