#include "sync/discovery/mdns.h"

#include <condition_variable>

#include "sync/discovery/mdns_avahi.h"
#include "sync/discovery/mdns_entry.h"
#include "sync/net/lan_address.h"

namespace lumodesk::sync {
namespace {

// Waits for d or until stop fires.
void sleepFor(std::stop_token stop, std::chrono::milliseconds d) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  cv.wait_for(lock, stop, d, [] { return false; });
}

}  // namespace

MDNSDiscovery::MDNSDiscovery(MDNSDiscoveryConfig config)
    : cfg_(std::move(config)), deviceName_(cfg_.deviceName) {}

MDNSDiscovery::~MDNSDiscovery() { Stop(); }

void MDNSDiscovery::Start() {
  std::lock_guard lock(mu_);
  startLocked();
}

void MDNSDiscovery::startLocked() {
  if (running_) return;
  running_ = true;
  MdnsIdentity self{deviceName_, cfg_.platform, cfg_.tcpPort, cfg_.deviceUUID,
                    cfg_.deviceFingerprint};
  MdnsRegistration registration;
  registration.instance = MdnsInstanceName(cfg_.platform, deviceName_);
  registration.port = cfg_.tcpPort;
  registration.txt = BuildMdnsTxt(self, cfg_.env.View()->primary);
  session_ = AvahiSession::Open(std::move(registration));
  if (!session_) return;  // no responder thread: mDNS stays absent for this run
  browser_ = std::jthread(
      [this, session = session_.get()](std::stop_token stop) { browseLoop(stop, *session); });
}

void MDNSDiscovery::Stop() {
  std::lock_guard lock(mu_);
  stopLocked();
}

void MDNSDiscovery::stopLocked() {
  if (!running_) return;
  running_ = false;
  if (browser_.joinable()) {
    browser_.request_stop();
    browser_.join();
  }
  session_.reset();
}

bool MDNSDiscovery::IsRunning() const {
  std::lock_guard lock(mu_);
  return running_;
}

void MDNSDiscovery::UpdateDeviceName(std::string name) {
  // The restart holds the lock throughout: a Stop on another thread comes wholly before it (and
  // nothing is restarted) or wholly after (and stops the renamed instance). Never a browse left
  // running after discovery was switched off.
  std::lock_guard lock(mu_);
  deviceName_ = std::move(name);
  if (!running_) return;
  stopLocked();
  startLocked();
}

std::string MDNSDiscovery::InstanceName() const {
  std::lock_guard lock(mu_);
  return session_ ? session_->InstanceName() : std::string();
}

bool MDNSDiscovery::Registered() const {
  std::lock_guard lock(mu_);
  return session_ && session_->Registered();
}

void MDNSDiscovery::browseLoop(std::stop_token stop, AvahiSession& session) {
  while (!stop.stop_requested()) {
    MdnsPassQueue queue;
    if (!session.BeginPass(&queue)) {
      sleepFor(stop, cfg_.retryDelay);
      continue;
    }
    std::thread consumer([&] {
      while (auto entry = queue.Pop()) handleEntry(*entry, session.InstanceName());
    });
    sleepFor(stop, cfg_.passLength);
    session.EndPass();
    // A stopped discovery reports nothing more: the peer list has been emptied.
    queue.Close(stop.stop_requested());
    consumer.join();
    sleepFor(stop, cfg_.pause);
  }
}

void MDNSDiscovery::handleEntry(const MdnsEntry& entry, const std::string& ownInstance) const {
  std::optional<model::PeerDevice> peer = ReadMdnsEntry(
      entry, ownInstance, cfg_.deviceUUID, cfg_.env.View()->system, cfg_.env.WallNowMs());
  if (peer && cfg_.onPeerDiscovered) cfg_.onPeerDiscovered(std::move(*peer));
}

}  // namespace lumodesk::sync
