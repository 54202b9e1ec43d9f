// Regular expressions through PCRE2 in UTF + UCP mode, so that \p{L}, \p{N}, \w and case folding
// follow Unicode. Subjects may hold invalid UTF-8: such bytes never match, they do not fail the
// search. A compiled Regex is immutable and safe to share between threads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace lumodesk {

class Regex {
 public:
  struct Options {
    bool caseless = false;
  };
  // The error carries PCRE2's message and the offset of the fault in the pattern.
  static Result<Regex> Compile(std::string_view pattern, Options options);
  static Result<Regex> Compile(std::string_view pattern) { return Compile(pattern, Options{}); }

  // Whether the pattern matches anywhere in the subject.
  bool Matches(std::string_view subject) const;

  // The first match: group 0 is the whole match, then each capture group (empty when a group
  // took no part in the match).
  std::optional<std::vector<std::string>> Find(std::string_view subject) const;

  // Every non-overlapping match from left to right, each as in Find.
  std::vector<std::vector<std::string>> FindAll(std::string_view subject) const;

 private:
  struct Code;
  explicit Regex(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
  std::shared_ptr<const Code> code_;
};

}  // namespace lumodesk
