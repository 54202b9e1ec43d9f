/*
 * Stores notes as files in one folder under the download directory, and each call works from the
 * folder as it finds it at that moment. GetNotes lists the folder and keeps non-directory entries
 * with a note extension. It reads each of those within the size cap, parses it and sorts the
 * result; TogglePin and GenerateGeminiPrompt both start from that list. SaveNote rebuilds the note
 * from the request, then either rewrites the file of a kept ID or creates a file under a new,
 * unused name. Every path is built from NotesDir, which tries to create the folder on each call.
 */
#include "notes/service.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>
#include <utility>

#include "core/clock.h"
#include "core/dirs.h"
#include "core/file_write.h"
#include "core/path.h"
#include "core/read_file.h"
#include "core/text.h"
#include "model/file_item.h"
#include "model/safety.h"
#include "notes/note_file.h"

namespace lumodesk::notes {
namespace {

constexpr std::string_view kNotesFolder = "LumoMemos";
// A new note takes the save time as its name; when that name is taken (two notes of the same
// title within one millisecond), the next milliseconds are tried instead of overwriting.
constexpr int kNameAttempts = 1000;

bool isNoteExtension(std::string_view name) {
  std::string ext = ToLowerAscii(PathExt(name));
  return ext == ".md" || ext == ".txt";
}

// Removal of a file or an empty folder, reporting the error the way the platform's remove does.
Status removePath(const std::string& path) {
  // unlink is tried first and rmdir only if it fails. rmdir's error is reported unless it is
  // ENOTDIR, which means the path is not a folder, so unlink's error is the telling one. A missing
  // path reports ENOENT either way.
  if (::unlink(path.c_str()) == 0) return {};
  int unlinkErr = errno;
  if (::rmdir(path.c_str()) == 0) return {};
  int rmdirErr = errno;
  return SysFail("remove", path, rmdirErr != ENOTDIR ? rmdirErr : unlinkErr);
}

}  // namespace

Service::Service(DirProvider baseDownloadDir, Clock now)
    : baseDownloadDir_(std::move(baseDownloadDir)), now_(now ? std::move(now) : NowMs) {}

std::string Service::NotesDir() const {
  std::string dir = JoinPath(baseDownloadDir_(), kNotesFolder);
  (void)MakeDirAll(dir, 0755);
  return dir;
}

Result<std::vector<model::NoteItem>> Service::GetNotes() const {
  std::string dir = NotesDir();
  std::vector<model::NoteItem> notes;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) {
    // A folder that is still missing after NotesDir tried to create it lists as empty rather than
    // failing.
    if (errno == ENOENT) return notes;
    return SysFail("open", dir, errno);
  }
  std::vector<std::string> names;
  int readErr = 0;
  for (;;) {
    // readdir returns null both at the end of the folder and on error; only errno, cleared
    // beforehand, tells them apart.
    errno = 0;
    dirent* e = ::readdir(d);
    if (e == nullptr) {
      readErr = errno;
      break;
    }
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    bool isDir = e->d_type == DT_DIR;
    // Some filesystems leave d_type unknown, and then lstat decides; being lstat, a symbolic link
    // to a folder does not count as a folder.
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      isDir = ::lstat(JoinPath(dir, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    if (!isDir && isNoteExtension(name)) names.push_back(std::move(name));
  }
  ::closedir(d);
  if (readErr != 0) return SysFail("readdirent", dir, readErr);
  // Sorting the names gives a fixed read order, which stable_sort then keeps among notes of equal
  // pin state and time.
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    std::string path = JoinPath(dir, name);
    auto file = ReadWholeFile(path, kMaxNoteFileBytes);
    if (!file) continue;
    notes.push_back(parseNoteFile(path, file->text, file->modifiedMs));
  }
  std::stable_sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) {
    // Pinned notes come first, then the larger lastModified comes first.
    if (a.isPinned != b.isPinned) return a.isPinned;
    return a.lastModified > b.lastModified;
  });
  return notes;
}

Result<model::NoteItem> Service::SaveNote(const model::NoteItem& in) const {
  // The ".md" test is case-sensitive, so "a.MD" gets a new name just like a ".txt" note.
  bool keepId = !in.id.empty() && in.id.ends_with(".md") && model::IsValidSingleEntryName(in.id);
  // Read once so that retries step through consecutive milliseconds: nameMs, nameMs + 1, and so on
  // up to nameMs + 999.
  int64_t nameMs = keepId ? 0 : now_();
  std::string dir = NotesDir();

  model::NoteItem note;
  // The stored time comes from a second clock read, not from the one used for the name.
  note.lastModified = now_();
  note.timestamp = model::FormatTimestamp(note.lastModified);
  std::vector<std::string> given;
  given.reserve(in.tags.size());
  for (const auto& t : in.tags) given.push_back(singleLine(t));
  // Given tags come before the tags extracted from the content, and each is kept once.
  note.tags = mergeUniqueTags(given, model::ExtractTags(in.content));
  note.title = singleLine(TrimSpace(in.title));
  note.content = std::string(TrimSpace(in.content));
  note.colorHex = in.colorHex.empty() ? std::string(kDefaultColor) : singleLine(in.colorHex);
  note.isPinned = in.isPinned;

  Status written;
  if (keepId) {
    note.id = in.id;
    note.filePath = JoinPath(dir, note.id);
    written = ReplaceFile(note.filePath, serializeNote(note), kNoteFileMode);
  } else {
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
      note.id = newNoteFileName(note.title, nameMs + attempt);
      note.filePath = JoinPath(dir, note.id);
      bool taken = false;
      written = CreateNewFile(note.filePath, serializeNote(note), kNoteFileMode, &taken);
      // Stops on success or on any failure other than a taken name; after 1000 taken names the
      // last failure is returned.
      if (written || !taken) break;
    }
  }
  if (!written) return std::unexpected(written.error());
  return note;
}

Status Service::DeleteNote(std::string_view id) const {
  if (!model::IsValidSingleEntryName(id)) return Fail("invalid note id");
  return removePath(JoinPath(NotesDir(), id));
}

Result<model::NoteItem> Service::TogglePin(std::string_view id) const {
  auto notes = GetNotes();
  // The pin is flipped on the note as currently stored. A ".txt" note is saved as a new ".md"
  // file, and this call leaves its ".txt" file untouched.
  if (!notes) return std::unexpected(notes.error());
  for (auto& note : *notes) {
    if (note.id != id) continue;
    note.isPinned = !note.isPinned;
    return SaveNote(note);
  }
  return Fail("note not found: " + std::string(id));
}

Result<std::string> GenerateGeminiPrompt(const Service& notes,
                                         const std::vector<std::string>& noteIds,
                                         std::string_view topic) {
  auto all = notes.GetNotes();
  if (!all) return std::unexpected(all.error());
  std::vector<model::NoteItem> chosen;
  for (auto& note : *all) {
    // Unknown IDs are ignored, and a repeated ID still picks its note only once; the order is the
    // listing's, not that of noteIds.
    if (noteIds.empty() || std::find(noteIds.begin(), noteIds.end(), note.id) != noteIds.end()) {
      chosen.push_back(std::move(note));
    }
  }
  if (chosen.empty()) return Fail("no notes selected");
  return notes.FormatGeminiPrompt(chosen, topic);
}

}  // namespace lumodesk::notes
