#include "sync/net/env.h"

#include <mutex>

#include "core/clock.h"
#include "sync/net/lan_interfaces.h"

namespace lumodesk::sync {

struct Env::Shared {
  Parts parts;
  HostResolver resolve;  // parts.resolve, or the system's
  std::mutex mu;
  std::shared_ptr<const LanView> view;  // guarded by mu
};

Env::Env() : Env(Parts{}) {}

Env::Env(Parts parts) : shared_(std::make_shared<Shared>()) {
  shared_->resolve = parts.resolve ? parts.resolve : HostResolver(ResolveWithSystem);
  shared_->parts = std::move(parts);
}

const Env::Parts& Env::parts() const { return shared_->parts; }

std::vector<InterfaceSnapshot> Env::Interfaces() const {
  return shared_->parts.interfaces ? shared_->parts.interfaces() : EnumerateInterfaces();
}

std::shared_ptr<const LanView> Env::View() const {
  const auto now = MonotonicNow();
  {
    std::lock_guard lock(shared_->mu);
    const auto& view = shared_->view;
    // A clock that went back (a test's) counts as stale too.
    if (view && now >= view->taken && now - view->taken < kInterfaceViewMaxAge) return view;
  }
  return FreshView();
}

std::shared_ptr<const LanView> Env::FreshView() const {
  // Enumerated without the lock: two threads that both find the view stale both pay for a
  // snapshot, but neither waits on the other's kernel round trip.
  auto view = std::make_shared<LanView>();
  view->system = Interfaces();
  view->own = GetAllLocalIPAddresses(view->system);
  view->primary = GetLocalIPAddress(view->system);
  view->taken = MonotonicNow();
  std::lock_guard lock(shared_->mu);
  if (!shared_->view || shared_->view->taken <= view->taken) shared_->view = view;
  return view;
}

const HostResolver& Env::Resolver() const { return shared_->resolve; }

MonotonicClock::time_point Env::MonotonicNow() const {
  return shared_->parts.monotonicNow ? shared_->parts.monotonicNow() : MonotonicClock::now();
}

int64_t Env::WallNowMs() const {
  return shared_->parts.wallNowMs ? shared_->parts.wallNowMs() : NowMs();
}

}  // namespace lumodesk::sync
