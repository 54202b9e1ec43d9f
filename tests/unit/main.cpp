// Every unit test that opens a socket runs in a private network namespace with only a loopback
// interface, so that no test can reach a real network, whatever it starts. Root enters one
// directly; anyone else through a user namespace of their own (as root inside it). Where neither
// is possible, the tests that need a network are left out and the rest still run.
//
// The tests of the pure tier (tests/unit/CMakeLists.txt) are started by ctest with
// LUMODESK_UNIT_TIER=pure: they get no network namespace, and the process may open no socket but a
// Unix one, so that a test which does belongs to another tier and fails saying so.
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "test_support.h"

namespace {

// Test suites that open sockets (the needs-netns tier, as the build lists it); without a private
// network they do not run.
constexpr const char* kNetworkSuites = LUMODESK_NETWORK_SUITES;

bool writeFile(const char* path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return static_cast<bool>(out.flush());
}

// A user namespace in which this user is root, so that it may own a network namespace.
bool enterUserNamespace() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER) != 0) return false;
  return writeFile("/proc/self/setgroups", "deny") &&
         writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") &&
         writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
}

bool enterPrivateNetwork() {
  if (::unshare(CLONE_NEWNET) != 0) return false;
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ::ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  ifr.ifr_flags |= IFF_UP;
  ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  ::close(fd);
  return ok;
}

#if defined(__x86_64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kAuditArch = AUDIT_ARCH_AARCH64;
#else
constexpr uint32_t kAuditArch = 0;
#endif

void onForbiddenSocket(int, siginfo_t*, void*) {
  static const char kText[] =
      "\nthis test opened a network socket, which the pure tier forbids: list its suite among the "
      "needs-netns ones in tests/unit/CMakeLists.txt\n";
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, kText, sizeof kText - 1);
  ::_exit(3);
}

// From here on, socket() of any family but AF_UNIX (the session bus, socket pairs) ends the
// process with a message: no address, no netlink, no packet socket. Every thread, also those that
// exist already.
bool forbidNetworkSockets() {
  if (kAuditArch == 0) return false;
  struct sigaction sa {};
  sa.sa_sigaction = onForbiddenSocket;
  sa.sa_flags = SA_SIGINFO;
  if (::sigaction(SIGSYS, &sa, nullptr) != 0) return false;
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kAuditArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_socket, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[0])),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AF_UNIX, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_TRAP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
  // Without root, a filter needs the promise never to gain privileges through exec.
  if (::geteuid() != 0 && ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // As the program's main does: the servers and senders under test write files with sendfile(2),
  // which raises SIGPIPE on a connection the other side has left.
  std::signal(SIGPIPE, SIG_IGN);
  auto& env = lumodesk::testing::Env();
  env.realRoot = ::geteuid() == 0;
  const char* tier = std::getenv("LUMODESK_UNIT_TIER");
  bool& sealed = env.socketsSealed;
  if (tier != nullptr && std::strcmp(tier, "pure") == 0) {
    sealed = forbidNetworkSockets();
    std::fputs(sealed ? "pure tier: any socket but a Unix one ends the process, a child's too\n"
                      : "pure tier: sockets cannot be forbidden here, a namespace is used\n",
               stderr);
  }
  // Before any thread exists: namespaces belong to threads, and later threads inherit this one.
  // The user namespace also lets tests that are not run by root mount file systems in children.
  const bool privileged = env.realRoot || enterUserNamespace();
  env.privateNetwork = !sealed && privileged && enterPrivateNetwork();
  // A network namespace does not cover the system bus, whose socket is a file: a test that
  // starts mDNS would otherwise have the machine's own avahi-daemon announce it on the real
  // network. Tests that want a daemon bring a private bus and name it.
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/lumodesk-unit-tests-no-bus", 1);
  testing::InitGoogleTest(&argc, argv);
  if (!env.privateNetwork) {
    if (!sealed) {
      std::fprintf(stderr, "no private network namespace could be made: leaving out %s\n",
                   kNetworkSuites);
    }
    std::string& filter = ::testing::GTEST_FLAG(filter);
    filter += (filter.find('-') == std::string::npos ? "-" : ":") + std::string(kNetworkSuites);
  }
  return RUN_ALL_TESTS();
}
