/*
 * Decides which identity this installation runs with. readIdentity classifies the file as missing,
 * valid, corrupt or unusable; loadOrCreate keeps a valid file, moves a corrupt one aside, and
 * otherwise writes a fresh identity through writeNew. It falls back to an identity kept only in
 * memory whenever the folder or file cannot be used. An IdentityLock on a sibling .lock file is
 * held for the rest of loadOrCreate. writeNew never overwrites, so a writer that got there first
 * is noticed and its file re-read rather than replaced.
 */
#include "sync/identity/identity_file.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <variant>

#include "core/dirs.h"
#include "core/fd.h"
#include "core/file_write.h"
#include "core/log.h"
#include "core/path.h"
#include "sync/identity/limits.h"

namespace lumodesk::sync {

namespace {

constexpr mode_t kIdentityMode = 0600;
constexpr mode_t kConfigDirMode = 0755;

// The four outcomes of reading the file; Valid carries a note when the file's mode had to be
// tightened.
struct Missing {};
struct Valid {
  DeviceIdentity identity;
  std::string note;
};
struct Corrupt {
  std::string reason;
};
struct Unusable {
  std::string reason;
};
using FileState = std::variant<Missing, Valid, Corrupt, Unusable>;

FileState readIdentity(const std::string& path) {
  // Non-blocking, so that a FIFO put in its place cannot hang the start.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  // Only a missing file counts as Missing. Any other open error, such as EACCES, leaves the file
  // alone as Unusable.
  if (!fd) {
    if (errno == ENOENT) return Missing{};
    return Unusable{SysErrorText("open", path, errno)};
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Unusable{SysErrorText("stat", path, errno)};
  // A directory or other non-regular file at the path is Unusable, not Corrupt, so it is never
  // moved aside.
  if (!S_ISREG(st.st_mode)) return Unusable{path + " is not a regular file"};
  if (static_cast<uint64_t>(st.st_size) > kMaxIdentityFileBytes) {
    return Corrupt{fmt::format("{}: {} bytes, more than an identity holds", path, st.st_size)};
  }
  // One byte more than fstat reported, so a file that has grown reads past its recorded size. For
  // example, a 1000-byte file is read into 1001 bytes, and got stays 1000 unless it grew.
  std::string text(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t got = 0;
  while (got < text.size()) {
    const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return Unusable{SysErrorText("read", path, errno)};
    }
    got += static_cast<size_t>(n);
  }
  // It grew while being read: not a file we wrote.
  if (got > kMaxIdentityFileBytes) return Corrupt{path + ": grew past the size of an identity"};
  text.resize(got);
  auto identity = DeviceIdentity::FromPem(text);
  if (!identity) return Corrupt{path + ": " + identity.error().message};
  std::string note;
  // Any group or other permission bit triggers the fchmod. A failure there does not reject the
  // identity; it only becomes the note.
  if ((st.st_mode & 077) != 0) {
    // The key was readable by others; from now on at least it is not.
    note = ::fchmod(fd.get(), kIdentityMode) == 0
               ? fmt::format("{}: mode {:o} tightened to 600", path, st.st_mode & 07777)
               : SysErrorText("chmod", path, errno);
  }
  return Valid{std::move(*identity), std::move(note)};
}

// Flushes a folder, so that a rename in it survives a crash.
void syncDir(const std::string& dir) {
  // Open or flush failures are ignored, because the file is already in place and only its survival
  // after a crash is at stake.
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) (void)::fsync(fd.get());
}

// Places text at path through a temporary file, never replacing what is there. *taken is set
// when another writer was first.
Status writeNew(const std::string& path, const std::string& text, bool* taken) {
  *taken = false;
  // The process id plus a counter shared by all calls makes each temporary name differ within this
  // process. Because of O_EXCL, a clash with a leftover file moves on to the next number instead
  // of reusing it.
  static std::atomic<uint64_t> counter{0};
  std::string tmp;
  UniqueFd fd;
  for (;;) {
    tmp = fmt::format("{}.tmp-{}-{}", path, ::getpid(), counter++);
    fd.reset(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kIdentityMode));
    if (fd) break;
    if (errno != EEXIST) return SysFail("open", tmp, errno);
  }
  // Each failure after the temporary file exists removes it, so no partial key is left in the
  // folder.
  auto fail = [&](std::string_view op, const std::string& what, int err) {
    ::unlink(tmp.c_str());
    return SysFail(op, what, err);
  };
  // Exactly 0600, whatever the file-creation mask.
  if (::fchmod(fd.get(), kIdentityMode) != 0) return fail("chmod", tmp, errno);
  if (int err = WriteAll(fd.get(), text); err != 0) return fail("write", tmp, err);
  // The data is flushed before the rename, so the name never points at a half-written key after a
  // crash.
  if (::fsync(fd.get()) != 0) return fail("sync", tmp, errno);
  if (int err = fd.close(); err != 0) return fail("close", tmp, err);
  // EEXIST means a file appeared at path after it was read; the caller then reads that file
  // instead of keeping its own.
  if (int err = RenameNoReplace(tmp, path); err != 0) {
    *taken = err == EEXIST;
    return fail("rename", path, err);
  }
  syncDir(DirName(path));
  return {};
}

// Wall-clock milliseconds, used only to name a corrupt file that is moved aside.
int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A fresh identity that is never stored, with note saying why; this fails only when key generation
// itself fails.
Result<LoadedIdentity> memoryOnly(std::string note) {
  auto identity = DeviceIdentity::Generate();
  if (!identity) return std::unexpected(identity.error());
  return LoadedIdentity{std::move(*identity), IdentityOrigin::kMemoryOnly, std::move(note), {}};
}

// Holds an exclusive flock on the lock file while it lives; holds nothing when the file cannot be
// opened (a read-only folder, where nobody can create an identity either).
class IdentityLock {
 public:
  // O_NOFOLLOW refuses a symbolic link at the lock path. flock blocks until any other holder lets
  // go and is retried after a signal; any other failure leaves no lock held, and loading goes on.
  explicit IdentityLock(const std::string& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, kIdentityMode)) {
    if (!fd_) return;
    while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }

