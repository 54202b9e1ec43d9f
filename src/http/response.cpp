// The response writer: framing (length, chunks, close-delimited), HEAD, and status texts.
#include "http/response.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "core/text.h"
#include "http/date.h"
#include "http/limits.h"

namespace lumodesk::http {

// Reason phrases for the codes this server sends; any other code gets an empty phrase, which still
// gives a status line.
std::string_view StatusText(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 208:
      return "Already Reported";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 413:
      return "Request Entity Too Large";
    case 416:
      return "Requested Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    case 507:
      return "Insufficient Storage";
    default:
      return "";
  }
}

// Drops an earlier Content-Length so it cannot cut the text short or leave the client waiting; the
// status counts only while no header is written yet.
void Error(ResponseWriter& w, std::string_view text, int status) {
  w.headers().Del("Content-Length");
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string body(text);
  body += '\n';
  (void)w.Write(body);
}

// ---- ResponseWriter ----

namespace {
bool BodyAllowed(int status) {
  return !(status == 304 || status == 204 || (status >= 100 && status < 200));
}
}  // namespace

ResponseWriter::ResponseWriter(Sink sink, bool headRequest)
    : sink_(std::move(sink)), head_(headRequest) {}

ResponseWriter::~ResponseWriter() = default;

// Only the first call sets the status. A declared Content-Length becomes declaredLength_, which
// Write, WriteFile and Finish enforce; one that does not parse is deleted, leaving the framing to
// takeHead.
void ResponseWriter::WriteHeader(int status) {
  if (headerWritten_) return;
  headerWritten_ = true;
  status_ = status;
  std::string cl = headers_.Get("Content-Length");
  if (!cl.empty()) {
    declaredLength_ = ParseDecimal<uint64_t>(cl);
    if (!declaredLength_) headers_.Del("Content-Length");
  }
}

// One failed send marks the writer failed for good and forces the connection closed.
Status ResponseWriter::sendRaw(std::string_view bytes) {
  if (failed_) return Fail("http: connection closed");
  if (bytes.empty()) return {};
  auto st = sink_(bytes);
  if (!st) {
    failed_ = true;
    mustClose_ = true;
  }
  return st;
}

// Framing in order of precedence: none for bodiless statuses, the handler's declared length, the
// buffered length when Finish sends the whole body at once, chunks when canChunk_ allows, else end
// of body at connection close.
std::string ResponseWriter::takeHead(bool finalBodyKnown) {
  headSent_ = true;
  if (!headers_.Has("Date")) headers_.Set("Date", FormatHttpDate(std::chrono::system_clock::now()));
  if (!BodyAllowed(status_)) {
    headers_.Del("Content-Length");
    headers_.Del("Transfer-Encoding");
  } else if (declaredLength_) {
    // The handler's own length stands.
  } else if (finalBodyKnown) {
    // For HEAD, the length the body would have had, when the handler wrote one.
    if (!head_) {
      headers_.Set("Content-Length", std::to_string(buffer_.size()));
    } else if (written_ > 0) {
      // HEAD: the length of what the handler wrote, if anything.
      headers_.Set("Content-Length", std::to_string(written_));
    }
  } else if (!head_ && canChunk_) {
    chunked_ = true;
    headers_.Set("Transfer-Encoding", "chunked");
  } else if (!head_) {
    // An HTTP/1.0 client knows no chunks: the end of the body is the end of the connection.
    headers_.Set("Connection", "close");
  }
  // A Connection: close set by the handler also ends the connection after this response.
  if (EqualsIgnoreCase(headers_.Get("Connection"), "close")) mustClose_ = true;
  std::string head =
      "HTTP/1.1 " + std::to_string(status_) + " " + std::string(StatusText(status_)) + "\r\n";
  for (const auto& [k, v] : headers_.fields()) {
    head += k;
    head += ": ";
    head += v;
    head += "\r\n";
  }
  head += "\r\n";
  return head;
}

