// This device speaking to other devices' peer servers. Every request goes over a new connection
// made by DialLanTCP from the local address on the peer's network, says "Connection: close", and
// reads the answer's head only.
//
// Registration, so that the peer lists this device:
//   POST /peer/register HTTP/1.1
//   Host: <peer IPv4>:<peer port>
//   X-Sender-Name: <name, query-component encoded>
//   X-Sender-Platform: LINUX
//   X-Sender-Host: <this device's best LAN address>
//   X-Sender-Port: <this device's peer port>
//   Content-Length: 0
//   Connection: close
// answered 200 "OK".
#pragma once

#include <chrono>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/result.h"
#include "model/records.h"
#include "sync/lan_env.h"

namespace lumodesk::sync {

// Time limit of each connection attempt of a registration (DialLanTCP may make two).
inline constexpr std::chrono::milliseconds kRegisterDialTimeout{3'000};
// Time the whole exchange may take once connected: writing the request and reading the answer.
inline constexpr std::chrono::milliseconds kRegisterExchangeTimeout{4'000};

// The exact registration request for a peer at peerIP:peerPort.
std::string BuildRegisterRequest(std::string_view peerIP, int peerPort, std::string_view senderName,
                                 model::DevicePlatform senderPlatform, std::string_view senderHost,
                                 int myPort);

// This device as it introduces itself; a small value made for each use.
struct Client {
  std::string senderName;
  model::DevicePlatform senderPlatform = model::DevicePlatform::kLinux;
  int myPort = 0;
  LanEnv env;

  // Registers this device with the peer server at host:port. Errors: "invalid peer host: <host>"
  // when the host has no clean IPv4 form; the dial error; the write or read error; "peer register
  // returned HTTP <status>" for an answer other than 200. When stop fires, a registration not yet
  // connected gives up ("peer register: stopped") and one in progress is cut.
  Status RegisterWithPeer(std::string_view host, int port, std::stop_token stop = {}) const;
};

}  // namespace lumodesk::sync
