/*
 * Pins down the note file format through the free functions serializeNote, parseNoteFile,
 * newNoteFileName and mergeUniqueTags. Serialization is checked byte for byte, and a write
 * followed by a read must give back the header fields, with their line breaks flattened to spaces.
 * Parsing of hand-made files is driven by a table in which every row checks every field of the
 * resulting NoteItem. parseNoteFile takes the full path, the text and a fallback mtime, and that
 * mtime becomes lastModified whenever the header has no usable updated value.
 */
#include <gtest/gtest.h>

#include "model/file_item.h"
#include "notes/note_file.h"

namespace lumodesk::notes {
namespace {

using Tags = std::vector<std::string>;

// Fallback modification time passed to parseNoteFile. Rows without a usable updated line expect
// exactly this value back, and it also feeds the expected timestamp string.
constexpr int64_t kMtime = 1'700'000'000'123;

// Header order is fixed: title, tags joined by comma and space, color, pinned as true or false,
// and updated in milliseconds. Then come the closing marker, one blank line, the content and a
// final newline.
TEST(NotesFileFormat, WritesTheExactHeaderAndBody) {
  model::NoteItem note;
  note.title = "Trip";
  note.tags = {"family", "travel"};
  note.colorHex = "#FFAA00";
  note.isPinned = true;
  note.lastModified = 1765000000000;
  note.content = "We drove north.";
  EXPECT_EQ(serializeNote(note),
            "---\ntitle: Trip\ntags: family, travel\ncolor: #FFAA00\npinned: true\n"
            "updated: 1765000000000\n---\n\nWe drove north.\n");
  // With no tags the key is still written, which leaves a trailing space after the colon, and
  // pinned is written as false rather than left out.
  note.tags.clear();
  note.isPinned = false;
  EXPECT_EQ(serializeNote(note),
            "---\ntitle: Trip\ntags: \ncolor: #FFAA00\npinned: false\nupdated: 1765000000000\n"
            "---\n\nWe drove north.\n");
}

// Header values that hold "---" or line breaks must come back as they were written.
TEST(NotesFileFormat, SingleLineFieldsSurviveAWriteAndReRead) {
  model::NoteItem note;
  note.title = "Before --- after\nsecond line";
  note.tags = {"a\r\nb", "--- c"};
  note.colorHex = "#111111\n---";
  note.lastModified = 42;
  note.content = "Body with --- inside\n---\nand a rule line.";
  std::string text = serializeNote(note);
  model::NoteItem back = parseNoteFile("/n/note_x_1.md", text, kMtime);
  // Each CR or LF in a header value becomes one space, so "a\r\nb" reads back as "a  b" with two
  // spaces. The body is not flattened: it holds a bare --- line and still comes back unchanged,
  // because the header ends at the first marker line after the opening one.
  EXPECT_EQ(back.title, "Before --- after second line");
  EXPECT_EQ(back.tags, (Tags{"a  b", "--- c"}));
  EXPECT_EQ(back.colorHex, "#111111 ---");
  EXPECT_EQ(back.lastModified, 42);
  EXPECT_EQ(back.content, note.content);
}

// One row of the lenient-parsing table: a file name under the notes folder, the raw text, and
// every field expected back. The name field only labels failures.
struct ParseCase {
  const char* name;
  const char* file;
  const char* text;
  const char* title;
  const char* content;
  Tags tags;
  const char* color;
  bool pinned;
  int64_t lastModified;
};

TEST(NotesFileFormat, ReadsHandMadeFilesLeniently) {
  // The expected defaults are color #25282A and pinned false. A missing title comes from the file
  // name without its extension and a leading note_, so note_x_1.md gives x_1. Tags come from
  // #words in the body as well as from header tags lines, with a leading # dropped. Only a line of
  // exactly three hyphens, optionally followed by blanks or a CR, closes the header.
  // 9223372036854775808 is one past the largest int64, so it falls back to the mtime.
  const ParseCase cases[] = {
      {"no header: title from the file name, defaults for the rest",
       "shopping.txt",
       "  milk\neggs #food\n\n",
       "shopping",
       "milk\neggs #food",
       {"food"},
       "#25282A",
       false,
       kMtime},
      {"CRLF header parses like LF",
       "note_trip_1.md",
       "---\r\ntitle: Trip\r\ntags: a, #b\r\ncolor: #123456\r\npinned: true\r\nupdated: 123\r\n"
       "---\r\n\r\nbody #c\r\n",
       "Trip",
       "body #c",
       {"a", "b", "c"},
       "#123456",
       true,
       123},
      {"opening marker without a closing one: all text is the body",
       "note_x_1.md",
       "---\ntitle: x\nbody",
       "x_1",
       "---\ntitle: x\nbody",
       {},
       "#25282A",
       false,
       kMtime},
      {"unusable pinned and updated values fall back",
       "a.md",
       "---\npinned: yes\nupdated: abc\n---\ntext",
       "a",
       "text",
       {},
       "#25282A",
       false,
       kMtime},
      {"updated that overflows falls back",
       "a.md",
       "---\nupdated: 9223372036854775808\n---\n",
       "a",
       "",
       {},
       "#25282A",
       false,
       kMtime},
      {"signed updated values",
       "a.md",
       "---\nupdated: -5\n---\n",
       "a",
       "",
       {},
       "#25282A",
       false,
       -5},
      {"three hyphens inside a value do not end the header",
       "a.md",
       "---\ntitle: a---b\ntags: x---y\n---\nbody",
       "a---b",
       "body",
       {"x---y"},
       "#25282A",
       false,
       kMtime},
      {"closing line with trailing blanks and CR",
       "a.md",
       "---\ntitle: T\n--- \t\r\nbody",
       "T",
       "body",
       {},
       "#25282A",
       false,
       kMtime},
      {"four hyphens or an indented marker do not close",
       "a.md",
       "---\ntitle: T\n----\n ---\nbody",
       "a",
       "---\ntitle: T\n----\n ---\nbody",
       {},
       "#25282A",
       false,
       kMtime},
      {"keys in any case, later values win, tags lines add up",
       "a.md",
       "---\nTitle: one\n TITLE : two\ntags: x\ntags: , #y,\nno colon here\ncolor:\n---\n",
       "two",
       "",
       {"x", "y"},
       "#25282A",
       false,
       kMtime},
      {"pinned accepts the usual spellings",
       "a.md",
       "---\npinned: T\n---\n",
       "a",
       "",
       {},
       "#25282A",
       true,
       kMtime},
      {"a file named note_ alone has an empty title",
       "note_.md",
       "hello",
       "",
       "hello",
       {},
       "#25282A",
       false,
       kMtime},
      {"header and body tags merge without repeats",
       "a.md",
       "---\ntags: Work, #work\n---\n#work #Work #new",
       "a",
       "#work #Work #new",
       {"Work", "work", "new"},
       "#25282A",
       false,
       kMtime},
  };
  // SCOPED_TRACE labels any failure with the row name, because all rows share one set of
  // expectations.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = std::string("/notes/LumoMemos/") + c.file;
    model::NoteItem n = parseNoteFile(path, c.text, kMtime);
    // The id must be the bare file name and filePath the full path passed in. timestamp must equal
    // FormatTimestamp of whichever lastModified was chosen.
    EXPECT_EQ(n.id, c.file);
    EXPECT_EQ(n.filePath, path);
    EXPECT_EQ(n.title, c.title);
    EXPECT_EQ(n.content, c.content);
    EXPECT_EQ(n.tags, c.tags);
    EXPECT_EQ(n.colorHex, c.color);
    EXPECT_EQ(n.isPinned, c.pinned);
    EXPECT_EQ(n.lastModified, c.lastModified);
    EXPECT_EQ(n.timestamp, model::FormatTimestamp(c.lastModified));
  }
}

// A name keeps the letters and digits of the title, turns each run of other characters into a
// single underscore with none at either end, and appends _<time>.md. When nothing is left, the
// name is note_<time>.md.
TEST(NotesFileFormat, FileNamesFromTitles) {
  const struct {
    const char* title;
    const char* name;
  } cases[] = {
      {"My trip to Paris!", "note_My_trip_to_Paris_77.md"},
      {"!!!", "note_77.md"},
      {"", "note_77.md"},
      {"  __Grüße aus Köln__  ", "note_Grüße_aus_Köln_77.md"},
      {"日記 2024", "note_日記_2024_77.md"},
      // Only the first 30 characters count (characters, not bytes).
      {"123456789012345678901234567890 and more", "note_123456789012345678901234567890_77.md"},
      {"ééééééééééééééééééééééééééééééXYZ", "note_éééééééééééééééééééééééééééééé_77.md"},
      {"abc\ndef", "note_abc_def_77.md"},
      // Bytes that are not UTF-8 never reach the file name.
      {"a\xff"
       "b",
       "note_a_b_77.md"},
  };
  for (const auto& c : cases) EXPECT_EQ(newNoteFileName(c.title, 77), c.name) << c.title;
}

// Each tag is trimmed and loses a leading #, and empty results are dropped. Duplicates are
// compared case-sensitively, so Family survives beside family. Tags from the first list come
// first, then the tags found only in the second.
TEST(NotesFileFormat, MergesTagsInFirstSeenOrder) {
  EXPECT_EQ(mergeUniqueTags({"family", " #Family ", "", "#", "family"}, {"family", "trip"}),
            (Tags{"family", "Family", "trip"}));
  EXPECT_EQ(mergeUniqueTags({}, {}), Tags{});
}

// A note with tens of thousands of tags keeps every one once, in first-seen order, whether it
// came from the header or the body. (How the cost grows with the count is measured by
// bench/notes_bench.cpp.)
TEST(NotesFileFormat, ManyTagsFromHeaderAndBodyMergeOnce) {
  // The header holds 20000 tags, t0 to t19999. The body repeats the even ones and adds 10000 of
  // its own, b0, b2 and so on. Expected: every header tag once, then the body-only tags in body
  // order.
  const int n = 20000;
  std::string header = "---\ntitle: t\ntags: ";
  std::string body;
  Tags want;
  for (int i = 0; i < n; ++i) {
    header += (i ? ", t" : "t") + std::to_string(i);
    want.push_back("t" + std::to_string(i));
  }
  // The body repeats every other header tag and adds as many of its own.
  for (int i = 0; i < n; i += 2) body += " #t" + std::to_string(i) + " #b" + std::to_string(i);
  for (int i = 0; i < n; i += 2) want.push_back("b" + std::to_string(i));
  // A blank line separates the closing marker from the body, matching what serializeNote writes.
  auto note = parseNoteFile("/n/note_t_1.md", header + "\n---\n\n" + body + "\n", 0);
  EXPECT_EQ(note.tags, want);
}

}  // namespace
}  // namespace lumodesk::notes
