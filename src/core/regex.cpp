/*
 * Wraps PCRE2. Compile hands the compiled pattern to a shared Code that frees it when the last
 * Regex copy goes. Each search call builds its own match data, so calls on one Regex share nothing
 * mutable. search runs a single match, and groups turns PCRE2's offset vector into strings.
 */
#include "core/regex.h"

#include <pcre2.h>

#include <string>

namespace lumodesk {

struct Regex::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

namespace {

struct MatchData {
  explicit MatchData(const pcre2_code* code)
      : data(pcre2_match_data_create_from_pattern(code, nullptr)) {}
  ~MatchData() { pcre2_match_data_free(data); }
  MatchData(const MatchData&) = delete;
  MatchData& operator=(const MatchData&) = delete;
  pcre2_match_data* data;
};

// Runs one search from offset; the number of groups set, or <= 0 for no match.
int search(const pcre2_code* code, std::string_view subject, size_t offset, MatchData& md) {
  if (md.data == nullptr) return -1;
  return pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), offset, 0,
                     md.data, nullptr);
}

std::vector<std::string> groups(std::string_view subject, MatchData& md, int rc) {
  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
  uint32_t count = pcre2_get_ovector_count(md.data);
  std::vector<std::string> out;
  out.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    // Pairs past rc or marked unset become empty strings: "(a)|(b)" on "b" gives "b", "", "b".
    if (static_cast<int>(i) >= rc || ov[2 * i] == PCRE2_UNSET) {
      out.emplace_back();
      continue;
    }
    out.emplace_back(subject.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
  }
  return out;
}

}  // namespace

Result<Regex> Regex::Compile(std::string_view pattern, Options options) {
  uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (options.caseless) flags |= PCRE2_CASELESS;
  int errcode = 0;
  PCRE2_SIZE erroffset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                   flags, &errcode, &erroffset, nullptr);
  if (code == nullptr) {
    PCRE2_UCHAR buf[256];
    pcre2_get_error_message(errcode, buf, sizeof buf);
    return Fail("regex: " + std::string(reinterpret_cast<const char*>(buf)) + " at offset " +
                std::to_string(erroffset));
  }
  // JIT is an optimisation only; the interpreter serves when it is unavailable.
  pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  auto holder = std::make_shared<Code>();
  holder->code = code;
  return Regex(std::move(holder));
}

bool Regex::Matches(std::string_view subject) const {
  MatchData md(code_->code);
  return search(code_->code, subject, 0, md) > 0;
}

std::optional<std::vector<std::string>> Regex::Find(std::string_view subject) const {
  MatchData md(code_->code);
  int rc = search(code_->code, subject, 0, md);
  if (rc <= 0) return std::nullopt;
  return groups(subject, md, rc);
}

std::vector<std::vector<std::string>> Regex::FindAll(std::string_view subject) const {
  std::vector<std::vector<std::string>> out;
  MatchData md(code_->code);
  size_t offset = 0;
  while (offset <= subject.size()) {
    int rc = search(code_->code, subject, offset, md);
    if (rc <= 0) break;
    out.push_back(groups(subject, md, rc));
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.data);
    size_t end = ov[1];
    if (end == ov[0]) {
      // An empty match: step over one whole character so the next search cannot repeat it.
      end = ov[0] + 1;
      // Continuation bytes have the form 10xxxxxx, so the step lands on the first byte of the next
      // character.
      while (end < subject.size() && (static_cast<unsigned char>(subject[end]) & 0xC0) == 0x80)
        ++end;
    }
    // An offset equal to the size is still searched: "x*" on "ab" matches empty at 0, 1 and 2, the
    // last step sets offset to 3, and the loop stops.
    offset = end;
  }
  return out;
}

}  // namespace lumodesk
