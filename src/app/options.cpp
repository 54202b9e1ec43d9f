/*
 * Turns the argument list into Options, a help request or an error, scanning left to right. The
 * scan stops at the first argument that is not a flag, or at "--". A flag may have one or two
 * dashes and takes its value after "=" or, for addr and url-file, from the next argument. The
 * first help flag, bad syntax or unknown name ends the scan at once.
 */
#include "app/options.h"

#include "core/text.h"

namespace lumodesk::app {

ParseOutcome ParseOptions(const std::vector<std::string>& args) {
  ParseOutcome out;
  // Marks the outcome as an error and returns a copy of it, so each check can end parsing in a
  // single return.
  auto fail = [&](std::string message) {
    out.kind = ParseOutcome::kError;
    out.error = std::move(message);
    return out;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" or any word without a leading dash ends the options, and every later argument is
    // ignored.
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--" ends the options
    std::string body = arg.substr(dashes);
    // Refuses forms such as "---x" or "-=v", which name no flag.
    if (body.empty() || body[0] == '-' || body[0] == '=') return fail("bad flag syntax: " + arg);
    std::string name = body, value;
    bool hasValue = false;
    if (size_t eq = body.find('='); eq != std::string::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      hasValue = true;
    }
    if (name == "h" || name == "help") {
      out.kind = ParseOutcome::kHelp;
      return out;
    }
    if (name == "no-open") {
      // A bare "-no-open" means true. "-no-open=false" goes through ParseBool, and this flag never
      // takes the next argument.
      std::optional<bool> v = hasValue ? ParseBool(value) : true;
      if (!v) return fail("invalid boolean value \"" + value + "\" for -" + name + ": parse error");
      out.options.noOpen = *v;
      continue;
    }
    if (name == "addr" || name == "url-file") {
      if (!hasValue) {
        if (i + 1 >= args.size()) return fail("flag needs an argument: -" + name);
        value = args[++i];
      }
      (name == "addr" ? out.options.addr : out.options.urlFile) = value;
      continue;
    }
    return fail("flag provided but not defined: -" + name);
  }
  return out;
}

// The defaults shown here must match the initial values in Options.
std::string Usage(const std::string& program) {
  return "Usage of " + program +
         ":\n"
         "  -addr string\n"
         "    \tLocal UI listen address (default \"127.0.0.1:8924\")\n"
         "  -no-open\n"
         "    \tDo not automatically open browser window\n"
         "  -url-file string\n"
         "    \tOptional path to write the bound UI URL once ready\n";
}

}  // namespace lumodesk::app
