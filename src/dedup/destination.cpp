// Where an incoming file goes: PrecheckDuplicate before the transfer, ResolveDestination after it.
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "core/path.h"
#include "core/text.h"
#include "dedup/internal.h"

namespace lumodesk::dedup {

namespace {

namespace fs = std::filesystem;

// The status of a path: present (err 0), absent (ENOENT) or unknown (any other errno).
struct Probe {
  int err = 0;
  struct stat st {};
  bool exists() const { return err == 0; }
  bool absent() const { return err == ENOENT; }
  bool isDir() const { return err == 0 && S_ISDIR(st.st_mode); }
  bool isRegular() const { return err == 0 && S_ISREG(st.st_mode); }
};

Probe probe(const std::string& path) {
  Probe p;
  if (::stat(path.c_str(), &p.st) != 0) p.err = errno;
  return p;
}

// The directory entry itself, a link not followed: whether a name is taken. A link that points
// nowhere takes its name as much as a file does, since nothing may be placed through it.
Probe probeEntry(const std::string& path) {
  Probe p;
  if (::lstat(path.c_str(), &p.st) != 0) p.err = errno;
  return p;
}

std::string joinPath(const std::string& dir, std::string_view name) {
  fs::path joined = dir.empty() ? fs::path(name) : fs::path(dir) / fs::path(name);
  return joined.lexically_normal().string();
}

// An absolute, lexically clean form of a path, for telling whether two paths name one file.
std::string absolutePath(const std::string& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) abs = path;
  std::string out = abs.lexically_normal().string();
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Creates dir and its missing parents with 0755; failures show up later as failures to store.
void makeFolders(const std::string& dir) {
  if (dir.empty()) return;
  for (size_t slash = dir.find('/', 1); slash != std::string::npos;
       slash = dir.find('/', slash + 1)) {
    ::mkdir(dir.substr(0, slash).c_str(), 0755);
  }
  ::mkdir(dir.c_str(), 0755);
}

// A photo converted on the way (HEIC to JPEG or back) is looked for under its other extension.
std::string_view partnerExtension(std::string_view ext) {
  if (ext == "jpg" || ext == "jpeg") return "heic";
  if (ext == "heic") return "jpg";
  return "";
}

// Where the other format of a photo would be, its name shortened as a received one would be.
std::string siblingPath(const std::string& dir, const std::string& base, std::string_view partner) {
  return joinPath(dir, fitFileName(base, "", "." + std::string(partner)));
}

DestinationResult duplicate(std::string_view outcome, std::string of, std::string message) {
  return {std::string(outcome), "", std::move(of), std::move(message)};
}

// The staged file's metadata, each part read at most once and only when a decision needs it.
// Its own name ends in a temporary extension, so media-ness comes from the desired name's.
class StagedFile {
 public:
  StagedFile(std::string path, std::string ext) : path_(std::move(path)), ext_(std::move(ext)) {}
  const FileMetadata& photo() {
    if (!photo_) photo_ = photoMetadata(path_, ext_);
    return *photo_;
  }
  const std::string& digest() {
    if (!digest_) digest_ = computeSHA256(path_);
    return *digest_;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_, ext_;
  std::optional<FileMetadata> photo_;
  std::optional<std::string> digest_;
};

}  // namespace

Result<DestinationResult> ResolveDestination(const std::string& stagedPath,
                                             const std::string& destDir,
                                             std::string_view desiredName,
                                             std::string_view senderName) {
  makeFolders(destDir);
  std::string name = CleanDesiredFileName(desiredName);
  BaseExt parts = splitBaseExt(name);
  std::string target = joinPath(destDir, name);
  std::string absStaged = absolutePath(stagedPath);
  StagedFile staged(stagedPath, parts.ext);

  if (std::string_view partner = partnerExtension(parts.ext); !partner.empty()) {
    std::string sibling = siblingPath(destDir, parts.base, partner);
    if (probe(sibling).exists() && absolutePath(sibling) != absStaged &&
        isSamePhotoByExif(staged.photo(), photoMetadata(sibling, partner))) {
      return duplicate(kOutcomeConvertedDuplicate, sibling,
                       fmt::format("Identical photo already backed up as .{}", partner));
    }
  }

  Probe targetProbe = probeEntry(target);
  if (targetProbe.absent() || absolutePath(target) == absStaged) {
    return DestinationResult{std::string(kOutcomeUnique), target, "", ""};
  }

  // Files of different sizes cannot have equal digests: hashing them would only cost time.
  Probe stagedProbe = probe(staged.path());
  bool sizesDiffer = targetProbe.isRegular() && stagedProbe.isRegular() &&
                     targetProbe.st.st_size != stagedProbe.st.st_size;
  if (!sizesDiffer && !staged.digest().empty() && staged.digest() == computeSHA256(target)) {
    return duplicate(kOutcomeExactDuplicate, target, "Exact byte-for-byte duplicate (SHA-256)");
  }
  if (isSamePhotoByExif(staged.photo(), photoMetadata(target, ExtensionOf(target)))) {
    return duplicate(kOutcomeExactDuplicate, target, "Exact EXIF capture match");
  }

  std::string label = staged.photo().captureStamp;
  if (label.empty()) label = senderLabel(senderName);
  std::string candidate = joinPath(destDir, fitFileName(parts.base, "_" + label, parts.dotExt));
  for (int counter = 1;; ++counter) {
    Probe p = probeEntry(candidate);
    if (p.absent() || absolutePath(candidate) == absStaged) break;
    // A candidate that cannot be examined would be examined in vain forever.
    if (!p.exists()) return SysFail("lstat", candidate, p.err);
    candidate = joinPath(
        destDir, fitFileName(parts.base, fmt::format("_{}_{}", label, counter), parts.dotExt));
  }
  return DestinationResult{
      std::string(kOutcomeNameCollision), candidate, "",
      fmt::format("Preserved distinct file: renamed to avoid overwriting {}", name)};
}

DestinationResult PrecheckDuplicate(const std::string& destDir, std::string_view desiredName,
                                    int64_t declaredSize, std::string_view declaredSHA256,
                                    int64_t captureTimeMs, std::string_view make,
                                    std::string_view model) {
  std::string name = CleanDesiredFileName(desiredName);
  BaseExt parts = splitBaseExt(name);
  std::string target = joinPath(destDir, name);

  FileMetadata declared;
  declared.sha256 = ToLowerAscii(TrimSpace(declaredSHA256));
  if (captureTimeMs >= 1) declared.captureTime = captureTimeMs;
  declared.make = std::string(TrimSpace(make));
  declared.model = std::string(TrimSpace(model));
  declared.isMedia = isMediaExtension(parts.ext);

  std::string_view partner = partnerExtension(parts.ext);
  if (declared.captureTime && !partner.empty()) {
    std::string sibling = siblingPath(destDir, parts.base, partner);
    Probe p = probe(sibling);
    if (p.exists() && !p.isDir() && isSamePhotoByExif(declared, photoMetadata(sibling, partner))) {
      return duplicate(kOutcomeConvertedDuplicate, sibling,
                       fmt::format("Identical photo already backed up as .{}", partner));
    }
  }

  Probe t = probe(target);
  if (t.exists() && !t.isDir()) {
    // PrecheckNeedsDigest asks the same question.
    if (!declared.sha256.empty() && (declaredSize <= 0 || declaredSize == t.st.st_size)) {
      std::string actual = computeSHA256(target);
      if (!actual.empty() && EqualsIgnoreCase(actual, declared.sha256)) {
        return duplicate(kOutcomeExactDuplicate, target,
                         "Exact duplicate already on device (SHA-256)");
      }
    }
    if (declared.captureTime && declared.isMedia &&
        isSamePhotoByExif(declared, photoMetadata(target, ExtensionOf(target)))) {
      return duplicate(kOutcomeExactDuplicate, target, "Exact photo already on device (EXIF)");
    }
  }
  return DestinationResult{std::string(kOutcomeUnique), target, "", ""};
}

bool PrecheckNeedsDigest(const std::string& destDir, std::string_view desiredName,
                         int64_t declaredSize) {
  Probe t = probe(joinPath(destDir, CleanDesiredFileName(desiredName)));
  return t.exists() && !t.isDir() && (declaredSize <= 0 || declaredSize == t.st.st_size);
}

}  // namespace lumodesk::dedup
