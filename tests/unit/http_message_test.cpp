// The parts of HTTP that need no server: response framing, file and embedded answers, the
// client's response reader, dates.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "http/http.h"
#include "http/testing.h"
#include "http_testing.h"

namespace lumodesk::http {
namespace {

using namespace std::chrono_literals;
using namespace test;

// A five-byte write that is still buffered at Done gets Content-Length 5. Five writes of 40000
// bytes (200000 in all) instead end chunked with no length. The body size checked is the 200000
// payload bytes, so the Recorder's body holds no chunk framing.
TEST(ResponseWriter, FramesSmallBodiesWithLengthAndLargeOnesChunked) {
  Recorder small;
  (void)small.writer->Write("hello");
  small.Done();
  EXPECT_EQ(small.headers.Get("Content-Length"), "5");
  EXPECT_EQ(small.body, "hello");

  Recorder large;
  std::string piece(40000, 'x');
  for (int i = 0; i < 5; ++i) (void)large.writer->Write(piece);
  large.Done();
  EXPECT_EQ(large.headers.Get("Transfer-Encoding"), "chunked");
  EXPECT_FALSE(large.headers.Has("Content-Length"));
  EXPECT_EQ(large.body.size(), 200000u);

  Recorder plain;  // an HTTP/1.0 client
  // With chunking off and no length known in advance, only closing the connection can mark where
  // the body ends, so the writer must add Connection: close and report mustClose.
  plain.writer->DisableChunking();
  for (int i = 0; i < 5; ++i) (void)plain.writer->Write(piece);
  plain.Done();
  EXPECT_FALSE(plain.headers.Has("Transfer-Encoding"));
  EXPECT_EQ(plain.headers.Get("Connection"), "close");
  EXPECT_TRUE(plain.writer->mustClose());
  EXPECT_EQ(plain.body.size(), 200000u);

  // A HEAD answer keeps the Content-Length of the body it would have sent (5) but sends none of
  // its bytes.
  Recorder head(/*headRequest=*/true);
  (void)head.writer->Write("hello");
  head.Done();
  EXPECT_EQ(head.headers.Get("Content-Length"), "5");
  EXPECT_EQ(head.body, "");

  Recorder notModified;
  // A 304 carries no body, so the later Write must fail and no Content-Length may appear.
  notModified.writer->WriteHeader(304);
  EXPECT_FALSE(notModified.writer->Write("x"));
  notModified.Done();
  EXPECT_EQ(notModified.status, 304);
  EXPECT_FALSE(notModified.headers.Has("Content-Length"));
}

// Each test gets its own directory under the temp path, keyed by process id, holding a ten-byte
// file whose extension decides the Content-Type asserted below.
class ServeFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("lumodesk-servefile-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / "photo.jpg").string();
    std::ofstream(path_) << "0123456789";
    // Sets access and modification time to the same fixed second, so the file's Last-Modified
    // matches the lastModified string the cases expect.
    struct timespec times[2] = {{1700000000, 0}, {1700000000, 0}};
    ::utimensat(AT_FDCWD, path_.c_str(), times, 0);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Builds a request for the given method and headers and runs ServeFile on it. The Recorder is
  // put in head mode for HEAD, so the body is dropped while the headers stay.
  Recorder Serve(const std::string& method, Headers headers) {
    Request req = MakeRequest(method, "/download", "", std::move(headers));
    Recorder rec(method == "HEAD");
    ServeFile(req, *rec.writer, path_);
    rec.Done();
    return rec;
  }

  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(ServeFileTest, RangesConditionalsAndHead) {
  const std::string lastModified = "Tue, 14 Nov 2023 22:13:20 GMT";
  struct Case {
    const char* name;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
    std::string body;
    std::string contentRange;
  };
  const Case cases[] = {
      {"whole file", "GET", {}, 200, "0123456789", ""},
      {"closed range", "GET", {{"Range", "bytes=2-4"}}, 206, "234", "bytes 2-4/10"},
      {"open range", "GET", {{"Range", "bytes=7-"}}, 206, "789", "bytes 7-9/10"},
      {"suffix range", "GET", {{"Range", "bytes=-3"}}, 206, "789", "bytes 7-9/10"},
      {"end past the size", "GET", {{"Range", "bytes=8-100"}}, 206, "89", "bytes 8-9/10"},
      {"start past the size",
       "GET",
       {{"Range", "bytes=10-"}},
       416,
       "invalid range: failed to overlap\n",
       "bytes */10"},
      {"several ranges: whole file", "GET", {{"Range", "bytes=0-1,4-5"}}, 200, "0123456789", ""},
      {"other unit: whole file", "GET", {{"Range", "items=0-1"}}, 200, "0123456789", ""},
      {"not modified", "GET", {{"If-Modified-Since", lastModified}}, 304, "", ""},
      {"modified since",
       "GET",
       {{"If-Modified-Since", "Tue, 14 Nov 2023 22:13:19 GMT"}},
       200,
       "0123456789",
       ""},
      {"stale If-Range",
       "GET",
       {{"Range", "bytes=0-0"}, {"If-Range", "Mon, 13 Nov 2023 00:00:00 GMT"}},
       200,
       "0123456789",
       ""},
      {"head", "HEAD", {}, 200, "", ""},
  };
  for (const auto& c : cases) {
    Headers h;
    for (const auto& [k, v] : c.headers) h.Add(k, v);
    Recorder rec = Serve(c.method, h);
    EXPECT_EQ(rec.status, c.status) << c.name;
    EXPECT_EQ(rec.body, c.body) << c.name;
    EXPECT_EQ(rec.headers.Get("Content-Range"), c.contentRange) << c.name;
    // Headers are checked only on 200 and 206. For HEAD the length is still the full 10 while the
    // body is empty; otherwise it equals the bytes sent, e.g. 3 for "234".
    if (c.status == 200 || c.status == 206) {
      EXPECT_EQ(rec.headers.Get("Last-Modified"), lastModified) << c.name;
      EXPECT_EQ(rec.headers.Get("Content-Type"), "image/jpeg") << c.name;
      EXPECT_EQ(rec.headers.Get("Content-Length"),
                std::to_string(c.method == "HEAD" ? 10 : c.body.size()))
          << c.name;
    }
  }
}

TEST(ServeEmbedded, ServesIndexAndNamedFilesOnly) {
  Assets files{{"index.html", "<html>"}, {"app.js", "js"}, {"styles.css", "css"}};
  struct Case {
    const char* path;
    int status;
    std::string type;
    std::string body;
  };
  // "/" maps to index.html. Named files get a type from their extension. An unknown name or a
  // nested path such as /api/roots/x gets the plain-text 404.
  const Case cases[] = {
      {"/", 200, "text/html; charset=utf-8", "<html>"},
      {"/app.js", 200, "text/javascript; charset=utf-8", "js"},
      {"/styles.css", 200, "text/css; charset=utf-8", "css"},
      {"/missing.js", 404, "text/plain; charset=utf-8", "404 page not found\n"},
      {"/api/roots/x", 404, "text/plain; charset=utf-8", "404 page not found\n"},
  };
  for (const auto& c : cases) {
    Request req = MakeRequest("GET", c.path);
    Recorder rec;
    ServeEmbedded(req, *rec.writer, files);
    rec.Done();
    EXPECT_EQ(rec.status, c.status) << c.path;
    EXPECT_EQ(rec.headers.Get("Content-Type"), c.type) << c.path;
    EXPECT_EQ(rec.body, c.body) << c.path;
  }
}

TEST(ReadResponseHead, ReturnsHeadAndTheBodyBytesReadPastIt) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  // The head and 11 body bytes arrive in one write. The reader may pull body bytes past the blank
  // line, and it must hand them back as leftover rather than lose them. Header lookup ignores case
  // ("x-peer").
  SendText(sv[1],
           "HTTP/1.1 208 Already Reported\r\nContent-Length: 11\r\nX-Peer: a\r\n\r\nalready hav");
  auto head = ReadResponseHead(sv[0], std::chrono::steady_clock::now() + 5s);
  ASSERT_TRUE(head) << head.error().message;
  EXPECT_EQ(head->status, 208);
  EXPECT_EQ(head->headers.Get("x-peer"), "a");
  EXPECT_EQ(head->contentLength, 11u);
  EXPECT_EQ(head->leftover, "already hav");

  // A peer that never answers runs into the deadline.
  auto late = ReadResponseHead(sv[0], std::chrono::steady_clock::now() + 100ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message, "read response: i/o timeout");

  // A head longer than the buffer is refused rather than read without bound.
  SendText(sv[1], "HTTP/1.1 200 OK\r\nX-Big: " + std::string(5000, 'a') + "\r\n\r\n");
  EXPECT_FALSE(ReadResponseHead(sv[0], std::chrono::steady_clock::now() + 5s));
  ::close(sv[0]);
  ::close(sv[1]);
}

TEST(HttpDates, FormatAndParse) {
  auto t = std::chrono::system_clock::from_time_t(1700000000);
  // Three forms parse to the same instant: the preferred one, the older one with a full weekday
  // and a two-digit year, and the asctime form. Free text yields no value.
  EXPECT_EQ(FormatHttpDate(t), "Tue, 14 Nov 2023 22:13:20 GMT");
  EXPECT_EQ(ParseHttpDate("Tue, 14 Nov 2023 22:13:20 GMT"), t);
  EXPECT_EQ(ParseHttpDate("Tuesday, 14-Nov-23 22:13:20 GMT"), t);
  EXPECT_EQ(ParseHttpDate("Tue Nov 14 22:13:20 2023"), t);
  EXPECT_FALSE(ParseHttpDate("yesterday"));
}

}  // namespace
}  // namespace lumodesk::http
