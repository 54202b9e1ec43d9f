/*
 * Parses query strings and reads request bodies through the reader functions that the server or
 * MakeRequest wires into a Request. Read is the base: ReadBody loops on it into a string under a
 * size bound, and ReadToFile uses bodyToFile when set, else one Read into a buffer followed by a
 * full write to the file.
 */
#include "http/request.h"

#include <algorithm>
#include <vector>

#include "core/fd.h"
#include "core/text.h"

namespace lumodesk::http {

Query::Query(std::string_view raw) {
  while (!raw.empty()) {
    size_t amp = raw.find('&');
    std::string_view part = raw.substr(0, amp);
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
    // Empty pieces, as in a&&b, are skipped.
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

Result<std::string> Request::ReadBody(size_t limit) {
  std::string body;
  char buf[16384];
  for (;;) {
    auto n = Read(std::span<char>(buf, sizeof buf));
    if (!n) return std::unexpected(n.error());
    if (*n == 0) return body;
    // A body of exactly limit bytes passes, since the check runs before each append.
    if (body.size() + *n > limit) return Fail("http: request body too large");
    body.append(buf, *n);
  }
}

Result<size_t> Request::Read(std::span<char> buf) {
  if (!bodyReader || buf.empty()) return size_t{0};
  return bodyReader(buf);
}

FileRead Request::ReadToFile(int file, size_t max) {
  if (bodyToFile) return bodyToFile(file, max);
  // One read per call, at most 64 KiB; max 0 gives an empty buffer, which Read reports as 0.
  std::vector<char> buf(std::min<size_t>(max, 64 << 10));
  auto n = Read(buf);
  if (!n) return {.read = std::unexpected(n.error())};
  if (int err = WriteAll(file, std::string_view(buf.data(), *n)); err != 0)
    return {.writeError = err};
  return {.bytes = *n};
}

bool Request::ClientGone() const { return clientGoneProbe && clientGoneProbe(); }

}  // namespace lumodesk::http
