// Headers, queries, requests and the response writer: the parts of HTTP that need no socket.
#include <algorithm>
#include <chrono>
#include <ctime>

#include "core/text.h"
#include "http/http.h"
#include "http/limits.h"

namespace lumodesk::http {

// ---- Headers ----

std::string Headers::Get(std::string_view name) const {
  // Scans in arrival order, so the first of duplicate fields wins; an absent field and an empty
  // value both give an empty string.
  for (const auto& [k, v] : fields_) {
    if (EqualsIgnoreCase(k, name)) return v;
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const auto& f) { return EqualsIgnoreCase(f.first, name); });
}

void Headers::Add(std::string name, std::string value) {
  fields_.emplace_back(std::move(name), std::move(value));
}

// Del before Add leaves exactly one field of that name, whatever its case, moved to the end of the
// order.
void Headers::Set(std::string name, std::string value) {
  Del(name);
  Add(std::move(name), std::move(value));
}

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& f) { return EqualsIgnoreCase(f.first, name); });
}

// ---- Query ----

Query::Query(std::string_view raw) {
  // Splits on '&' and then on the first '=' only: "a=1&&b&c=x=y" gives (a,1), (b,""), (c,x=y), and
  // the empty piece between the two ampersands is skipped. Keys and values are unescaped
  // separately, so an encoded '&' or '=' stays inside its part.
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view part = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    if (part.empty()) continue;
    size_t eq = part.find('=');
    std::string_view key = part.substr(0, eq);
    std::string_view value =
        eq == std::string_view::npos ? std::string_view() : part.substr(eq + 1);
    params_.emplace_back(QueryUnescape(key), QueryUnescape(value));
  }
}

std::string Query::Get(std::string_view name) const {
  for (const auto& [k, v] : params_) {
    if (k == name) return v;
  }
  return {};
}

bool Query::Has(std::string_view name) const {
  return std::any_of(params_.begin(), params_.end(),
                     [&](const auto& p) { return p.first == name; });
}

// ---- Request ----

Result<std::string> Request::ReadBody(size_t limit) {
  std::string body;
  char buf[16384];
  for (;;) {
    auto n = Read(std::span<char>(buf, sizeof buf));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return body;
    // The check runs before appending, so exactly limit bytes pass: with limit 10, reads of 8 and
    // 2 succeed, while 8 and then 4 fail.
    if (body.size() + *n > limit) return Fail("http: request body too large");
    body.append(buf, *n);
  }
}

Result<size_t> Request::Read(std::span<char> buf) {
  // Without a reader, or with an empty buffer, this reports 0, which callers take as the end of
  // the body, even mid-body.
  if (!bodyReader || buf.empty()) return size_t{0};
  return bodyReader(buf);
}

bool Request::ClientGone() const { return clientGoneProbe && clientGoneProbe(); }

// Builds a request for tests: target split at the first '?', path decoded, fixed loopback
// addresses, and a body served from memory.
Request MakeRequest(std::string method, std::string target, std::string body, Headers headers) {
  Request r;
  r.method = std::move(method);
  r.target = std::move(target);
  size_t q = r.target.find('?');
  r.path = PathUnescape(std::string_view(r.target).substr(0, q));
  if (q != std::string::npos) r.rawQuery = r.target.substr(q + 1);
  r.query = Query(r.rawQuery);
  r.headers = std::move(headers);
  r.remoteAddress = "127.0.0.1:50000";
  r.localAddress = "127.0.0.1:8924";
  r.contentLength = body.size();
  // The body and its read offset live in one shared pair, so every copy of bodyReader advances the
  // same offset; each byte is handed out once and later reads return 0.
  auto shared = std::make_shared<std::pair<std::string, size_t>>(std::move(body), 0);
  r.bodyReader = [shared](std::span<char> buf) -> Result<size_t> {
    auto& [data, off] = *shared;
    size_t n = std::min(buf.size(), data.size() - off);
    std::copy_n(data.data() + off, n, buf.data());
    off += n;
    return n;
  };
  return r;
}

// ---- Status texts ----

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

// Drops an earlier Content-Length so it cannot cut the text short. The status counts only when no
// header was written yet, since WriteHeader ignores later calls.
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

// Only the first call counts. A declared Content-Length is read here, once; a value that does not
// parse is removed so the writer frames the body itself.
void ResponseWriter::WriteHeader(int status) {
  if (headerWritten_) return;
  headerWritten_ = true;
  status_ = status;
  std::string cl = headers_.Get("Content-Length");
  if (!cl.empty()) {
    try {
      declaredLength_ = std::stoull(cl);
    } catch (...) {
      headers_.Del("Content-Length");
    }
  }
}

