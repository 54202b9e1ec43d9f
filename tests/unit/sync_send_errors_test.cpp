// What a user reads when a send fails, and the receiver's refusal of a file it has no room for:
// the screen's words for every failure kind, the free-space decision and its header, the
// refusal at /auth/request and /transfer before a byte is written (with a fake file system),
// and the texts of "+ Connect".
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/testing.h"
#include "sync/manager/manual_connect.h"
#include "sync/manager/send_errors.h"
#include "sync/net/peer_wire.h"
#include "sync/peer_server/free_space.h"
#include "sync/peer_server/peer_server.h"
#include "sync_server_reports.h"
#include "sync_testing.h"
#include "test_support.h"

namespace lumodesk::sync {
namespace {

using lumodesk::testing::TempDir;
using K = SendFailureKind;

constexpr int64_t kMB = 1000 * 1000;

SendFailure F(K kind, SpaceShortfall space = {}, int status = 0, std::string detail = {}) {
  SendFailure f;
  f.kind = kind;
  f.space = space;
  f.httpStatus = status;
  f.detail = std::move(detail);
  return f;
}

TEST(SyncSendErrors, EveryFailureKindHasWordsAndRetryOnlyWhereItCanHelp) {
  struct Case {
    SendFailure failure;
    std::string kind, text, advice;
    bool canRetry;
  };
  const std::vector<Case> cases = {
      {F(K::kNoSpace, {31'037'849, 1'048'576}), "no-space",
       "Not enough space on Studio (needs 29.6 MB, 1.0 MB free)",
       "Free up space on Studio, then retry.", true},
      {F(K::kNoSpace), "no-space", "Not enough space on Studio", "", true},
      {F(K::kReadOnly), "read-only", "Studio cannot save files", "", true},
      {F(K::kUnreachable, {}, 0, "connect: connection refused"), "unreachable",
       "Could not reach Studio", "", true},
      {F(K::kDeclined), "declined", "Studio declined big.iso", "", true},
      {F(K::kNoAnswer), "no-answer", "No answer from Studio", "", true},
      {F(K::kBusy), "busy", "Studio has too many requests waiting", "", true},
      {F(K::kConnectionLost, {}, 0, "write: broken pipe"), "connection-lost",
       "The connection to Studio was lost", "", true},
      {F(K::kRefused, {}, 500), "refused", "Studio refused big.iso (error 500)", "", true},
      {F(K::kFileUnreadable), "file-unreadable", "Could not read big.iso on this device", "", true},
      {F(K::kFileMissing), "file-missing", "big.iso is no longer on this device", "", false},
      // Sending again would meet the same stranger at that address.
      {F(K::kUnverified, {}, 0, "tls handshake: the peer's key is not the expected one"),
       "unverified", "Studio could not be verified \u2014 not sent", "", false},
  };
  for (const auto& c : cases) {
    const model::SendError e = DescribeSendFailure(c.failure, "Studio", "big.iso");
    EXPECT_EQ(e.kind, c.kind) << c.text;
    EXPECT_EQ(e.text, c.text);
    if (!c.advice.empty()) {
      EXPECT_EQ(e.advice, c.advice) << c.text;
    }
    EXPECT_FALSE(e.advice.empty()) << "every failure says what to do: " << c.text;
    // The screen never shows the socket's or the receiver's own error text.
    EXPECT_EQ((e.text + e.advice).find(c.failure.detail.empty() ? "\x01" : c.failure.detail),
              std::string::npos)
        << c.text;
    EXPECT_EQ(e.canRetry, c.canRetry) << c.text;
  }
  // A send this device stopped, or none that failed, has no words.
  EXPECT_TRUE(DescribeSendFailure(F(K::kStopped), "Studio", "a").text.empty());
  EXPECT_TRUE(DescribeSendFailure(F(K::kNone), "Studio", "a").text.empty());
}

TEST(SyncSendErrors, ABatchCountsWhatDidNotArriveAndRetriesWhenAnyCan) {
  // [first failure, failed, total, any retryable, advice begins with, can retry]
  struct Case {
    K kind;
    int failed, total;
    bool anyRetryable;
    std::string advicePrefix;
    bool canRetry;
  };
  const std::vector<Case> cases = {
      {K::kNoAnswer, 1, 1, true, "Nobody accepted", true},
      {K::kNoAnswer, 3, 5, true, "3 of 5 files did not arrive. Nobody accepted", true},
      // The first file is gone, a later one only lost its connection: the later one can go.
      {K::kFileMissing, 2, 2, true, "2 of 2 files did not arrive. It was moved", true},
      {K::kFileMissing, 2, 4, false, "2 of 4 files did not arrive.", false},
  };
  for (const auto& c : cases) {
    const model::SendError e =
        DescribeBatchFailure(F(c.kind), "Studio", "a.txt", c.failed, c.total, c.anyRetryable);
    EXPECT_TRUE(e.advice.starts_with(c.advicePrefix)) << e.advice;
    EXPECT_EQ(e.canRetry, c.canRetry) << e.advice;
  }
}

TEST(SyncFreeSpace, AFileFitsOnlyWithTheMarginToSpare) {
  const int64_t margin = kFreeSpaceMarginBytes;
  // [declared size, available, refused, needed told]
  struct Case {
    int64_t declared, available;
    bool refused;
    int64_t needed;
  };
  const std::vector<Case> cases = {
      {0, 0, false, 0},               // undeclared: the upload's own end decides
      {-5, 0, false, 0},              //
      {1, margin + 1, false, 0},      // exactly what it needs
      {1, margin, true, margin + 1},  // one byte short
      {28'600'000, 1'000'000, true, 28'600'000 + margin + 28'600'000 / kFreeSpaceMarginShare},
      {10 * kMB, 100 * kMB, false, 0},
      // Large files keep a share beside the flat part: 4 GB needs about 4 MB more.
      {4'000 * kMB, 4'000 * kMB + margin, true, 4'000 * kMB + margin + 4'000 * kMB / 1024},
      {INT64_MAX, INT64_MAX - 1, true, INT64_MAX},  // no overflow
  };
  for (const auto& c : cases) {
    auto got = CheckFreeSpace(c.declared, {c.available, true});
    EXPECT_EQ(got.has_value(), c.refused) << c.declared << " in " << c.available;
    if (got && c.refused) {
      EXPECT_EQ(got->needed, c.needed) << c.declared;
      EXPECT_EQ(got->available, c.available);
      EXPECT_LT(got->available, got->needed);
    }
  }
}

TEST(SyncFreeSpace, TheSpaceHeaderReadsOnlyTwoCounts) {
  EXPECT_EQ(FormatSpaceShortfall({29'626'000, 1'048'576}), "29626000 1048576");
  // [header value, needed, available] ; needed -1: none
  const std::vector<std::tuple<std::string, int64_t, int64_t>> cases = {
      {"29626000 1048576", 29'626'000, 1'048'576},
      {"  5 0 ", 5, 0},
      {"5", -1, 0},
      {"", -1, 0},
      {"5 -1", -1, 0},
      {"-5 1", -1, 0},
      {"5  1", -1, 0},
      {"5 1 2", -1, 0},
      {"a b", -1, 0},
      {"99999999999999999999 1", -1, 0},
  };
  for (const auto& [value, needed, available] : cases) {
    auto got = ParseSpaceShortfall(value);
    EXPECT_EQ(got.has_value(), needed >= 0) << '"' << value << '"';
    if (got && needed >= 0) {
      EXPECT_EQ(got->needed, needed);
      EXPECT_EQ(got->available, available);
    }
  }
}

TEST(SyncFreeSpace, TheFolderOrItsNearestParentIsAsked) {
  TempDir dir;
  auto here = QueryFolderSpace(dir.path());
  ASSERT_TRUE(here.has_value()) << here.error().message;
  EXPECT_GT(here->available, 0);
  EXPECT_TRUE(here->writable);
  // A receive folder not made yet: its parent's file system is the one it would be on.
  auto later = QueryFolderSpace(dir.path() + "/Downloads/not/yet");
  ASSERT_TRUE(later.has_value()) << later.error().message;
  EXPECT_TRUE(later->writable);
}

// The peer server with a file system that offers what the test says.
class SyncRoomForAFile : public ::testing::Test {
 protected:
  SyncRoomForAFile() {
    PeerServerOptions options;
    options.authHold = std::chrono::milliseconds(40);
    options.folderSpace = [this](const std::string&) -> Result<FolderSpace> {
      return FolderSpace{available_.load(), writable_.load()};
    };
    ServerCallbacks callbacks = reports_.callbacks(dir_.path());
    callbacks.onTransferRequested = [this](const model::IncomingTransferRequest&) { ++asked_; };
    server_ = std::make_unique<PeerServer>(8922, "Studio", model::DevicePlatform::kLinux, callbacks,
                                           test::FixedEnv(test::Laptop()), options);
  }
  http::Recorder ask(int64_t size) {
    http::Headers h;
    h.Add("X-Sender-Name", "Pixel");
    h.Add("X-Filename", "big.iso");
    h.Add("X-Filesize", std::to_string(size));
    http::Request req = http::MakeRequest("POST", "/auth/request", {}, std::move(h));
    req.remoteAddress = "192.168.1.44:51000";
    http::Recorder rec;
    server_->ServeHTTP(req, *rec.writer);
    rec.Done();
    return rec;
  }
  http::Recorder upload(const std::string& body) {
    http::Headers h;
    h.Add("X-Filename", "big.iso");
    h.Add("X-Filesize", std::to_string(body.size()));
    http::Request req = http::MakeRequest("POST", "/transfer", body, std::move(h));
    req.remoteAddress = "192.168.1.44:51000";
    http::Recorder rec;
    server_->ServeHTTP(req, *rec.writer);
    rec.Done();
    return rec;
  }
  size_t entries() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(dir_.path()),
                                             std::filesystem::directory_iterator()));
  }

  TempDir dir_;
  test::ServerReports reports_;
  std::atomic<int64_t> available_{100 * kMB};
  std::atomic<bool> writable_{true};
  std::atomic<int> asked_{0};
  std::unique_ptr<PeerServer> server_;
};