 private:
  UniqueFd fd_;
};

Result<LoadedIdentity> loadOrCreate(const std::string& path) {
  // An empty path, as IdentityPath gives for an empty settings path, means there is no folder to
  // keep a key in.
  if (path.empty()) return memoryOnly("no configuration folder: the device key lasts this run");
  const std::string dir = DirName(path);
  if (auto made = MakeDirAll(dir, kConfigDirMode); !made) {
    return memoryOnly(made.error().message + ": the device key lasts this run");
  }
  // The lock lives until this function returns, covering both rounds of reading and writing.
  IdentityLock lock(path + ".lock");
  IdentityOrigin origin = IdentityOrigin::kCreated;
  std::string brokenPath;
  std::string note;
  // A second round only when a writer that took no lock placed a file between our look and ours.
  for (int round = 0; round < 2; ++round) {
    FileState state = readIdentity(path);
    if (auto* valid = std::get_if<Valid>(&state)) {
      return LoadedIdentity{
          std::move(valid->identity), IdentityOrigin::kLoaded, std::move(valid->note), {}};
    }
    if (auto* unusable = std::get_if<Unusable>(&state)) {
      return memoryOnly(unusable->reason + ": left as it is; the device key lasts this run");
    }
    // The rename never replaces, so an older broken copy is kept. If the rename fails, the corrupt
    // file stays and the key lasts only this run.
    if (auto* corrupt = std::get_if<Corrupt>(&state)) {
      brokenPath = fmt::format("{}.broken-{}", path, nowMs());
      if (int err = RenameNoReplace(path, brokenPath); err != 0) {
        return memoryOnly(corrupt->reason + "; " + SysErrorText("rename", path, err) +
                          ": the device key lasts this run");
      }
      origin = IdentityOrigin::kReplaced;
      note = corrupt->reason + ": moved to " + brokenPath;
    }
    auto identity = DeviceIdentity::Generate();
    if (!identity) return std::unexpected(identity.error());
    const std::string pem = identity->ToPem();
    if (pem.empty()) return memoryOnly("identity: the key cannot be written as PEM");
    bool taken = false;
    auto written = writeNew(path, pem, &taken);
    // note and brokenPath are empty for a plain creation; for a replacement they describe the
    // move.
    if (written) return LoadedIdentity{std::move(*identity), origin, note, brokenPath};
    // Any write failure other than losing the race keeps the new key for this run only, still
    // reporting brokenPath if a file was moved aside.
    if (!taken) {
      note = (note.empty() ? "" : note + "; ") + written.error().message +
             ": the device key lasts this run";
      return LoadedIdentity{std::move(*identity), IdentityOrigin::kMemoryOnly, note, brokenPath};
    }
  }
  // Reached only when both rounds lost the race to another writer.
  return memoryOnly(path + ": keeps changing: the device key lasts this run");
}

}  // namespace

// A settings file dir/x gives dir/identity.pem, beside it.
std::string IdentityPath(std::string_view settingsPath) {
  if (settingsPath.empty()) return {};
  return JoinPath(DirName(settingsPath), "identity.pem");
}

Result<LoadedIdentity> LoadOrCreateIdentity(const std::string& path) {
  auto loaded = loadOrCreate(path);
  if (loaded && !loaded->note.empty()) Logf("[Lumodesk] Device identity: {}", loaded->note);
  return loaded;
}

}  // namespace lumodesk::sync
