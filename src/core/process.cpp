/*
 * Finds programs on PATH and starts them without a shell, in two ways. StartDetached double-forks
 * and learns through a close-on-exec pipe whether exec succeeded. RunAndWait uses posix_spawn with
 * standard output and error sent into one pipe, which it drains before reaping the child. Both
 * clear the signal mask, restore SIGPIPE and give the program /dev/null as standard input.
 */
#include "core/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "core/fd.h"

extern char** environ;

namespace lumodesk {

namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, and any of the three execute bits counts, whoever runs the
  // program.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

std::vector<char*> CArgs(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  // The pointers point into argv's strings, so the result is usable only while argv lives
  // unchanged; the trailing null ends the list as execve and posix_spawn require.
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

std::string NotFound(const std::string& name) {
  return "exec: \"" + name + "\": executable file not found in $PATH";
}

}  // namespace

Result<std::string> LookPath(const std::string& name) {
  if (name.empty()) return Fail(NotFound(name));
  // A name containing a slash is checked as given and never searched for.
  if (name.find('/') != std::string::npos) {
    if (IsExecutableFile(name)) return name;
    return Fail(NotFound(name));
  }
  const char* env = std::getenv("PATH");
  std::string path = env ? env : "";
  size_t start = 0;
  // "<=" lets a trailing colon, or an empty or unset PATH, yield a final empty entry read as the
  // current folder: "/bin::/usr/bin" tries "/bin", "." and "/usr/bin".
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (IsExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return Fail(NotFound(name));
}

Status StartDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return Fail("exec: no command");
  auto path = LookPath(argv[0]);
  if (!path) return std::unexpected(path.error());
  auto args = CArgs(argv);

  // A pipe that closes on a successful exec tells the parent whether the grandchild started.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return SysFail("pipe", "", errno);
  UniqueFd reportRead(report[0]), reportWrite(report[1]);
  pid_t child = ::fork();
  if (child < 0) return SysFail("fork/exec", *path, errno);
  if (child == 0) {
    // Intermediate child: start the program in a new session and leave at once, so that the
    // program is adopted by init and never becomes our zombie.
    reportRead.reset();
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild == 0) {
      // The program must not inherit our blocked signals or ignored SIGPIPE.
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::signal(SIGPIPE, SIG_DFL);
      int devnull = ::open("/dev/null", O_RDWR);
      if (devnull >= 0) {
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(devnull, 2);
      }
      ::execve(path->c_str(), args.data(), environ);
      // Reached only when execve failed: the errno goes up the pipe, and _exit skips atexit
      // handlers and stdio buffers copied from the parent.
      int err = errno;
      (void)!::write(reportWrite.get(), &err, sizeof err);
      ::_exit(127);
    }
    if (grandchild < 0) {
      int err = errno;
      (void)!::write(reportWrite.get(), &err, sizeof err);
    }
    ::_exit(0);
  }
  // The parent must drop its own write end, or the read below would never see end of file.
  reportWrite.reset();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t n;
  do {
    // Blocks until the grandchild either execs, which closes its write end and yields 0 bytes, or
    // writes its errno.
    n = ::read(reportRead.get(), &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  // Only a whole int counts as a failure report; end of file or a short read means the program
  // started.
  if (n == static_cast<ssize_t>(sizeof err)) return SysFail("fork/exec", *path, err);
  return {};
}

Result<ProcessOutput> RunAndWait(const std::vector<std::string>& argv) {
  if (argv.empty()) return Fail("exec: no command");
  auto path = LookPath(argv[0]);
  if (!path) return std::unexpected(path.error());
  auto args = CArgs(argv);

  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return SysFail("pipe", "", errno);
  UniqueFd outRead(out[0]), outWrite(out[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  // posix_spawn returns its error number instead of setting errno, so rc is what goes to SysFail.
  int rc = posix_spawn(&pid, path->c_str(), &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // Closing the parent's copy of the write end lets read return 0 once the child and anything it
  // hands the pipe to have closed it.
  outWrite.reset();
  if (rc != 0) return SysFail("fork/exec", *path, rc);
  ProcessOutput result;
  char buf[4096];
  for (;;) {
    // The pipe is drained before waitpid, so a child writing more than the pipe holds is not left
    // blocked while the parent waits.
    ssize_t n = ::read(outRead.get(), buf, sizeof buf);
    if (n > 0) {
      result.output.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  outRead.reset();
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child that did not exit normally, for example one killed by a signal, gets -1.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string ExitStatusText(const ProcessOutput& out) {
  return out.exitCode < 0 ? std::string("signal: killed")
                          : "exit status " + std::to_string(out.exitCode);
}

Status OpenWithDefaultBrowser(const std::string& target) {
  static const char* kOpeners[] = {"xdg-open", "x-www-browser", "www-browser"};
  for (const char* opener : kOpeners) {
    // Only the first opener found runs; if it fails, its exit status is the error and later
    // openers are not tried.
    if (!LookPath(opener)) continue;
    auto run = RunAndWait({opener, target});
    if (!run) return std::unexpected(run.error());
    if (run->exitCode != 0) return Fail(ExitStatusText(*run));
    return {};
  }
  return Fail("exec: \"xdg-open,x-www-browser,www-browser\": executable file not found in $PATH");
}

}  // namespace lumodesk
