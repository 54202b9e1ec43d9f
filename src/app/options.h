// Command-line options, parsed the way Go's flag package does: one or two dashes, the value as
// the next argument or after "=", booleans by their bare name; parsing stops at the first
// argument that is not an option.
#pragma once

#include <string>
#include <vector>

namespace lumodesk::app {

struct Options {
  std::string addr = "127.0.0.1:8924";
  bool noOpen = false;
  std::string urlFile;
};

struct ParseOutcome {
  enum Kind { kOk, kHelp, kError } kind = kOk;
  Options options;
  std::string error;  // for kError: the line printed before the usage
};

ParseOutcome ParseOptions(const std::vector<std::string>& args);

// The usage text, each option with its help text and default.
std::string Usage(const std::string& program);

}  // namespace lumodesk::app
