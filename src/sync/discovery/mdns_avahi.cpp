#include "sync/discovery/mdns_avahi.h"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <avahi-common/timeval.h>

#include "core/text.h"
#include "sync/discovery/limits.h"

namespace lumodesk::sync {

namespace {

const std::string kServiceType(kMdnsServiceType);
// The domain as Avahi writes it; "local." names the same domain.
constexpr const char* kAvahiDomain = "local";

// The TXT strings of a resolved entry in record order, at most kMdnsMaxTxtStrings of them. Unlike
// the lists Avahi builds for sending (newest first), the list a resolver delivers through the
// daemon is already in record order: the first string of the record comes first.
std::vector<std::string> txtStrings(AvahiStringList* list) {
  std::vector<std::string> strings;
  for (AvahiStringList* l = list; l && strings.size() < kMdnsMaxTxtStrings;
       l = avahi_string_list_get_next(l)) {
    strings.emplace_back(reinterpret_cast<const char*>(avahi_string_list_get_text(l)),
                         avahi_string_list_get_size(l));
  }
  return strings;
}

// A string list that goes out in the order given. Avahi keeps a list newest first and writes it
// to the wire oldest first, so the strings are added in order.
AvahiStringList* txtList(const std::vector<std::string>& strings) {
  AvahiStringList* list = nullptr;
  for (const auto& s : strings) {
    list =
        avahi_string_list_add_arbitrary(list, reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  return list;
}

}  // namespace

bool MdnsPassQueue::TryPush(MdnsEntry entry) {
  {
    std::lock_guard lock(mu_);
    if (closed_) {
      ++droppedClosed_;
      return false;
    }
    if (!entries_.TryPush(std::move(entry))) return false;
  }
  cv_.notify_one();
  return true;
}

std::optional<MdnsEntry> MdnsPassQueue::Pop() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return closed_ || !entries_.Empty(); });
  return entries_.Pop();
}

void MdnsPassQueue::Close(bool discard) {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    if (discard) entries_.TakeAll();
  }
  cv_.notify_all();
}

uint64_t MdnsPassQueue::Dropped() const {
  std::lock_guard lock(mu_);
  return entries_.Dropped() + droppedClosed_;
}

struct AvahiCallbacks {
  static void onClient(AvahiClient* client, AvahiClientState state, void* data) {
    auto* self = static_cast<AvahiSession*>(data);
    switch (state) {
      case AVAHI_CLIENT_S_RUNNING:
        // Also after the daemon came (back): its earlier objects are gone with it.
        self->registerService(client);
        // A pass that lost its browser with the old daemon goes on with the new one.
        if (self->queue_ && !self->browser_) self->startBrowser(client);
        break;
      case AVAHI_CLIENT_S_COLLISION:
      case AVAHI_CLIENT_S_REGISTERING:
        // The daemon is renaming its host; our records go out again once it runs.
        if (self->group_) avahi_entry_group_reset(self->group_);
        self->setRegistered(false);
        break;
      case AVAHI_CLIENT_CONNECTING:
        self->dropGroup();
        break;
      case AVAHI_CLIENT_FAILURE:
        self->dropGroup();
        // The daemon went away (it stopped or restarted): a client cannot wait for it once it
        // has lost it, so a new one does, made outside this callback. Other failures (the bus
        // is gone) wait for the next pass.
        if (avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) self->scheduleReconnect();
        break;
    }
  }