TEST_F(SyncRoomForAFile, AFileThatCannotFitIsDeclinedWithoutAskingAndSaysWhy) {
  available_ = 1'048'576;
  const http::Recorder rec = ask(28'600'000);
  // What a plain peer reads: the decline it knows.
  EXPECT_EQ(rec.status, 403);
  EXPECT_EQ(rec.body, "DECLINED");
  EXPECT_EQ(rec.headers.Get("X-Decline-Reason"), "no-space");
  auto told = ParseSpaceShortfall(rec.headers.Get("X-Lumodesk-Space"));
  ASSERT_TRUE(told.has_value()) << rec.headers.Get("X-Lumodesk-Space");
  EXPECT_EQ(told->needed, SpaceNeeded(28'600'000));
  EXPECT_EQ(told->available, 1'048'576);
  EXPECT_EQ(asked_, 0) << "nobody is asked about a file that cannot be stored";
  const model::TransferProgress shown = reports_.last();
  EXPECT_TRUE(shown.isError);
  EXPECT_EQ(shown.message, "Not enough space for big.iso from Pixel (needs 27.4 MB, 1.0 MB free)");

  // Room enough: the user is asked as always, and a decline carries no reason.
  available_ = 100 * kMB;
  const http::Recorder asked = ask(28'600'000);
  EXPECT_EQ(asked_, 1);
  EXPECT_EQ(asked.status, 403);
  EXPECT_EQ(asked.headers.Get("X-Lumodesk-Space"), "");

  // Even a trusted sender's file must fit; a read-only folder refuses any.
  server_->TrustPeer("192.168.1.44");
  EXPECT_EQ(ask(28'600'000).status, 200);
  available_ = 0;
  EXPECT_EQ(ask(28'600'000).headers.Get("X-Decline-Reason"), "no-space");
  available_ = 100 * kMB;
  writable_ = false;
  const http::Recorder readOnly = ask(10);
  EXPECT_EQ(readOnly.status, 403);
  EXPECT_EQ(readOnly.body, "DECLINED");
  EXPECT_EQ(readOnly.headers.Get("X-Decline-Reason"), "read-only");
  EXPECT_EQ(asked_, 1);
}

