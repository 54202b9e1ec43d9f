// Starting external programs found on PATH. Nothing here goes through a shell: arguments are
// passed to the program as they are.
#pragma once

#include <string>
#include <vector>

#include "core/result.h"

namespace lumodesk {

// The full path of an executable named like a PATH entry, or the error
// `exec: "name": executable file not found in $PATH`.
Result<std::string> LookPath(const std::string& name);

// Starts argv[0] (looked up on PATH) with the rest as its arguments and does not wait for it.
// The program runs in its own session and is never left as a zombie of this process. The
// error says why it could not be started.
Status StartDetached(const std::vector<std::string>& argv);

struct ProcessOutput {
  int exitCode = -1;   // -1 when it died by a signal
  std::string output;  // standard output and standard error together
};

// Runs argv[0] (looked up on PATH), waits for it and collects its combined output. Fails only
// when the program cannot be started; a non-zero exit is reported in exitCode.
Result<ProcessOutput> RunAndWait(const std::vector<std::string>& argv);

// "exit status N" for a failed run, in the words every caller reports it with.
std::string ExitStatusText(const ProcessOutput& out);

// Opens a URL or file with the desktop's default opener: the first of xdg-open, x-www-browser and
// www-browser found on PATH, waiting for it to finish.
Status OpenWithDefaultBrowser(const std::string& target);

}  // namespace lumodesk