// An empty send succeeds without reaching the sink. After the sink fails once, every later send
// fails at once and mustClose_ keeps the connection from reuse.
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

// Chooses the framing once, when the head goes out. finalBodyKnown is true only from Finish, where
// buffer_ holds the whole body; otherwise more writes may follow, which needs chunks or a close.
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
      // HEAD buffers nothing, so the length comes from written_: a handler that wrote 1234 bytes
      // gives Content-Length 1234, one that wrote none gives no length.
      headers_.Set("Content-Length", std::to_string(written_));
    }
  } else if (!head_ && canChunk_) {
    chunked_ = true;
    headers_.Set("Transfer-Encoding", "chunked");
  } else if (!head_) {
    // An HTTP/1.0 client knows no chunks: the end of the body is the end of the connection.
    headers_.Set("Connection", "close");
  }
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
    // Chunk size in hex: 300 buffered bytes go out as 12c, CRLF, the bytes, CRLF.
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
  // Overrun of a declared length: only the bytes that fit are kept and sent, e.g. declared 10,
  // written 6, a 7-byte write keeps 4; the rest is dropped and the call fails.
  if (declaredLength_ && written_ + bytes.size() > *declaredLength_) {
    buffer_.append(bytes.substr(0, *declaredLength_ - written_));
    written_ = *declaredLength_;
    (void)Flush();
    return Fail("http: wrote more than the declared Content-Length");
  }
  written_ += bytes.size();
  if (head_) return {};
  buffer_.append(bytes);
  // Bytes collect until kResponseBufferBytes; a body that never reaches it leaves through Finish
  // with a Content-Length.
  if (buffer_.size() < kResponseBufferBytes) return {};
  return Flush();
}

Status ResponseWriter::Flush() {
  if (!headerWritten_) WriteHeader(200);
  // Head and body leave in one write: no small packets for small answers.
  std::string out;
  if (!headSent_) out = takeHead(false);
  appendBuffered(out);
  return sendRaw(out);
}

Status ResponseWriter::Finish() {
  if (!headerWritten_) WriteHeader(200);
  std::string out;
  if (!headSent_) {
    out = takeHead(true);
    if (!BodyAllowed(status_)) buffer_.clear();
    appendBuffered(out);
  } else {
    appendBuffered(out);
    // The zero-size chunk ends a chunked body; it is needed only when the head already went out,
    // because a head taken here in Finish uses Content-Length.
    if (chunked_) out += "0\r\n\r\n";
  }
  auto st = sendRaw(out);
  // A client told a length that the handler did not fill would wait for bytes that never come.
  if (declaredLength_ && !head_ && BodyAllowed(status_) && written_ < *declaredLength_)
    mustClose_ = true;
  return st;
}

// ---- Recorder ----

Recorder::Recorder(bool headRequest) {
  // The sink captures this, so the Recorder has to stay where it was built while its writer is in
  // use.
  writer = std::make_unique<ResponseWriter>(
      [this](std::string_view bytes) -> Status {
        raw.append(bytes);
        return {};
      },
      headRequest);
}

void Recorder::Done() {
  (void)writer->Finish();
  // Parses the captured bytes back into status, headers and body; with no blank line ending a
  // head, the fields keep their old values.
  size_t end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return;
  std::string_view head(raw.data(), end);
  size_t lineEnd = head.find("\r\n");
  std::string_view statusLine = head.substr(0, lineEnd);
  // The status code is the three characters after "HTTP/1.1 ": "HTTP/1.1 404 Not Found" gives 404.
  if (statusLine.size() >= 12) status = std::stoi(std::string(statusLine.substr(9, 3)));
  headers = Headers();
  // The first line is the status line, so the loop starts at the line after it; lines without a
  // colon are skipped.
  while (lineEnd != std::string_view::npos) {
    size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    std::string_view line = head.substr(
        start, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - start);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      headers.Add(std::string(line.substr(0, colon)),
                  std::string(TrimSpace(line.substr(colon + 1))));
    }
  }
  std::string_view rest(raw.data() + end + 4, raw.size() - end - 4);
  body.clear();
  if (EqualsIgnoreCase(headers.Get("Transfer-Encoding"), "chunked")) {
    while (!rest.empty()) {
      size_t nl = rest.find("\r\n");
      // Decodes chunks: 5 CRLF hello CRLF 0 CRLF CRLF reads size 5, takes hello, skips 1+2+5+2 =
      // 10 bytes, then stops at size 0.
      size_t n = std::stoul(std::string(rest.substr(0, nl)), nullptr, 16);
      if (n == 0) break;
      body.append(rest.substr(nl + 2, n));
      rest.remove_prefix(nl + 2 + n + 2);
    }
  } else {
    body.assign(rest);
  }
}

}  // namespace lumodesk::http
