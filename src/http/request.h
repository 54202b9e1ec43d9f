// A request as handlers see it: decoded target, header fields, a streaming body, and a stop token
// for handlers that hold a request while they wait.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "http/headers.h"

namespace lumodesk::http {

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

// What one Request::ReadToFile moved, and how it failed.
struct FileRead {
  size_t bytes = 0;    // written to the file by this call
  Status read{};       // the body's failure, in the words of Read (the client left, stalled ...)
  int writeError = 0;  // errno of a failed write to the file; what this call read is lost
};
// Moves the body into a file; see Request::ReadToFile.
using BodyToFile = std::function<FileRead(int file, size_t max)>;

// Used by the handler's thread only; the server fires the stop token from other threads.
struct Request {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;    // percent-decoded, without the query
  std::string rawQuery;
  Query query;
  Headers headers;
  std::string remoteAddress;  // "ip:port" of the client
  std::string localAddress;   // "ip:port" the connection arrived at
  // The fingerprint of the key the client proved it holds on this connection (the server's
  // wrapConnection transport); empty for a plain connection.
  std::string peerFingerprint;
  std::optional<uint64_t> contentLength;
  bool chunked = false;

  // The whole body when it is at most limit bytes; longer bodies are an error
  // ("http: request body too large"). A body that sends nothing for the server's stall limit
  // ends with "http: request body stalled".
  Result<std::string> ReadBody(size_t limit);
  // The next piece of the body into buf; 0 at its end. Bodies of any size stream through.
  // A chunked body that breaks its framing fails the read, and the server then answers
  // "400 Bad Request: malformed chunked body" in place of the handler's answer, unless that is
  // a 4xx of its own or has begun to go out.
  Result<size_t> Read(std::span<char> buf);
  // Moves up to max bytes of the body into file at its current offset; 0 bytes and no failure at
  // the end of the body. The same body as Read, with the same limits and failures, but a body of
  // known length goes from the socket into the file inside the kernel (splice) where it can,
  // without passing through this process. Read and ReadToFile may be mixed.
  FileRead ReadToFile(int file, size_t max);
  // Whether the client has closed its side of the connection.
  bool ClientGone() const;
  // Fires at once when the client closes its side of the connection or the server's shutdown
  // begins. A handler that holds the request waits on it, e.g. with
  // std::condition_variable_any::wait_until(lock, token, deadline, pred). Never fires for a
  // request made with MakeRequest unless the test sets its own token.
  std::stop_token StopToken() const { return stopToken; }

  // Wiring set by the server, or by tests through MakeRequest.
  BodyReader bodyReader;
  BodyToFile bodyToFile;  // when absent, ReadToFile reads through bodyReader and writes
  std::function<bool()> clientGoneProbe;
  std::stop_token stopToken;
};

}  // namespace lumodesk::http
