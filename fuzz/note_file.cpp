// Note files as found in the notes folder: written by this program, by hand, or by anything else.
#include "notes/note_file.h"

#include "fuzz_support.h"

namespace notes = lumodesk::notes;
using lumodesk::fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto note = notes::parseNoteFile("/home/u/Downloads/LumoMemos/note_x_1.md",
                                   lumodesk::fuzz::AsText(data, size), 1700000000000);
  Require(!note.title.empty(), "a note has a title");
  Require(!note.colorHex.empty(), "a note has a colour");
  // A note that is saved again keeps its pin and its time.
  auto again = notes::parseNoteFile(note.filePath, notes::serializeNote(note), 0);
  Require(again.isPinned == note.isPinned, "the pin survives a save");
  Require(again.lastModified == note.lastModified, "the time survives a save");
  return 0;
}
