// The prompt compiler: lays notes out as one Markdown text for the Gemini assistant.
#include <fmt/format.h>

#include <ctime>

#include "core/text.h"
#include "notes/service.h"

namespace lumodesk::notes {
namespace {

constexpr std::string_view kInstructions =
    "You are an empathetic, insightful biographical author and oral historian. Below are "
    "authentic raw interview notes, memories, and personal anecdotes collected about my parents. "
    "Please weave them into an engaging, cohesive, and deeply respectful biography chapter. "
    "Preserve their authentic voice, emotional warmth, chronological progression, and "
    "cultural/historical context intact.";

// "2026-12-13 09:05" in local time.
std::string localDateTime(int64_t ms) {
  // Rounds toward negative infinity rather than zero, so a time before the epoch lands in the
  // right second. For -1500 ms the division gives -1, and the negative remainder takes off one
  // more, for -2 s.
  std::time_t secs = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  std::tm tm{};
  localtime_r(&secs, &tm);
  // tm_year counts from 1900 and tm_mon from 0, hence the corrections; the fields are in the local
  // time zone, as filled in by localtime_r.
  return fmt::format("{:04d}-{:02d}-{:02d} {:02d}:{:02d}", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min);
}

}  // namespace

std::string Service::FormatGeminiPrompt(const std::vector<model::NoteItem>& notes,
                                        std::string_view topic) const {
  std::string out = "# 📖 Family Biography & Oral History Notes\n";
  std::string_view theme = TrimSpace(topic);
  // The topic is trimmed first, so a topic of only white space adds no theme line.
  if (!theme.empty()) out += fmt::format("## Focus Theme / Chapter: {}\n", theme);
  out += fmt::format("Compiled on: {}\n", localDateTime(now_()));
  out += fmt::format("Total Memories / Highlights: {}\n\n", notes.size());
  out += "---\n";
  out += "## 🤖 Instructions for Gemini:\n";
  out += kInstructions;
  out += "\n---\n\n";
  const std::string rule(60, '-');
  for (size_t i = 0; i < notes.size(); ++i) {
    const auto& note = notes[i];
    std::string_view title = TrimSpace(note.title);
    // Memories are numbered from 1 in the given order; a title that trims to nothing is shown as
    // "Untitled Memory".
    out += fmt::format("### Memory #{}: {}\n", i + 1, title.empty() ? "Untitled Memory" : title);
    if (!note.tags.empty()) {
      std::string tags;
      for (size_t k = 0; k < note.tags.size(); ++k) {
        if (k > 0) tags += ", ";
        // Tags {"mom", "1970s"} become "#mom, #1970s".
        tags += "#" + note.tags[k];
      }
      out += fmt::format("**Tags / Context:** {}\n", tags);
    }
    out += "\n";
    out += note.content;
    out += "\n\n" + rule + "\n\n";
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace lumodesk::notes
