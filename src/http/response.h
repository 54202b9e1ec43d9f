// Writing one response: headers, status, a streamed body and its framing.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"
#include "http/headers.h"

namespace lumodesk::http {

// Writes one response. Headers may change until the first Write or WriteHeader; a body that
// fits the buffer is sent with Content-Length, a longer one chunked unless the handler set
// Content-Length itself. HEAD responses carry the headers only. Used by one thread at a time.
class ResponseWriter {
 public:
  using Sink = std::function<Status(std::string_view)>;
  // Sends length bytes of an open file from offset straight to the connection (sendfile).
  using FileSink = std::function<Status(int fd, uint64_t offset, uint64_t length)>;
  ResponseWriter(Sink sink, bool headRequest);
  ~ResponseWriter();
  ResponseWriter(const ResponseWriter&) = delete;
  ResponseWriter& operator=(const ResponseWriter&) = delete;

  // For HTTP/1.0 clients: a body of unknown length ends with the connection instead of chunks.
  void DisableChunking() { canChunk_ = false; }
  // Set by the server for connections that can take file bytes from the kernel directly.
  void SetFileSink(FileSink sink) { fileSink_ = std::move(sink); }

  Headers& headers() { return headers_; }
  void SetHeader(std::string name, std::string value) {
    headers_.Set(std::move(name), std::move(value));
  }
  void WriteHeader(int status);
  Status Write(std::string_view bytes);
  // Writes length bytes of the open file fd from offset as body. With a file sink and a declared
  // Content-Length that they fit, the bytes go by sendfile after what is buffered; otherwise
  // they are read and written like Write. A file that ends early fails.
  Status WriteFile(int fd, uint64_t offset, uint64_t length);
  // Sends what is buffered now (the head at least); for long-running answers.
  Status Flush();
  // Completes the response (final chunk, or the buffered body). Called by the server.
  Status Finish();

  int status() const { return status_; }
  bool headerWritten() const { return headerWritten_; }
  // Whether the head has gone out; headers can no longer change.
  bool headSent() const { return headSent_; }
  // Whether the connection must close after this response (body length unknown to the client,
  // a failed write, or the handler asked for "Connection: close").
  bool mustClose() const { return mustClose_; }
  // Body bytes the handler wrote.
  uint64_t bodyBytes() const { return written_; }

 private:
  std::string takeHead(bool finalBodyKnown);
  void appendBuffered(std::string& out);
  Status sendRaw(std::string_view bytes);

  Sink sink_;
  FileSink fileSink_;
  bool head_;
  Headers headers_;
  int status_ = 0;
  bool headerWritten_ = false;  // handler committed the status
  bool headSent_ = false;       // head is on the wire
  bool chunked_ = false;
  bool canChunk_ = true;
  bool mustClose_ = false;
  bool failed_ = false;
  uint64_t written_ = 0;
  std::optional<uint64_t> declaredLength_;
  std::string buffer_;
};

// Plain-text error in the form Go's http.Error writes: the text and a newline, with nosniff.
void Error(ResponseWriter& w, std::string_view text, int status);
std::string_view StatusText(int status);

}  // namespace lumodesk::http