  static void onGroup(AvahiEntryGroup* group, AvahiEntryGroupState state, void* data) {
    auto* self = static_cast<AvahiSession*>(data);
    switch (state) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED:
        self->setRegistered(true);
        break;
      case AVAHI_ENTRY_GROUP_COLLISION:
        // Another device answers for our name: take the alternative Avahi suggests.
        self->setRegistered(false);
        avahi_entry_group_reset(group);
        if (self->takeAlternativeName()) self->registerService(avahi_entry_group_get_client(group));
        break;
      case AVAHI_ENTRY_GROUP_FAILURE:
        self->setRegistered(false);
        break;
      default:
        break;
    }
  }

  static void onReconnect(AvahiTimeout* timeout, void* data) {
    auto* self = static_cast<AvahiSession*>(data);
    avahi_threaded_poll_get(self->poll_)->timeout_free(timeout);
    self->reconnect_ = nullptr;
    self->stopBrowsing();
    self->dropGroup();
    if (self->client_) avahi_client_free(self->client_);
    self->client_ = nullptr;
    self->connect();
  }

  static void onBrowse(AvahiServiceBrowser* browser, AvahiIfIndex iface, AvahiProtocol protocol,
                       AvahiBrowserEvent event, const char* name, const char* type,
                       const char* domain, AvahiLookupResultFlags, void* data) {
    auto* self = static_cast<AvahiSession*>(data);
    if (event != AVAHI_BROWSER_NEW || browser != self->browser_ || !name) return;
    if (EqualsIgnoreCase(name, self->registration_.instance)) return;  // ourselves
    if (self->resolvers_.size() >= kMdnsResolvesInFlight ||
        self->resolvesThisPass_ >= kMdnsResolvesPerPass) {
      std::lock_guard lock(self->infoMu_);
      ++self->stats_.resolvesSkipped;
      return;
    }
    // Only IPv4 addresses are used for peers.
    AvahiServiceResolver* resolver = avahi_service_resolver_new(
        avahi_service_browser_get_client(browser), iface, protocol, name, type, domain,
        AVAHI_PROTO_INET, static_cast<AvahiLookupFlags>(0), &AvahiCallbacks::onResolve, self);
    if (!resolver) return;
    self->resolvers_.insert(resolver);
    ++self->resolvesThisPass_;
  }

  static void onResolve(AvahiServiceResolver* resolver, AvahiIfIndex, AvahiProtocol,
                        AvahiResolverEvent event, const char* name, const char*, const char*,
                        const char*, const AvahiAddress* address, uint16_t port,
                        AvahiStringList* txt, AvahiLookupResultFlags, void* data) {
    auto* self = static_cast<AvahiSession*>(data);
    if (self->resolvers_.erase(resolver) == 0) return;  // not this pass's; EndPass frees it
    if (event == AVAHI_RESOLVER_FOUND && self->queue_ && name) {
      MdnsEntry entry;
      entry.instance = name;
      entry.port = port;
      entry.txt = txtStrings(txt);
      if (address && address->proto == AVAHI_PROTO_INET) {
        char text[AVAHI_ADDRESS_STR_MAX] = {};
        avahi_address_snprint(text, sizeof text, address);
        entry.ipv4s.emplace_back(text);
      }
      self->queue_->TryPush(std::move(entry));
    }
    avahi_service_resolver_free(resolver);
  }
};

AvahiSession::AvahiSession(MdnsRegistration registration)
    : registration_(std::move(registration)), instanceName_(registration_.instance) {}

std::unique_ptr<AvahiSession> AvahiSession::Open(MdnsRegistration registration) {
  std::unique_ptr<AvahiSession> session(new AvahiSession(std::move(registration)));
  session->poll_ = avahi_threaded_poll_new();
  if (!session->poll_) return nullptr;
  // Before the responder thread runs, this thread is the only one using the poll.
  session->connect();
  if (avahi_threaded_poll_start(session->poll_) < 0) return nullptr;
  return session;
}

AvahiSession::~AvahiSession() {
  if (!poll_) return;
  avahi_threaded_poll_stop(poll_);
  // The responder thread has ended: nothing else touches these now.
  if (reconnect_) avahi_threaded_poll_get(poll_)->timeout_free(reconnect_);
  stopBrowsing();
  // Freeing the group withdraws the instance: the daemon sends its goodbye.
  dropGroup();
  if (client_) avahi_client_free(client_);
  client_ = nullptr;
  avahi_threaded_poll_free(poll_);
}

void AvahiSession::connect() {
  int error = 0;
  {
    // D-Bus sets up its process-wide state on a first connection; two sessions connecting at
    // once from different threads (as several instances in one process do) would race on it.
    static std::mutex connectMu;
    std::lock_guard connecting(connectMu);
    // NO_FAIL: without a daemon the client waits for one instead of failing; without a bus it
    // still fails, and BeginPass tries again.
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL,
                               &AvahiCallbacks::onClient, this, &error);
  }
  std::lock_guard lock(infoMu_);
  if (client_) ++stats_.connects;
}