TEST_F(SyncRoomForAFile, AnUploadThatNoLongerFitsWritesNothing) {
  server_->TrustPeer("192.168.1.44");
  const std::string body(4096, 'x');
  ASSERT_EQ(ask(static_cast<int64_t>(body.size())).status, 200);
  // The disk filled between the go-ahead and the bytes.
  available_ = 1000;
  const http::Recorder rec = upload(body);
  EXPECT_EQ(rec.status, 500);
  EXPECT_EQ(rec.body, "Write error\n") << "the plain answer of a full disk";
  EXPECT_EQ(rec.headers.Get("X-Decline-Reason"), "no-space");
  EXPECT_TRUE(ParseSpaceShortfall(rec.headers.Get("X-Lumodesk-Space")).has_value());
  EXPECT_EQ(entries(), 0u) << "no staging file, no file";
  EXPECT_TRUE(reports_.last().isError);
  EXPECT_TRUE(reports_.last().message.starts_with("Transfer interrupted: not enough space"))
      << reports_.last().message;

  available_ = 100 * kMB;
  EXPECT_EQ(upload(body).status, 200);
  EXPECT_EQ(entries(), 1u);
}

TEST(SyncManualConnect, OnlyTextsThatCanNameADeviceAreTried) {
  // [typed (host part), refused]
  const std::vector<std::pair<std::string, bool>> cases = {
      {"192.168.1.42", false},
      {" 192.168.1.42 ", false},
      {"studio.local", false},
      {"my-laptop", false},
      {"10.42.0.1", false},
      {"hello world", true},
      {"", true},
      {"   ", true},
      {"192.168.1.999", true},
      {"192.168.1", true},
      {"192.168.01.4", true},
      {"1.2.3.4.5", true},
      {"studio..local", true},
      {".studio", true},
      {"-x", true},
      {"host/name", true},
      {"a_b", true},
      {std::string(254, 'a'), true},
  };
  for (const auto& [text, refused] : cases) {
    auto why = RefuseConnectText(text);
    EXPECT_EQ(why.has_value(), refused) << '"' << text << '"';
    if (why) {
      EXPECT_NE(why->find("192.168.1.42"), std::string::npos) << "says what to enter";
    }
  }
  EXPECT_EQ(*RefuseConnectText("hello world"),
            "\u201chello world\u201d is not a device address. Enter the device's IP address, "
            "such as 192.168.1.42.");
  EXPECT_EQ(NoDeviceAnsweredText("192.168.77.99", 8922), "No device answered at 192.168.77.99");
  EXPECT_EQ(NoDeviceAnsweredText("192.168.77.99", 9000),
            "No device answered at 192.168.77.99:9000");
}

}  // namespace
}  // namespace lumodesk::sync
