/*
 * Checks the prompt text built from notes. Service::FormatGeminiPrompt lays out a header, a fixed
 * instruction block and one numbered section per note, each closed by a rule. GenerateGeminiPrompt
 * picks notes from the service's folder by id. Service takes one callback for the download folder
 * and one for the current time, so tests fix both. The selection fixture writes three notes, so
 * the listing order (pinned first, then newest updated) shows in the section headings.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "notes/service.h"
#include "test_support.h"

namespace lumodesk::notes {
namespace {

using lumodesk::testing::TempDir;
using lumodesk::testing::WriteText;

// Fixed clock in milliseconds; the Compiled on line of the prompt is derived from it.
constexpr int64_t kNow = 1'765'000'000'000;

// Renders the clock as local year-month-day hour:minute, the same form the expected prompt uses,
// so the comparison holds in any time zone.
std::string localMinute(int64_t ms) {
  std::time_t secs = ms / 1000;
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

// A rule of 60 hyphens follows each memory. The prompt ends with it, with no newline after it.
const std::string kRule(60, '-');
const std::string kPreamble =
    "---\n## 🤖 Instructions for Gemini:\nYou are an empathetic, insightful biographical author "
    "and oral historian. Below are authentic raw interview notes, memories, and personal "
    "anecdotes collected about my parents. Please weave them into an engaging, cohesive, and "
    "deeply respectful biography chapter. Preserve their authentic voice, emotional warmth, "
    "chronological progression, and cultural/historical context intact.\n---\n\n";

model::NoteItem note(std::string title, std::string content, std::vector<std::string> tags = {}) {
  model::NoteItem n;
  n.title = std::move(title);
  n.content = std::move(content);
  n.tags = std::move(tags);
  return n;
}

// The title and the topic are trimmed, and a blank title becomes Untitled Memory. Tags are shown
// with # and separated by commas. A note without tags gets no Tags line.
TEST(NotesPrompt, LaysOutNotesByteForByte) {
  Service svc([] { return std::string("/unused"); }, [] { return kNow; });
  std::string prompt =
      svc.FormatGeminiPrompt({note("  Wedding day ", "They met in 1968.", {"love", "1968"}),
                              note("   ", "Untitled words.")},
                             "  Early years  ");
  EXPECT_EQ(prompt,
            "# 📖 Family Biography & Oral History Notes\n"
            "## Focus Theme / Chapter: Early years\n"
            "Compiled on: " +
                localMinute(kNow) +
                "\n"
                "Total Memories / Highlights: 2\n\n" +
                kPreamble +
                "### Memory #1: Wedding day\n"
                "**Tags / Context:** #love, #1968\n"
                "\n"
                "They met in 1968.\n\n" +
                kRule +
                "\n\n"
                "### Memory #2: Untitled Memory\n"
                "\n"
                "Untitled words.\n\n" +
                kRule);
}

// A topic of only blanks drops the theme line entirely. An empty note's section is the heading
// newline, a blank line, the empty content and two more newlines before the rule.
TEST(NotesPrompt, BlankTopicLeavesOutTheThemeLine) {
  Service svc([] { return std::string("/unused"); }, [] { return kNow; });
  std::string prompt = svc.FormatGeminiPrompt({note("", "")}, " \t ");
  EXPECT_EQ(prompt.find("Focus Theme"), std::string::npos);
  EXPECT_TRUE(prompt.starts_with("# 📖 Family Biography & Oral History Notes\nCompiled on: "));
  EXPECT_TRUE(prompt.ends_with("### Memory #1: Untitled Memory\n\n\n\n" + kRule));
}

class NotesPromptSelection : public ::testing::Test {
 protected:
  void SetUp() override {
    // Pinned "old" is oldest but comes first; then newest first.
    WriteText(memos_ + "/old.md", "---\ntitle: Old\npinned: true\nupdated: 100\n---\nold body");
    WriteText(memos_ + "/mid.md", "---\ntitle: Mid\nupdated: 200\n---\nmid body");
    WriteText(memos_ + "/new.md", "---\ntitle: New\nupdated: 300\n---\nnew body");
  }
  // Collects each section heading, from its marker up to the next newline, so tests can compare
  // order without the bodies.
  static std::vector<std::string> headings(const std::string& prompt) {
    std::vector<std::string> out;
    for (size_t at = prompt.find("### Memory #"); at != std::string::npos;
         at = prompt.find("### Memory #", at + 1)) {
      out.push_back(prompt.substr(at, prompt.find('\n', at) - at));
    }
    return out;
  }
  TempDir tmp_;
  std::string memos_ = tmp_ / "LumoMemos";
  // The folder callback returns the temporary root, and the notes are read from its LumoMemos
  // subfolder, where SetUp wrote them.
  Service svc_{[this] { return tmp_.path(); }, [] { return kNow; }};
};

// The ids choose which notes are used, but the order follows the listing and a repeated id counts
// once. So new.md twice plus old.md gives two sections, with Old first.
TEST_F(NotesPromptSelection, TakesNotesInListingOrderWhateverTheIdOrder) {
  auto prompt = GenerateGeminiPrompt(svc_, {"new.md", "old.md", "new.md"}, "");
  ASSERT_TRUE(prompt) << prompt.error().message;
  EXPECT_EQ(headings(*prompt),
            (std::vector<std::string>{"### Memory #1: Old", "### Memory #2: New"}));
  EXPECT_NE(prompt->find("Total Memories / Highlights: 2\n"), std::string::npos);
}

// An empty id list selects every note, and the prompt ends with the rule, not a newline.
TEST_F(NotesPromptSelection, EmptyIdListTakesEveryNote) {
  auto prompt = GenerateGeminiPrompt(svc_, {}, "x");
  ASSERT_TRUE(prompt);
  EXPECT_EQ(headings(*prompt), (std::vector<std::string>{"### Memory #1: Old", "### Memory #2: New",
                                                         "### Memory #3: Mid"}));
  EXPECT_FALSE(prompt->ends_with("\n"));
}

// Unknown ids are ignored, and the total counts only the notes that were found.
TEST_F(NotesPromptSelection, CountsOnlyIdsThatMatch) {
  auto prompt = GenerateGeminiPrompt(svc_, {"mid.md", "gone.md"}, "");
  ASSERT_TRUE(prompt);
  EXPECT_EQ(headings(*prompt), std::vector<std::string>{"### Memory #1: Mid"});
  EXPECT_NE(prompt->find("Total Memories / Highlights: 1\n\n"), std::string::npos);
}

// An id list that matches nothing and an empty folder both give the same error instead of an empty
// prompt.
TEST_F(NotesPromptSelection, NothingSelectedIsAnError) {
  auto none = GenerateGeminiPrompt(svc_, {"gone.md"}, "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "no notes selected");
  TempDir empty;
  Service emptySvc([&] { return empty.path(); }, [] { return kNow; });
  auto noNotes = GenerateGeminiPrompt(emptySvc, {}, "");
  ASSERT_FALSE(noNotes);
  EXPECT_EQ(noNotes.error().message, "no notes selected");
}

}  // namespace
}  // namespace lumodesk::notes
