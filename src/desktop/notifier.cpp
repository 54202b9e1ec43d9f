// The GLib side of Notifier: one main loop on a thread of its own, fed by idle sources, so that
// libnotify's D-Bus calls and the action signals all happen there and never on a caller's thread.
#include "desktop/notifier.h"

#include <gio/gio.h>
#include <libnotify/notify.h>

#include <cstdlib>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>

#include "core/log.h"

namespace lumodesk::desktop {

namespace {

// Received notifications whose default action still works; older ones stay on screen inert.
constexpr size_t kMaxLiveReceived = 8;
// Object data: the request ID of a request, the path of a received file.
constexpr const char* kTargetKey = "lumodesk-target";

std::string targetOf(NotifyNotification* note) {
  const auto* target = static_cast<const char*>(g_object_get_data(G_OBJECT(note), kTargetKey));
  return target != nullptr ? target : "";
}

}  // namespace

struct Notifier::Loop {
  Loop(std::string appName, std::string iconName, NotifierActions actions)
      : appName(std::move(appName)), iconName(std::move(iconName)), actions(std::move(actions)) {}

  const std::string appName;
  const std::string iconName;
  const NotifierActions actions;

  enum class Phase { kIdle, kRunning, kOff };
  std::mutex mu;
  Phase phase = Phase::kIdle;       // guarded by mu
  GMainContext* context = nullptr;  // set with phase kRunning, freed by Stop
  GMainLoop* mainLoop = nullptr;    // likewise
  std::thread thread;

  // Touched on the loop's thread only.
  bool ready = false;  // the bus is reached and libnotify initialised
  bool failureLogged = false;
  GDBusConnection* bus = nullptr;
  NotifyNotification* request = nullptr;
  std::deque<NotifyNotification*> received;

  using Job = std::function<void(Loop&)>;

  // Runs job on the loop's thread, starting the loop first when start is set; drops it when the
  // loop does not run (no session bus, stopped, or not started).
  void post(Job job, bool start = true) {
    std::lock_guard lock(mu);
    if (phase == Phase::kIdle && start) {
      if (!SessionBusConfigured(std::getenv("DBUS_SESSION_BUS_ADDRESS"),
                                std::getenv("XDG_RUNTIME_DIR"))) {
        phase = Phase::kOff;
        return;
      }
      context = g_main_context_new();
      mainLoop = g_main_loop_new(context, FALSE);
      thread = std::thread([this] { run(); });
      phase = Phase::kRunning;
    }
    if (phase != Phase::kRunning) return;
    attach(std::move(job));
  }

