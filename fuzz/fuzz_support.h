// What the fuzz targets share: a failed property aborts with its text, so that libFuzzer keeps the
// input; the input as a file for readers that take a path; a fixed machine for the LAN code.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sync/net/lan_address.h"

namespace lumodesk::fuzz {

// Aborts with the property's text when it does not hold.
inline void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "property failed: %s\n", what);
  std::abort();
}

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input as an anonymous in-memory file, reachable by path through /proc/self/fd.
class MemFile {
 public:
  MemFile(const uint8_t* data, size_t size) : fd_(::memfd_create("fuzz", MFD_CLOEXEC)) {
    Require(fd_ >= 0, "memfd_create");
    for (size_t done = 0; done < size;) {
      ssize_t n = ::write(fd_, data + done, size - done);
      Require(n > 0, "write to memfd");
      done += static_cast<size_t>(n);
    }
    Require(::lseek(fd_, 0, SEEK_SET) == 0, "rewind memfd");  // readers of fd() start at 0
  }
  ~MemFile() { ::close(fd_); }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;
  int fd() const { return fd_; }
  std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

// A machine on a home Wi-Fi: loopback, wlan0 192.168.1.10/24 and a docker bridge.
inline std::vector<sync::InterfaceSnapshot> HomeMachine() {
  using sync::IPAddr;
  auto iface = [](int index, std::string name, uint32_t flags, IPAddr ip, IPAddr mask) {
    sync::InterfaceSnapshot s;
    s.iface.index = index;
    s.iface.mtu = 1500;
    s.iface.name = std::move(name);
    s.iface.flags = flags;
    s.addrs.push_back({ip, mask});
    return s;
  };
  const uint32_t up = sync::kFlagUp | sync::kFlagRunning;
  return {
      iface(1, "lo", up | sync::kFlagLoopback, IPAddr::V4(127, 0, 0, 1), IPAddr::V4(255, 0, 0, 0)),
      iface(2, "wlan0", up | sync::kFlagBroadcast | sync::kFlagMulticast,
            IPAddr::V4(192, 168, 1, 10), IPAddr::V4(255, 255, 255, 0)),
      iface(3, "docker0", up | sync::kFlagBroadcast, IPAddr::V4(172, 17, 0, 1),
            IPAddr::V4(255, 255, 0, 0)),
  };
}

// A resolver that never leaves the process: two names resolve, every other one does not.
inline std::vector<sync::IPAddr> FakeResolve(const std::string& host) {
  if (host == "laptop.lan") return {sync::IPAddr::V4(192, 168, 1, 44)};
  if (host == "localhost") return {sync::IPAddr::V4(127, 0, 0, 1)};
  return {};
}

// Whether a text is a dotted IPv4 address without leading zeros.
inline bool IsDottedIPv4(std::string_view s) {
  int groups = 0;
  while (true) {
    size_t dot = s.find('.');
    std::string_view g = s.substr(0, dot);
    if (g.empty() || g.size() > 3 || (g.size() > 1 && g[0] == '0')) return false;
    int v = 0;
    for (char c : g) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    if (v > 255) return false;
    ++groups;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return groups == 4;
}

}  // namespace lumodesk::fuzz
