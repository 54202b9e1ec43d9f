// The header fields of peer requests (/peer/register, /auth/request, /transfer): who the sender
// says it is, which port it listens on, and the name of the file it sends. The input is a list
// of "Name: value" lines after a first line holding the connection's remote address.
#include <algorithm>

#include "core/text.h"
#include "fuzz_support.h"
#include "http/headers.h"
#include "sync/net/peer_wire.h"
#include "sync/net/ports.h"
#include "sync/peer_server/receive.h"

using lumodesk::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto machine = lumodesk::fuzz::HomeMachine();
  std::string_view text = lumodesk::fuzz::AsText(data, size);
  size_t nl = text.find('\n');
  std::string_view remote = text.substr(0, nl);
  text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  lumodesk::http::Headers headers;
  while (!text.empty()) {
    nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    headers.Add(std::string(line.substr(0, colon)), std::string(value));
  }

  auto peer =
      lumodesk::sync::RegisteredPeer(headers, remote, machine, lumodesk::fuzz::FakeResolve, 1000);
  Require(peer.port >= 1 && peer.port <= 65535, "a registered peer has a TCP port");
  Require(!peer.name.empty(), "a registered peer has a name");
  Require(peer.id == peer.host + ":" + std::to_string(peer.port), "ID is host:port");
  int port = lumodesk::sync::ParsePeerPort(headers.Get("X-Sender-Port"));
  Require(port >= 1 && port <= 65535, "a stated port is a TCP port");
  (void)lumodesk::sync::ResolveSenderHost(remote, headers.Get("X-Sender-Host"), machine,
                                          lumodesk::fuzz::FakeResolve);
  (void)lumodesk::sync::ConsentHost(remote);

  // The name a received file is stored under must stay inside the receive folder.
  std::string name = lumodesk::sync::ReceivedFileName(headers.Get("X-Filename"));
  Require(!name.empty(), "a file name is never empty");
  Require(name.find('/') == std::string::npos, "a file name holds no folder");
  Require(name != "." && name != "..", "a file name is no folder reference");
  Require(name.find('\0') == std::string::npos, "a file name holds no NUL");
  Require(name.size() <= 255, "a file name fits NAME_MAX");
  Require(lumodesk::ReplaceControlChars(name) == name, "a file name holds no control character");
  return 0;
}