  // An idle source per job keeps the jobs in order and never runs one inline, even when posted
  // from the loop's own thread (an action that leads to EndRequest).
  void attach(Job job) {
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
          auto* entry = static_cast<std::pair<Loop*, Job>*>(data);
          entry->second(*entry->first);
          return G_SOURCE_REMOVE;
        },
        new std::pair<Loop*, Job>(this, std::move(job)),
        [](gpointer data) { delete static_cast<std::pair<Loop*, Job>*>(data); });
    g_source_attach(source, context);
    g_source_unref(source);
  }

  void stop() {
    {
      std::lock_guard lock(mu);
      const bool running = phase == Phase::kRunning;
      phase = Phase::kOff;
      if (!running) return;
      attach([](Loop& loop) { g_main_loop_quit(loop.mainLoop); });
    }
    thread.join();
    g_main_loop_unref(mainLoop);
    g_main_context_unref(context);
  }

  void run() {
    // libnotify's proxy delivers its signals to the thread-default context of the thread that
    // creates it: this one.
    g_main_context_push_thread_default(context);
    setUp();
    g_main_loop_run(mainLoop);
    tearDown();
    g_main_context_pop_thread_default(context);
  }

  void setUp() {
    GError* error = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
      logFailure(error != nullptr ? error->message : "no session bus");
      g_clear_error(&error);
      return;
    }
    // The shared connection would otherwise end the process when the bus goes away.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    if (!notify_init(appName.c_str())) {
      logFailure("libnotify could not be initialised");
      return;
    }
    ready = true;
  }

  void tearDown() {
    closeRequest();
    for (NotifyNotification* note : received) g_object_unref(note);
    received.clear();
    if (ready) notify_uninit();
    ready = false;
    if (bus != nullptr) g_object_unref(bus);
    bus = nullptr;
  }

  void logFailure(std::string_view reason) {
    if (failureLogged) return;
    failureLogged = true;
    Logf("Desktop notifications unavailable: {}", reason);
  }

  NotifyNotification* make(const std::string& summary, const std::string& target,
                           const char* category) {
    NotifyNotification* note = notify_notification_new(
        summary.c_str(), nullptr, iconName.empty() ? nullptr : iconName.c_str());
    g_object_set_data_full(G_OBJECT(note), kTargetKey, g_strdup(target.c_str()), g_free);
    notify_notification_set_category(note, category);
    // The installed desktop entry has the icon's name; servers group and style by it.
    if (!iconName.empty())
      notify_notification_set_hint_string(note, "desktop-entry", iconName.c_str());
    g_signal_connect(note, "closed", G_CALLBACK(+[](NotifyNotification* n, gpointer self) {
                       static_cast<Loop*>(self)->closed(n);
                     }),
                     this);
    return note;
  }

  // Shows note, or drops it when the service cannot be reached.
  bool show(NotifyNotification* note) {
    GError* error = nullptr;
    if (notify_notification_show(note, &error)) return true;
    logFailure(error != nullptr ? error->message : "the notification service refused");
    g_clear_error(&error);
    g_object_unref(note);
    return false;
  }

  static void onAction(NotifyNotification* note, char* action, gpointer self) {
    const Loop& loop = *static_cast<Loop*>(self);
    const std::string target = targetOf(note);
    const std::string_view name(action);
    if (name == "accept" && loop.actions.accept) loop.actions.accept(target);
    if (name == "decline" && loop.actions.decline) loop.actions.decline(target);
    if (name == "default" && loop.actions.reveal) loop.actions.reveal(target);
  }

  void showRequest(const RequestNotice& notice) {
    if (!ready) return;
    closeRequest();
    NotifyNotification* note = make(RequestText(notice), notice.id, "transfer");
    // It lasts as long as the request is held; EndRequest closes it.
    notify_notification_set_timeout(note, NOTIFY_EXPIRES_NEVER);
    notify_notification_add_action(note, "decline", "Decline", onAction, this, nullptr);
    notify_notification_add_action(note, "accept", "Accept", onAction, this, nullptr);
    if (show(note)) request = note;
  }

  void endRequest(const std::string& id) {
    if (request != nullptr && targetOf(request) == id) closeRequest();
  }

  void closeRequest() {
    if (request == nullptr) return;
    NotifyNotification* note = std::exchange(request, nullptr);
    (void)notify_notification_close(note, nullptr);  // gone already when the user dismissed it
    g_object_unref(note);
  }

  void showReceived(const ReceivedNotice& notice) {
    if (!ready) return;
    NotifyNotification* note = make(ReceivedText(notice), notice.path, "transfer.complete");
    notify_notification_add_action(note, "default", "Show in Folder", onAction, this, nullptr);
    if (!show(note)) return;
    received.push_back(note);
    if (received.size() > kMaxLiveReceived) {
      g_object_unref(received.front());
      received.pop_front();
    }
  }

  // The service closed note (expired, dismissed, or after an action): nothing of it is kept.
  void closed(NotifyNotification* note) {
    if (note == request) {
      request = nullptr;
      g_object_unref(note);
      return;
    }
    for (auto it = received.begin(); it != received.end(); ++it) {
      if (*it == note) {
        received.erase(it);
        g_object_unref(note);
        return;
      }
    }
  }
};

Notifier::Notifier(std::string appName, std::string iconName, NotifierActions actions)
    : loop_(std::make_unique<Loop>(std::move(appName), std::move(iconName), std::move(actions))) {}

Notifier::~Notifier() { Stop(); }

void Notifier::ShowRequest(RequestNotice notice) {
  loop_->post([notice = std::move(notice)](Loop& loop) { loop.showRequest(notice); });
}

void Notifier::EndRequest(const std::string& requestId) {
  // Nothing to close before anything was shown.
  loop_->post([requestId](Loop& loop) { loop.endRequest(requestId); }, false);
}

void Notifier::ShowReceived(ReceivedNotice notice) {
  loop_->post([notice = std::move(notice)](Loop& loop) { loop.showReceived(notice); });
}

void Notifier::Stop() { loop_->stop(); }

}  // namespace lumodesk::desktop
