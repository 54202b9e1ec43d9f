// The note store: one note per Markdown file in the LumoMemos folder of the download directory,
// plus the prompt compiler that joins notes into one text for the Gemini assistant.
//
// The service keeps no state between calls and takes no lock: every call reads the folder again.
// Two saves of the same note at once both write the whole file and the last one wins.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "model/records.h"

namespace lumodesk::notes {

// Largest note file that is listed. Above what one save request can carry, so every note saved
// through the API lists again; bigger files are someone else's data and are left out.
inline constexpr size_t kMaxNoteFileBytes = 16 << 20;
// Note files are created readable by everyone, as the user's other documents are.
inline constexpr mode_t kNoteFileMode = 0644;

class Service {
 public:
  // Yields the download directory; the notes folder lives inside it.
  using DirProvider = std::function<std::string()>;
  // Milliseconds since the Unix epoch; injectable so that tests can fix "now".
  using Clock = std::function<int64_t()>;

  explicit Service(DirProvider baseDownloadDir, Clock now = {});

  // The notes folder, created with its parents (0755) first; a failure to create it shows in the
  // read or write that follows.
  std::string NotesDir() const;

  // Every ".md" and ".txt" file of the folder as a note: pinned first, then newest first.
  // Files that cannot be read, and files too big to be notes, are left out; a missing folder is
  // an empty list.
  Result<std::vector<model::NoteItem>> GetNotes() const;

  // Writes one note and yields it as stored. An ID that names a ".md" note is kept, so that file
  // is rewritten in place; any other ID (a ".txt" note, a path, none) gets a new file name from
  // the title. A new name never replaces an existing file, and a failed write leaves the stored
  // note as it was.
  Result<model::NoteItem> SaveNote(const model::NoteItem& note) const;

  // Removes the note file of that ID; "invalid note id" for anything but a single entry name.
  Status DeleteNote(std::string_view id) const;

  // Flips the pin flag of the listed note with that ID and saves it (as a new ".md" file when the
  // note came from a ".txt" file); "note not found: <id>" when no note has that ID.
  Result<model::NoteItem> TogglePin(std::string_view id) const;

  // The prompt text for the notes in their given order; an empty topic adds no theme line.
  std::string FormatGeminiPrompt(const std::vector<model::NoteItem>& notes,
                                 std::string_view topic) const;

 private:
  DirProvider baseDownloadDir_;
  Clock now_;
};

// The prompt for the listed notes whose IDs are given (all notes for an empty list), in listing
// order; "no notes selected" when that leaves none.
Result<std::string> GenerateGeminiPrompt(const Service& notes,
                                         const std::vector<std::string>& noteIds,
                                         std::string_view topic);

}  // namespace lumodesk::notes
