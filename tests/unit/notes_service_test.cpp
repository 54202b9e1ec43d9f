/*
 * Tests notes::Service against a real temporary folder. Notes live as files in LumoMemos under the
 * download path from the first callback, and the second callback gives the clock used for new
 * names and lastModified. SaveNote writes a note that keeps the id of an existing .md file back to
 * that file; other notes get a new .md file named from the title and the clock. GetNotes reads .md
 * and .txt files, pinned first and then newest. Helpers cap file sizes, set mtimes, write sparse
 * files and run a save in a child process, covering permissions, failed writes and links.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "files_fixture.h"
#include "model/file_item.h"
#include "notes/service.h"
#include "test_support.h"

namespace lumodesk::notes {
namespace {

using lumodesk::testing::FileSizeLimit;
using lumodesk::testing::ListNames;
using lumodesk::testing::ModeOf;
using lumodesk::testing::ReadText;
using lumodesk::testing::SetMtimeMs;
using lumodesk::testing::TempDir;
using lumodesk::testing::WriteSparse;
using lumodesk::testing::WriteText;
using Tags = std::vector<std::string>;

class NotesServiceTest : public ::testing::Test {
 protected:
  // umask is fixed at 022 so the 0644 and 0755 modes checked below do not depend on the
  // environment; the destructor restores the old mask.
  NotesServiceTest() : svc_([this] { return downloads_; }, [this] { return now_; }) {
    oldMask_ = ::umask(022);
  }
  ~NotesServiceTest() override { ::umask(oldMask_); }

  std::string memos() const { return downloads_ + "/LumoMemos"; }
  model::NoteItem draft(std::string title, std::string content = "text") {
    model::NoteItem n;
    n.title = std::move(title);
    n.content = std::move(content);
    return n;
  }

  TempDir tmp_;
  std::string downloads_ = tmp_ / "Downloads";
  // The clock callback reads now_ on each call, so tests move it forward between saves to get
  // distinct times.
  int64_t now_ = 1'765'000'000'000;
  Service svc_;
  mode_t oldMask_;
};

TEST_F(NotesServiceTest, NewNoteGetsANameFromItsTitleAndTheExactFileText) {
  model::NoteItem in = draft("  My trip to Paris!  ", "\n  We saw #family and #Paris.  \n");
  in.tags = {"family", "#Family"};
  in.isPinned = true;
  // The incoming lastModified and filePath are replaced. Title and content are trimmed. Given tags
  // and #words from the content are merged without exact repeats: family and #Family, plus the
  // body's #family and #Paris, give family, Family, Paris.
  in.lastModified = 5;  // ignored
  in.filePath = "/elsewhere/x.md";
  auto saved = svc_.SaveNote(in);
  ASSERT_TRUE(saved) << saved.error().message;

  EXPECT_EQ(saved->id, "note_My_trip_to_Paris_1765000000000.md");
  EXPECT_EQ(saved->filePath, memos() + "/" + saved->id);
  EXPECT_EQ(saved->title, "My trip to Paris!");
  EXPECT_EQ(saved->content, "We saw #family and #Paris.");
  EXPECT_EQ(saved->tags, (Tags{"family", "Family", "Paris"}));
  EXPECT_EQ(saved->colorHex, "#25282A");
  EXPECT_TRUE(saved->isPinned);
  EXPECT_EQ(saved->lastModified, now_);
  EXPECT_EQ(saved->timestamp, model::FormatTimestamp(now_));
  EXPECT_EQ(ReadText(saved->filePath),
            "---\ntitle: My trip to Paris!\ntags: family, Family, Paris\ncolor: #25282A\n"
            "pinned: true\nupdated: 1765000000000\n---\n\nWe saw #family and #Paris.\n");
  // With umask 022, the new file is 0644 and the created folder 0755.
  EXPECT_EQ(ModeOf(saved->filePath), 0644u);
  EXPECT_EQ(ModeOf(memos()), 0755u);

  // What was stored is what the listing reads back.
  auto listed = svc_.GetNotes();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(model::ToJson((*listed)[0]), model::ToJson(*saved));
}

TEST_F(NotesServiceTest, TitleWithoutLettersOrDigitsGivesTheBareName) {
  auto saved = svc_.SaveNote(draft("!!!"));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->id, "note_1765000000000.md");
}

// Keeping the id rewrites that file even though the title changed, so no second file appears.
// lastModified takes the clock value at the second save.
TEST_F(NotesServiceTest, KeptIdRewritesTheSameFile) {
  auto first = svc_.SaveNote(draft("Old title"));
  ASSERT_TRUE(first);
  model::NoteItem edit = *first;
  edit.title = "A completely new title";
  edit.content = "changed";
  now_ += 60'000;
  auto second = svc_.SaveNote(edit);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(second->lastModified, now_);
  EXPECT_EQ(ListNames(memos()), Tags{first->id});
  auto listed = svc_.GetNotes();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].title, "A completely new title");
  EXPECT_EQ((*listed)[0].content, "changed");
}

TEST_F(NotesServiceTest, IdsThatAreNotPlainMdNamesGetANewFile) {
  WriteText(tmp_ / "outside.md", "keep");
  // Ids with path parts, an upper-case extension or only blanks are not reused: each save gets a
  // fresh name from the title. Each note is deleted again before the next id is tried, and the
  // file outside the folder is never touched.
  for (const char* id : {"../outside.md", "a/b.md", "..", "note.MD", "   "}) {
    auto saved = svc_.SaveNote([&] {
      model::NoteItem n = draft("Fresh");
      n.id = id;
      return n;
    }());
    ASSERT_TRUE(saved) << id;
    EXPECT_EQ(saved->id, "note_Fresh_" + std::to_string(now_) + ".md") << id;
    ASSERT_TRUE(svc_.DeleteNote(saved->id)) << id;
  }
  EXPECT_EQ(ReadText(tmp_ / "outside.md"), "keep");
}

// The same title and the same clock give the same base name, yet both saves succeed with distinct
// ids and their own files.
TEST_F(NotesServiceTest, TwoNewNotesInOneMillisecondKeepBothFiles) {
  auto a = svc_.SaveNote(draft("Same", "first"));
  auto b = svc_.SaveNote(draft("Same", "second"));
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  EXPECT_NE(a->id, b->id);
  EXPECT_EQ(ListNames(memos()).size(), 2u);
  EXPECT_NE(ReadText(a->filePath).find("first"), std::string::npos);
  EXPECT_NE(ReadText(b->filePath).find("second"), std::string::npos);
}

// A full disk in the middle of a save: the note keeps its old text, and no half-written file
// (of the note or of a new one) is left behind.
TEST_F(NotesServiceTest, FailedWriteLeavesTheStoredNotesAsTheyWere) {
  auto first = svc_.SaveNote(draft("Keep", "the original text"));
  ASSERT_TRUE(first);
  const std::string before = ReadText(first->filePath);
  model::NoteItem edit = *first;
  edit.content = std::string(8192, 'x');
  Result<model::NoteItem> rewritten;
  Result<model::NoteItem> created;
  {
    // While the limit is in force, the 8192-byte content cannot fit under the 4096-byte cap, so
    // both saves fail with their target path in the message.
    FileSizeLimit limit(4096);
    rewritten = svc_.SaveNote(edit);
    created = svc_.SaveNote(draft("Other", edit.content));
  }
  ASSERT_FALSE(rewritten);
  EXPECT_EQ(rewritten.error().message, "write " + first->filePath + ": file too large");
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().message,
            "write " + memos() + "/note_Other_1765000000000.md: file too large");
  // The old file keeps its bytes, and no extra or partial file remains in the folder.
  EXPECT_EQ(ReadText(first->filePath), before);
  EXPECT_EQ(ListNames(memos()), Tags{first->id});
}

TEST_F(NotesServiceTest, KeptIdKeepsTheFilesPermissionsAndLinks) {
  const std::string own = memos() + "/private.md";
  WriteText(own, "secret");
  ::chmod(own.c_str(), 0600);
  const std::string real = tmp_ / "Synced/real.md";
  WriteText(real, "old");
  std::filesystem::create_symlink(real, memos() + "/linked.md");
  for (const char* id : {"private.md", "linked.md"}) {
    // The content is the id itself, so each target can be checked for its own text.
    model::NoteItem n = draft("Edited", id);
    n.id = id;
    ASSERT_TRUE(svc_.SaveNote(n)) << id;
  }
  // The rewrite leaves the 0600 mode as it was, and it writes through the symlink into its target
  // instead of replacing the link with a regular file.
  EXPECT_EQ(ModeOf(own), 0600u);
  EXPECT_NE(ReadText(own).find("\n\nprivate.md\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_symlink(memos() + "/linked.md"));
  EXPECT_NE(ReadText(real).find("\n\nlinked.md\n"), std::string::npos);
  EXPECT_EQ(ListNames(memos()), (Tags{"linked.md", "private.md"}));
}

// A note file with no write bits makes the save fail, and the stored text stays as it was.
TEST_F(NotesServiceTest, ReadOnlyNoteIsNotReplaced) {
  auto saved = svc_.SaveNote(draft("Fixed", "as it was"));
  ASSERT_TRUE(saved);
  const std::string before = ReadText(saved->filePath);
  ::chmod(saved->filePath.c_str(), 0444);
  model::NoteItem edit = *saved;
  edit.content = "changed";
  // Root writes through any permission bits, so the save runs as nobody, owner of the folder.
  // Root inside a user namespace can neither be held back by them nor become nobody.
  const bool root = ::geteuid() == 0;
  if (root && !testing::Env().realRoot) GTEST_SKIP() << testing::kNeedsRoot;
  if (root) {
    for (const auto& e : std::filesystem::recursive_directory_iterator(tmp_.path())) {
      ::lchown(e.path().c_str(), 65534, 65534);
    }
    ::chown(tmp_.path().c_str(), 65534, 65534);
  }
  std::string got = files::testing::RunInChild([&] {
    if (root && !files::testing::DropToNobody()) return std::string("cannot drop privileges");
    auto r = svc_.SaveNote(edit);
    return r ? std::string("saved") : r.error().message;
  });
  // The failure comes from opening the note's own path.
  EXPECT_EQ(got, "open " + saved->filePath + ": permission denied");
  EXPECT_EQ(ReadText(saved->filePath), before);
}

// Whatever else lands in the folder under a note's name is not read whole into memory.
TEST_F(NotesServiceTest, FilesBiggerThanANoteAreLeftOut) {
  // A file one byte over kMaxNoteFileBytes is left out of the listing, while a file of exactly
  // that size is still read.
  WriteSparse(memos() + "/huge.txt", "a log, not a note", kMaxNoteFileBytes + 1);
  WriteSparse(memos() + "/largest.md", "---\ntitle: Largest\n---\n", kMaxNoteFileBytes);
  auto listed = svc_.GetNotes();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].title, "Largest");
}

TEST_F(NotesServiceTest, TxtNoteIsNeverRewritten) {
  const std::string txt = memos() + "/shopping.txt";
  WriteText(txt, "milk\neggs\n");
  SetMtimeMs(txt, 1'700'000'000'000);
  auto listed = svc_.GetNotes();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  model::NoteItem note = (*listed)[0];
  EXPECT_EQ(note.id, "shopping.txt");
  EXPECT_EQ(note.title, "shopping");
  EXPECT_EQ(note.content, "milk\neggs");
  EXPECT_EQ(note.colorHex, "#25282A");
  EXPECT_FALSE(note.isPinned);
  EXPECT_EQ(note.lastModified, 1'700'000'000'000);

  note.content = "milk\neggs\nbread";
  auto saved = svc_.SaveNote(note);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->id, "note_shopping_1765000000000.md");
  EXPECT_EQ(ReadText(txt), "milk\neggs\n");
  EXPECT_EQ(ListNames(memos()), (Tags{"note_shopping_1765000000000.md", "shopping.txt"}));
}

// Only .md and .txt files count, with the extension matched in any case. Other extensions and a
// directory with a note-like name are skipped. Pinned notes come first, and each group is sorted
// by updated, newest first, so new-pinned (300) precedes old-pinned (100).
TEST_F(NotesServiceTest, ListingKeepsNoteFilesOnlyPinnedFirstThenNewest) {
  auto note = [&](const std::string& name, bool pinned, int64_t updated) {
    WriteText(memos() + "/" + name, "---\npinned: " + std::string(pinned ? "true" : "false") +
                                        "\nupdated: " + std::to_string(updated) + "\n---\nx");
  };
  note("old-pinned.md", true, 100);
  note("new-pinned.TXT", true, 300);
  note("newest.md", false, 900);
  note("older.txt", false, 200);
  note("picture.png", false, 999);
  note("readme.markdown", false, 999);
  std::filesystem::create_directories(memos() + "/folder.md");
  auto listed = svc_.GetNotes();
  ASSERT_TRUE(listed);
  std::vector<std::string> ids;
  for (const auto& n : *listed) ids.push_back(n.id);
  EXPECT_EQ(ids, (Tags{"new-pinned.TXT", "old-pinned.md", "newest.md", "older.txt"}));
}

// Listing a folder that does not exist creates it and returns an empty list instead of an error.
TEST_F(NotesServiceTest, EmptyFolderListsAsEmptyAndIsCreated) {
  auto listed = svc_.GetNotes();
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  EXPECT_TRUE(std::filesystem::is_directory(memos()));
}

// A regular file at the download path makes both listing and saving fail with not a directory.
// Each message names the path that call tried to open.
TEST_F(NotesServiceTest, UnusableFolderIsAnError) {
  WriteText(downloads_, "a file where the folder should be");
  auto listed = svc_.GetNotes();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().message, "open " + memos() + ": not a directory");
  auto saved = svc_.SaveNote(draft("x"));
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().message, "open " + memos() + "/note_x_1765000000000.md: not a directory");
}

// Deleting the same id twice reports the second remove as a missing file. Ids that are empty,
// blank, dot names, or hold a slash or backslash are refused before any file is touched.
TEST_F(NotesServiceTest, DeleteRemovesOnlySingleEntryNames) {
  auto saved = svc_.SaveNote(draft("Bye"));
  ASSERT_TRUE(saved);
  EXPECT_TRUE(svc_.DeleteNote(saved->id));
  EXPECT_TRUE(ListNames(memos()).empty());

  auto missing = svc_.DeleteNote(saved->id);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "remove " + memos() + "/" + saved->id + ": no such file or directory");

  WriteText(downloads_ + "/secret.md", "keep");
  for (const char* id : {"../secret.md", "..", ".", "", "  ", "a\\b.md"}) {
    auto refused = svc_.DeleteNote(id);
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error().message, "invalid note id") << id;
  }
  EXPECT_EQ(ReadText(downloads_ + "/secret.md"), "keep");
}

// Pinning rewrites the same file with lastModified set to the clock, which puts the note first in
// the listing. Toggling again unpins it without adding a file. An unknown id is reported as not
// found.
TEST_F(NotesServiceTest, TogglePinFlipsInPlaceAndMovesTheNoteUp) {
  auto a = svc_.SaveNote(draft("Alpha"));
  now_ += 1000;
  auto b = svc_.SaveNote(draft("Beta"));
  ASSERT_TRUE(a && b);
  now_ += 1000;
  auto pinned = svc_.TogglePin(a->id);
  ASSERT_TRUE(pinned) << pinned.error().message;
  EXPECT_EQ(pinned->id, a->id);
  EXPECT_TRUE(pinned->isPinned);
  EXPECT_EQ(pinned->lastModified, now_);
  auto listed = svc_.GetNotes();
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)[0].id, a->id);

  auto unpinned = svc_.TogglePin(a->id);
  ASSERT_TRUE(unpinned);
  EXPECT_FALSE(unpinned->isPinned);
  EXPECT_EQ(ListNames(memos()).size(), 2u);

  auto missing = svc_.TogglePin("nope.md");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "note not found: nope.md");
}

// Pinning a .txt note writes a new pinned .md note named from its title and the clock, with tags
// taken from the text. The .txt file stays unpinned and unchanged, so both appear in the listing,
// with the new .md note first.
TEST_F(NotesServiceTest, TogglePinOfATxtNoteAddsAPinnedMdCopy) {
  const std::string txt = memos() + "/ideas.txt";
  WriteText(txt, "#later call the bank");
  auto pinned = svc_.TogglePin("ideas.txt");
  ASSERT_TRUE(pinned);
  EXPECT_EQ(pinned->id, "note_ideas_1765000000000.md");
  EXPECT_TRUE(pinned->isPinned);
  EXPECT_EQ(pinned->tags, Tags{"later"});
  EXPECT_EQ(ReadText(txt), "#later call the bank");
  auto listed = svc_.GetNotes();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, pinned->id);
  EXPECT_EQ((*listed)[1].id, "ideas.txt");
  EXPECT_FALSE((*listed)[1].isPinned);
}

}  // namespace
}  // namespace lumodesk::notes
