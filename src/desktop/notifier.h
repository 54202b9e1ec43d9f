// Desktop notifications through the session's freedesktop notification service: a transfer
// request with Accept and Decline, and a received file whose default action reveals it.
//
// Best effort by design. Without a session bus (no DBUS_SESSION_BUS_ADDRESS and no socket at
// $XDG_RUNTIME_DIR/bus) nothing is started and nothing is logged; with a bus but no service the
// first failure is logged once and later ones silently. Notifications never hold up the caller:
// every call posts its work to the notifier's own thread and returns.
//
// Threads: the public calls are safe from any thread. The notifier's thread runs a GLib main
// loop, started by the first call that has something to show and ended by Stop; every GLib and
// libnotify call happens on it, and the actions run on it too, so they must not wait long.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace lumodesk::desktop {

// What a click in a notification does; every member may be empty.
struct NotifierActions {
  std::function<void(const std::string& requestId)> accept;
  std::function<void(const std::string& requestId)> decline;
  std::function<void(const std::string& path)> reveal;
};

struct RequestNotice {
  std::string id;  // the request ID the actions are given
  std::string senderName;
  std::string fileName;
  std::string formattedSize;
  std::string pin;
};

struct ReceivedNotice {
  std::string fileName;
  std::string senderName;
  std::string path;  // what the default action reveals
};

// "<sender> wants to send <file> (<size>) — PIN <pin>".
std::string RequestText(const RequestNotice& notice);
// "Received <file> from <sender>".
std::string ReceivedText(const ReceivedNotice& notice);

// Whether a session bus can be reached without starting one, from the values of
// DBUS_SESSION_BUS_ADDRESS and XDG_RUNTIME_DIR (null when unset). GLib would otherwise try to
// launch a bus of its own.
bool SessionBusConfigured(const char* busAddress, const char* runtimeDir);

class Notifier {
 public:
  // appName and iconName go with every notification. Starts nothing.
  Notifier(std::string appName, std::string iconName, NotifierActions actions);
  // Stop.
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  // Shows the request, in place of the one shown before: like the app's own dialog, one request
  // at a time.
  void ShowRequest(RequestNotice notice);
  // Closes the request's notification when it is the one shown; another ID changes nothing.
  void EndRequest(const std::string& requestId);
  void ShowReceived(ReceivedNotice notice);
  // Closes the request shown, ends the loop and joins its thread. Later calls show nothing.
  void Stop();

 private:
  struct Loop;
  std::unique_ptr<Loop> loop_;
};

}  // namespace lumodesk::desktop
