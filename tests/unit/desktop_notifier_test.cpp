// Desktop notifications where no notification service can be reached: the bus decision, and a
// notifier whose bus is configured but absent, which must say so once and stop cleanly. What a
// working service shows and does is tested against a stand-in service in tests/e2e.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "desktop/notifier.h"
#include "test_support.h"

namespace lumodesk::desktop {
namespace {

using lumodesk::testing::TempDir;
using lumodesk::testing::WriteText;

// Binds a real Unix socket at "bus" in one folder and writes a plain file of that name in another,
// so the runtime-folder cases can tell a socket from a file. By the cases, a non-empty address
// counts whatever the folder. With no address, only a socket at "<runtimeDir>/bus" counts, and a
// null or empty folder counts as nothing.
TEST(DesktopSessionBus, ConfiguredByTheAddressOrASocketInTheRuntimeFolder) {
  TempDir withSocket, withFile, empty;
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string socketPath = withSocket / "bus";
  // sun_path has a fixed size, so a longer temporary path could not be bound; the test stops here
  // rather than bind a cut-off name.
  ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
  // No terminator is copied: addr{} zero-filled the array, and the size check above leaves at
  // least one zero byte after the path.
  socketPath.copy(addr.sun_path, socketPath.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  WriteText(withFile / "bus", "not a socket");

  const std::string socketDir = withSocket.path(), fileDir = withFile.path(),
                    emptyDir = empty.path();
  struct Case {
    const char* what;
    const char* address;
    const char* runtimeDir;
    bool configured;
  } cases[] = {
      {"an address, whatever the folder", "unix:path=/nowhere", nullptr, true},
      {"nothing set", nullptr, nullptr, false},
      {"an empty address and folder", "", "", false},
      {"a folder without a bus", nullptr, emptyDir.c_str(), false},
      {"a file where the socket would be", "", fileDir.c_str(), false},
      {"the socket of a user session", "", socketDir.c_str(), true},
  };
  // The bound fd stays open through every case and is closed only after them.
  for (const auto& c : cases) {
    EXPECT_EQ(SessionBusConfigured(c.address, c.runtimeDir), c.configured) << c.what;
  }
  ::close(fd);
}

// The address names a path inside a fresh empty folder, so the bus is configured but nothing
// answers there.
TEST(DesktopNotifier, ABusThatIsNotThereIsReportedOnceAndNothingElseHappens) {
  TempDir dir;
  // The current value is copied before setenv, because the pointer from getenv may not stay valid
  // once the variable is changed.
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string previous = saved != nullptr ? saved : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus")).c_str(), 1);
  int actions = 0;
  NotifierActions count{.accept = [&](const std::string&) { ++actions; },
                        .decline = [&](const std::string&) { ++actions; },
                        .reveal = [&](const std::string&) { ++actions; }};
  ::testing::internal::CaptureStderr();
  {
    // Each call below runs against the missing bus: ending an unknown request, showing, ending,
    // stopping, then showing after Stop. By the expectations, none of them may run an action or
    // write a second line.
    Notifier notifier("Lumodesk", "lumodesk", count);
    notifier.EndRequest("none shown");
    notifier.ShowRequest({"192.168.1.44_1", "Pixel", "a.jpg", "1.0 KB", "123456"});
    notifier.ShowReceived({"a.jpg", "Pixel", "/tmp/a.jpg"});
    notifier.EndRequest("192.168.1.44_1");
    notifier.Stop();
    notifier.ShowRequest({"192.168.1.44_2", "Pixel", "b.jpg", "1.0 KB", "123456"});
  }  // and the destructor stops again
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The environment is put back before any assertion, so a failing ASSERT below cannot leave the
  // variable pointing at the missing bus for later tests.
  if (saved != nullptr) {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", previous.c_str(), 1);
  } else {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  EXPECT_EQ(actions, 0);
  const size_t first = log.find("Desktop notifications unavailable: ");
  ASSERT_NE(first, std::string::npos) << log;
  // Searching from first + 1 finds any second report after the first one.
  EXPECT_EQ(log.find("Desktop notifications unavailable", first + 1), std::string::npos) << log;
  // A single newline means the whole capture is that one report line.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

}  // namespace
}  // namespace lumodesk::desktop
