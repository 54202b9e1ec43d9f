// The program's view of HTTP, modelled on Go's net/http: a Request with a streaming body, a
// ResponseWriter, exact-path routing with one fallback, and a Server with a header-read time
// limit and graceful stop. Boost.Beast stays behind this header.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "http/assets.h"

namespace lumodesk::http {

// Header fields in arrival order, looked up without regard to case.
class Headers {
 public:
  // First value of the field, empty when absent.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  void Add(std::string name, std::string value);
  // Replaces every field of that name with one value.
  void Set(std::string name, std::string value);
  void Del(std::string_view name);
  const std::vector<std::pair<std::string, std::string>>& fields() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// Query parameters, percent-decoded, in order.
class Query {
 public:
  Query() = default;
  explicit Query(std::string_view rawQuery);
  // First value of the name, empty when absent.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::string>> params_;
};

// Reads the body of a request; 0 means the body has ended. Errors end the body too.
using BodyReader = std::function<Result<size_t>(std::span<char>)>;

struct Request {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // percent-decoded, without the query
  std::string rawQuery;
  Query query;
  Headers headers;
  std::string remoteAddress;  // "ip:port" of the client
  std::string localAddress;   // "ip:port" the connection arrived at
  std::optional<uint64_t> contentLength;
  bool chunked = false;

  // The whole body when it is at most limit bytes; longer bodies are an error
  // ("http: request body too large").
  Result<std::string> ReadBody(size_t limit);
  // The next piece of the body into buf; 0 at its end. Bodies of any size stream through.
  Result<size_t> Read(std::span<char> buf);
  // Whether the client has closed its side of the connection; for handlers that hold a request.
  bool ClientGone() const;

  // Wiring set by the server, or by tests through MakeRequest.
  BodyReader bodyReader;
  std::function<bool()> clientGoneProbe;
};

// A request value for handler tests, without a socket.
Request MakeRequest(std::string method, std::string target, std::string body = {},
                    Headers headers = {});

// Writes one response. Headers may change until the first Write or WriteHeader; a body that
// fits the buffer is sent with Content-Length, a longer one chunked unless the handler set
// Content-Length itself. HEAD responses carry the headers only.
class ResponseWriter {
 public:
  using Sink = std::function<Status(std::string_view)>;
  ResponseWriter(Sink sink, bool headRequest);
  ~ResponseWriter();
  ResponseWriter(const ResponseWriter&) = delete;
  ResponseWriter& operator=(const ResponseWriter&) = delete;

  // For HTTP/1.0 clients: a body of unknown length ends with the connection instead of chunks.
  void DisableChunking() { canChunk_ = false; }

  Headers& headers() { return headers_; }
  void SetHeader(std::string name, std::string value) {
    headers_.Set(std::move(name), std::move(value));
  }
  void WriteHeader(int status);
  Status Write(std::string_view bytes);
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

// Captures a response in memory, for handler tests.
struct Recorder {
  int status = 0;
  Headers headers;
  std::string body;  // de-chunked
  std::string raw;   // as it would go on the wire
  std::unique_ptr<ResponseWriter> writer;
  explicit Recorder(bool headRequest = false);
  // Finishes the writer and parses what it wrote into status, headers and body.
  void Done();
};

// Plain-text error in the form Go's http.Error writes: the text and a newline, with nosniff.
void Error(ResponseWriter& w, std::string_view text, int status);
std::string_view StatusText(int status);

using Handler = std::function<void(Request&, ResponseWriter&)>;

struct ServerOptions {
  // Time a client has to send a complete request head, also on a kept-alive connection.
  std::chrono::milliseconds headerTimeout{10000};
  // Connections served at once; further clients are closed at once until one ends.
  size_t maxConnections = 512;
  // Told when the accept loop ends with an error other than a requested stop.
  std::function<void(const std::string&)> onServeError;
};

struct Endpoint {
  std::string host;  // numeric IP as bound
  uint16_t port = 0;
  std::string ToString() const;  // "host:port"
};

class Server {
 public:
  explicit Server(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Exact-path route. Register before Serve.
  void Handle(std::string path, Handler handler);
  // Everything no route claims. Without one, a 404 text answer.
  void Fallback(Handler handler);

  // Binds a TCP listener to "host:port" (IPv4 or IPv6 literal, or "localhost"; an empty host
  // means every IPv4 interface) and reports the bound address.
  Result<Endpoint> Listen(std::string_view hostPort);
  // Starts the accept loop on a background thread.
  void Serve();
  // Stops accepting, closes idle connections, waits for running requests until the deadline,
  // then closes what is left and joins every connection thread.
  void Shutdown(std::chrono::milliseconds deadline);

  // Dispatches one request without a socket: the route, else the fallback.
  void Dispatch(Request& req, ResponseWriter& w) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Answers from embedded files: "/" is index.html, "/name" the file of that name with a content
// type by extension; anything else 404 "404 page not found".
void ServeEmbedded(Request& req, ResponseWriter& w, const Assets& files);

// Serves one file from disk: Last-Modified, If-Modified-Since (304), one byte range (206, or 416
// when it cannot be satisfied; several ranges get the whole file), HEAD. Reads in chunks.
void ServeFile(Request& req, ResponseWriter& w, const std::string& path,
               std::string_view contentType = {});

// The content type for a file name's extension ("text/html; charset=utf-8" ...); empty when
// unknown.
std::string ContentTypeForName(std::string_view name);

// Time formats of HTTP dates (RFC 1123, GMT).
std::string FormatHttpDate(std::chrono::system_clock::time_point t);
std::optional<std::chrono::system_clock::time_point> ParseHttpDate(std::string_view text);

// --- Client side ---

using Deadline = std::chrono::steady_clock::time_point;

struct ResponseHead {
  int status = 0;
  std::string reason;
  Headers headers;
  std::optional<uint64_t> contentLength;
  bool chunked = false;
  // Body bytes that arrived with the head and were read past it.
  std::string leftover;
};

// Reads an HTTP/1.1 response's status line and headers from a connected socket through a
// 4096-byte buffer, failing when the deadline passes first.
Result<ResponseHead> ReadResponseHead(int fd, Deadline deadline);

// Writes all bytes to a socket before the deadline.
Status WriteAll(int fd, std::string_view bytes, Deadline deadline);

}  // namespace lumodesk::http
