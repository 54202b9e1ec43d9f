// Handler tests without a socket: a request value and a response recorder.
#pragma once

#include <memory>
#include <string>

#include "http/headers.h"
#include "http/request.h"
#include "http/response.h"

namespace lumodesk::http {

// A request value for handler tests, without a socket: the body is read from memory and the
// stop token never fires.
Request MakeRequest(std::string method, std::string target, std::string body = {},
                    Headers headers = {});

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

}  // namespace lumodesk::http