void ResponseWriter::appendBuffered(std::string& out) {
  if (buffer_.empty() || head_) {
    buffer_.clear();
    return;
  }
  if (chunked_) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", buffer_.size());
    out += size;
    out += buffer_;
    out += "\r\n";
  } else {
    out += buffer_;
  }
  buffer_.clear();
}

Status ResponseWriter::Write(std::string_view bytes) {
  if (!headerWritten_) WriteHeader(200);
  if (failed_) return Fail("http: connection closed");
  if (!BodyAllowed(status_))
    return Fail("http: request method or response status code does not allow body");
  // Bytes past a declared length are cut: declared 10, written 6, a 7-byte write sends 4 and
  // fails.
  if (declaredLength_ && written_ + bytes.size() > *declaredLength_) {
    buffer_.append(bytes.substr(0, *declaredLength_ - written_));
    written_ = *declaredLength_;
    (void)Flush();
    return Fail("http: wrote more than the declared Content-Length");
  }
  written_ += bytes.size();
  if (head_) return {};
  buffer_.append(bytes);
  if (buffer_.size() < kResponseBufferBytes) return {};
  return Flush();
}

// Sends length bytes of fd starting at offset; pread leaves the descriptor's own offset alone.
Status ResponseWriter::WriteFile(int fd, uint64_t offset, uint64_t length) {
  if (!headerWritten_) WriteHeader(200);
  if (failed_) return Fail("http: connection closed");
  if (!BodyAllowed(status_))
    return Fail("http: request method or response status code does not allow body");
  // HEAD only counts the bytes, so the Content-Length that Finish derives matches what a GET would
  // send.
  if (head_) {
    written_ += length;
    return {};
  }
  // The direct path needs a declared length that covers the bytes, since bytes sent by fileSink_
  // bypass buffer_ and could be neither chunked nor counted at Finish. Flush runs first so the
  // head and buffered bytes go out before them.
  if (fileSink_ && declaredLength_ && written_ + length <= *declaredLength_) {
    if (auto st = Flush(); !st) return st;
    auto st = fileSink_(fd, offset, length);
    if (!st) {
      failed_ = true;
      mustClose_ = true;
      return st;
    }
    written_ += length;
    return {};
  }
  // Otherwise the file passes through Write, up to 256 KiB per read, so framing and length checks
  // apply: 600 KiB go as reads of 256, 256 and 88 KiB.
  std::string buf(static_cast<size_t>(std::min<uint64_t>(length, 256 << 10)), '\0');
  while (length > 0) {
    ssize_t n =
        ::pread(fd, buf.data(), std::min<uint64_t>(buf.size(), length), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SysFail("read", "", errno);
    // The file ended before length bytes were read.
    if (n == 0) return Fail("read: file shrank while being sent");
    if (auto st = Write(std::string_view(buf.data(), static_cast<size_t>(n))); !st) return st;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<uint64_t>(n);
  }
  return {};
}

Status ResponseWriter::Flush() {
  if (!headerWritten_) WriteHeader(200);
  // Head and body leave in one write: no small packets for small answers.
  std::string out;
  if (!headSent_) out = takeHead(false);
  appendBuffered(out);
  return sendRaw(out);
}

// Ends the response: with the head still unsent, the whole body is in buffer_ and gets a
// Content-Length; otherwise the rest of the buffer goes out, then the final chunk.
Status ResponseWriter::Finish() {
  if (!headerWritten_) WriteHeader(200);
  std::string out;
  if (!headSent_) {
    out = takeHead(true);
    if (!BodyAllowed(status_)) buffer_.clear();
    appendBuffered(out);
  } else {
    appendBuffered(out);
    if (chunked_) out += "0\r\n\r\n";
  }
  auto st = sendRaw(out);
  // A client told a length that the handler did not fill would wait for bytes that never come.
  if (declaredLength_ && !head_ && BodyAllowed(status_) && written_ < *declaredLength_)
    mustClose_ = true;
  return st;
}

}  // namespace lumodesk::http
