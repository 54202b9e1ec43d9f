// The peer protocol's rules without sockets: header decoding, ports, the sender's address, the
// JSON form and the registration request.
#include <gtest/gtest.h>

#include "http/testing.h"
#include "sync/net/peer_wire.h"
#include "sync/peer_client/peer_client.h"
#include "sync_testing.h"

namespace lumodesk::sync {
namespace {

using test::FixedEnv;
using test::Laptop;

model::PeerDevice registered(http::Headers headers, const std::string& remote) {
  Env env = FixedEnv(Laptop());
  return RegisteredPeer(headers, remote, env.Interfaces(), env.Resolver(), 1'700'000'000'000);
}

// A null name leaves the header out entirely, so the table below can tell an absent header from an
// empty one, though both end in the placeholder.
http::Headers withName(const char* name) {
  http::Headers h;
  if (name != nullptr) h.Add("X-Sender-Name", name);
  return h;
}

TEST(SyncWire, SenderNameIsQueryDecodedAndFallsBackWhenBlankOrMalformed) {
  const std::string placeholder = "Device (192.168.1.44)";
  struct Case {
    const char* header;  // nullptr: absent
    std::string name;
  } cases[] = {
      {"Pixel+7", "Pixel 7"},
      {"C%2B%2B+box", "C++ box"},
      {"Caf%C3%A9%20Mac", "Caf\u00e9 Mac"},     // a browser's URI-component form reads the same
      {"  Bob ", "  Bob "},                     // a usable name is kept untrimmed
      {"Bob%0A%7F%C2%85%E2%81%A6", "Bob____"},  // control characters show as "_"
      {"100%", placeholder},                    // "%" at the end
      {"50%zz", placeholder},                   // "%" without two hex digits
      {"%4", placeholder},
      {"+++", placeholder},  // blanks only
      {"%20%09", placeholder},
      {"", placeholder},
      {nullptr, placeholder},
  };
  // Every case uses the same remote address, so only the header decides the name.
  for (const auto& c : cases) {
    auto peer = registered(withName(c.header), "192.168.1.44:51000");
    EXPECT_EQ(peer.name, c.name) << (c.header ? c.header : "(absent)");
  }
}

// Only 1 to 65535 counts, with an optional leading "+"; a leading space, trailing letters, zero, a
// sign of "-" or digits past the range all give 8922.
TEST(SyncWire, PortHeaderThatIsNoTcpPortMeans8922) {
  struct Case {
    const char* header;
    int port;
  } cases[] = {
      {"9000", 9000},
      {"+9000", 9000},
      {"1", 1},
      {"0", 8922},
      {"-5", 8922},
      {"abc", 8922},
      {"80x", 8922},
      {"", 8922},
      {" 80", 8922},
      {"65535", 65535},
      {"65536", 8922},
      {"70000", 8922},
      {"99999999999999999999", 8922},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParsePeerPort(c.header), c.port) << c.header;
    http::Headers h;
    h.Add("X-Sender-Port", c.header);
    auto peer = registered(h, "192.168.1.44:51000");
    EXPECT_EQ(peer.port, c.port) << c.header;
    EXPECT_EQ(peer.id, "192.168.1.44:" + std::to_string(c.port)) << c.header;
  }
  // An empty header list has no X-Sender-Port at all, unlike the "" case above, and still gives
  // 8922.
  EXPECT_EQ(registered({}, "192.168.1.44:51000").port, 8922);  // absent
}

TEST(SyncWire, SenderHostAndCandidates) {
  struct Case {
    std::string remote, declared, host;
    std::vector<std::string> candidates;
  } cases[] = {
      // The remote address shares the /24 of this laptop: it wins, and the declared address
      // joins the candidates.
      {"192.168.1.44:51000", "10.8.0.2", "192.168.1.44", {"192.168.1.44", "10.8.0.2"}},
      // The declared address is the better one: it is the host, the remote the only candidate.
      {"10.8.0.2:51000", "192.168.1.44", "192.168.1.44", {"10.8.0.2"}},
      {"192.168.1.44:51000", "192.168.1.44", "192.168.1.44", {"192.168.1.44"}},
      {"192.168.1.44:51000", "", "192.168.1.44", {"192.168.1.44"}},
      {"192.168.1.44:51000", "not an address", "192.168.1.44", {"192.168.1.44"}},
      // Nothing usable: the clean remote, else the clean declared, else the remote as it is.
      {"127.0.0.1:51000", "192.168.1.20", "192.168.1.20", {}},
      {"127.0.0.1:51000", "", "127.0.0.1:51000", {}},
  };
  // X-Sender-Host is always added, even when empty; an empty or unparsable declared address is
  // treated as giving nothing usable.
  for (const auto& c : cases) {
    http::Headers h;
    h.Add("X-Sender-Host", c.declared);
    auto peer = registered(h, c.remote);
    EXPECT_EQ(peer.host, c.host) << c.remote << " / " << c.declared;
    EXPECT_EQ(peer.candidateHosts, c.candidates) << c.remote << " / " << c.declared;
  }
}

// Platform " windows " comes back trimmed and upper-cased as WINDOWS, with label "Windows". A
// fresh registration is online and untrusted and has an empty fingerprint. Its lastSeen is the
// fixed time passed by registered.
TEST(SyncWire, RegisteredPeerRecord) {
  http::Headers h;
  h.Add("X-Sender-Name", "Office+PC");
  h.Add("X-Sender-Platform", " windows ");
  h.Add("X-Sender-Host", "192.168.1.44");
  h.Add("X-Sender-Port", "8930");
  auto peer = registered(h, "192.168.1.44:51000");
  EXPECT_EQ(model::ToJson(peer).dump(),
            R"({"id":"192.168.1.44:8930","name":"Office PC","host":"192.168.1.44","port":8930,)"
            R"("platform":"WINDOWS","platformLabel":"Windows","isOnline":true,"isTrusted":false,)"
            R"("candidateHosts":["192.168.1.44"],"lastSeen":1700000000000,)"
            R"("fingerprint":"","shortFingerprint":"","identityStatus":"none"})");
  // A platform outside the known set still registers, with the label "Device".
  h.Set("X-Sender-Platform", "BeOS");
  EXPECT_EQ(registered(h, "192.168.1.44:51000").platformLabel, "Device");
}

TEST(SyncWire, JsonAnswersHaveSortedKeysEscapingAndANewline) {
  Json value = Json::object();
  value["port"] = 8922;
  value["name"] = "<b>&";
  value["nested"] =
      Json::object({{"z", 1}, {"a", Json::array({Json::object({{"y", 1}, {"x", 2}})})}});
  value["Zeta"] = true;
  http::Recorder rec;
  WritePeerJSON(*rec.writer, value);
  rec.Done();
  EXPECT_EQ(rec.status, 200);
  EXPECT_EQ(rec.headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(rec.body, R"({"Zeta":true,"name":"\u003cb\u003e\u0026","nested":{"a":[{"x":2,"y":1}],)"
                      R"("z":1},"port":8922})"
                      "\n");
}

// The name is form-encoded: spaces become "+", "&" becomes %26 and "/" becomes %2F. Host names the
// target's host:port, and the request has an empty body and closes the connection.
TEST(SyncWire, RegistrationRequestText) {
  EXPECT_EQ(BuildRegisterRequest("192.168.1.44", 8922, "Studio PC & Co/1",
                                 model::DevicePlatform::kLinux, "192.168.1.20", 8922),
            "POST /peer/register HTTP/1.1\r\n"
            "Host: 192.168.1.44:8922\r\n"
            "X-Sender-Name: Studio+PC+%26+Co%2F1\r\n"
            "X-Sender-Platform: LINUX\r\n"
            "X-Sender-Host: 192.168.1.20\r\n"
            "X-Sender-Port: 8922\r\n"
            "Content-Length: 0\r\n"
            "Connection: close\r\n"
            "\r\n");
}

// Empty, loopback, host-name and IPv6 forms are each refused, and the error repeats the host
// exactly as given.
TEST(SyncWire, RegistrationRefusesAHostWithoutAnIPv4Form) {
  PeerClient client{"Studio", model::DevicePlatform::kLinux, 8922, FixedEnv(Laptop())};
  for (const char* host : {"", "127.0.0.1", "printer.local", "fe80::1"}) {
    auto st = client.RegisterWithPeer(host, 8922);
    ASSERT_FALSE(st) << host;
    EXPECT_EQ(st.error().message, std::string("invalid peer host: ") + host);
  }
}

}  // namespace
}  // namespace lumodesk::sync