void AvahiSession::registerService(AvahiClient* client) {
  if (!group_) group_ = avahi_entry_group_new(client, &AvahiCallbacks::onGroup, this);
  if (!group_) return;
  if (!avahi_entry_group_is_empty(group_)) return;  // registered already
  for (;;) {
    AvahiStringList* txt = txtList(registration_.txt);
    int r = avahi_entry_group_add_service_strlst(
        group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0),
        registration_.instance.c_str(), kServiceType.c_str(), kAvahiDomain, nullptr,
        static_cast<uint16_t>(registration_.port), txt);
    avahi_string_list_free(txt);
    if (r == AVAHI_ERR_COLLISION && takeAlternativeName()) {
      avahi_entry_group_reset(group_);
      continue;
    }
    // Any other refusal leaves this device invisible by mDNS, silently, until the next start.
    if (r >= 0) r = avahi_entry_group_commit(group_);
    if (r < 0) {
      avahi_entry_group_reset(group_);
      return;
    }
    std::lock_guard lock(infoMu_);
    ++stats_.registrations;
    return;
  }
}

void AvahiSession::scheduleReconnect() {
  if (reconnect_) return;
  // After a pause, so that a daemon that drops every client at once costs one connection per
  // pause, not a loop.
  timeval at{};
  avahi_elapse_time(&at, static_cast<unsigned>(kMdnsReconnectDelay.count()), 0);
  const AvahiPoll* api = avahi_threaded_poll_get(poll_);
  reconnect_ = api->timeout_new(api, &at, &AvahiCallbacks::onReconnect, this);
}

void AvahiSession::startBrowser(AvahiClient* client) {
  browser_ = avahi_service_browser_new(
      client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, kServiceType.c_str(), kAvahiDomain,
      static_cast<AvahiLookupFlags>(0), &AvahiCallbacks::onBrowse, this);
}

void AvahiSession::stopBrowsing() {
  if (browser_) avahi_service_browser_free(browser_);
  browser_ = nullptr;
  for (AvahiServiceResolver* resolver : resolvers_) avahi_service_resolver_free(resolver);
  resolvers_.clear();
}

bool AvahiSession::takeAlternativeName() {
  {
    std::lock_guard lock(infoMu_);
    if (stats_.collisions >= static_cast<uint64_t>(kMdnsMaxNameCollisions)) return false;
    ++stats_.collisions;
  }
  char* alternative = avahi_alternative_service_name(registration_.instance.c_str());
  if (!alternative) return false;
  registration_.instance = alternative;
  avahi_free(alternative);
  std::lock_guard lock(infoMu_);
  instanceName_ = registration_.instance;
  return true;
}

void AvahiSession::dropGroup() {
  if (group_) avahi_entry_group_free(group_);
  group_ = nullptr;
  setRegistered(false);
}

void AvahiSession::setRegistered(bool registered) {
  std::lock_guard lock(infoMu_);
  registered_ = registered;
}

bool AvahiSession::BeginPass(MdnsPassQueue* queue) {
  avahi_threaded_poll_lock(poll_);
  if (client_ && avahi_client_get_state(client_) == AVAHI_CLIENT_FAILURE && !reconnect_) {
    // The bus connection is gone; a new client also registers again once the daemon runs.
    dropGroup();
    avahi_client_free(client_);
    client_ = nullptr;
  }
  queue_ = queue;
  resolvesThisPass_ = 0;
  if (!client_ && !reconnect_) connect();  // a running daemon starts the browser from there
  if (client_ && !browser_) startBrowser(client_);
  const bool browsing = browser_ != nullptr;
  if (!browsing) queue_ = nullptr;
  avahi_threaded_poll_unlock(poll_);
  return browsing;
}

void AvahiSession::EndPass() {
  avahi_threaded_poll_lock(poll_);
  stopBrowsing();
  queue_ = nullptr;
  avahi_threaded_poll_unlock(poll_);
}

std::string AvahiSession::InstanceName() const {
  std::lock_guard lock(infoMu_);
  return instanceName_;
}

bool AvahiSession::Registered() const {
  std::lock_guard lock(infoMu_);
  return registered_;
}

MdnsSessionStats AvahiSession::Stats() const {
  std::lock_guard lock(infoMu_);
  return stats_;
}

}  // namespace lumodesk::sync
