/*
 * Reads and writes notes kept as text files that open with a "---" header of title, tags, color,
 * pinned and updated lines, and names new note files. parseNoteFile starts from defaults taken
 * from the path and modification time, and header keys override them. It then merges the header's
 * tags with those ExtractTags finds in the body. serializeNote writes the same five keys back with
 * each value held to one line, and newNoteFileName turns a title into "note_<slug>_<ms>.md".
 */
#include "notes/note_file.h"

#include <fmt/format.h>

#include <optional>
#include <unordered_set>

#include "core/path.h"
#include "core/regex.h"
#include "core/text.h"
#include "model/file_item.h"

namespace lumodesk::notes {
namespace {

constexpr size_t kSlugMaxChars = 30;

struct Split {
  std::string_view header;
  std::string_view body;
};

// Spaces, tabs and a CR may follow the closing dashes, so a CRLF file still closes its header.
bool isBlankTail(std::string_view s) {
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\v' && c != '\f') return false;
  }
  return true;
}

// Finds the header between the opening "---" and the first later line that is "---".
std::optional<Split> splitFrontMatter(std::string_view text) {
  if (!text.starts_with("---")) return std::nullopt;
  size_t nl = text.find('\n');
  while (nl != std::string_view::npos) {
    size_t lineStart = nl + 1;
    nl = text.find('\n', lineStart);
    size_t lineEnd = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(lineStart, lineEnd - lineStart);
    if (line.starts_with("---") && isBlankTail(line.substr(3))) {
      std::string_view body =
          nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
      size_t skip = body.find_first_not_of("\r\n");
      body = skip == std::string_view::npos ? std::string_view() : body.substr(skip);
      // The header runs from just after the opening dashes to the closing line, so text after
      // "---" on the first line is read as a header line too: "---\ntitle: A\n---\n\nBody" gives
      // header "\ntitle: A\n" and body "Body".
      return Split{text.substr(3, lineStart - 3), body};
    }
  }
  // With no closing line the file has no header and all of it is body.
  return std::nullopt;
}

std::string defaultTitle(std::string_view path) {
  std::string base = BaseName(path);
  std::string_view stem(base);
  // Only one leading "note_" is cut, after the suffix PathExt returns has been removed.
  stem.remove_suffix(PathExt(base).size());
  if (stem.starts_with("note_")) stem.remove_prefix(5);
  return std::string(stem);
}

// The first max characters of s, decoded as UTF-8; every byte that is not part of a valid
// sequence counts as one character and comes out as U+FFFD, so the result is valid UTF-8.
std::string firstChars(std::string_view s, size_t max) {
  std::string out;
  size_t count = 0;
  size_t i = 0;
  while (i < s.size() && count < max) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    size_t len = 0;
    uint32_t cp = 0;
    if (b < 0x80) {
      len = 1, cp = b;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = 2, cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, cp = b & 0x07;
    }
    // A lead byte outside these ranges (a continuation byte, 0xC0, 0xC1, 0xF5 and up) leaves len
    // 0, as does a sequence cut off by the end of s.
    bool valid = len > 0 && i + len <= s.size();
    for (size_t k = 1; valid && k < len; ++k) {
      unsigned char c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters either.
    if (valid && ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
                  (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))) {
      valid = false;
    }
    if (valid) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      i += 1;
    }
    ++count;
  }
  return out;
}

std::string joinTags(const std::vector<std::string>& tags) {
  std::string out;
  for (size_t i = 0; i < tags.size(); ++i) {
    if (i > 0) out += ", ";
    // Each tag is held to one line so it cannot end the header's tags line early.
    out += singleLine(tags[i]);
  }
  return out;
}

}  // namespace

std::string singleLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

std::vector<std::string> mergeUniqueTags(const std::vector<std::string>& first,
                                         const std::vector<std::string>& second) {
  std::vector<std::string> out;
  // A note may carry tens of thousands of tags: the repeat test must not scan the list.
  std::unordered_set<std::string_view> seen;
  seen.reserve(first.size() + second.size());
  auto take = [&](const std::string& raw) {
    std::string_view tag = TrimSpace(raw);
    if (tag.starts_with('#')) tag.remove_prefix(1);
    // The first spelling wins and order is kept, first list then second; the views point into the
    // two input vectors, which outlive the set. {" #a", "b"} and {"a", "#c"} give {"a", "b", "c"}.
    if (tag.empty() || !seen.insert(tag).second) return;
    out.emplace_back(tag);
  };
  for (const auto& t : first) take(t);
  for (const auto& t : second) take(t);
  return out;
}

model::NoteItem parseNoteFile(std::string_view path, std::string_view text, int64_t modTimeMs) {
  model::NoteItem note;
  note.id = BaseName(path);
  note.title = defaultTitle(path);
  note.colorHex = std::string(kDefaultColor);
  note.lastModified = modTimeMs;
  note.filePath = std::string(path);

  std::vector<std::string> headerTags;
  std::string_view body = text;
  if (auto split = splitFrontMatter(text)) {
    body = split->body;
    std::string_view header = split->header;
    while (!header.empty()) {
      size_t nl = header.find('\n');
      std::string_view line = header.substr(0, nl);
      header = nl == std::string_view::npos ? std::string_view() : header.substr(nl + 1);
      size_t colon = line.find(':');
      // Lines without a colon, such as the empty one the opening "---" leaves, are skipped.
      if (colon == std::string_view::npos) continue;
      std::string key = ToLowerAscii(TrimSpace(line.substr(0, colon)));
      std::string_view value = TrimSpace(line.substr(colon + 1));
      // An empty value keeps the default, and a repeated key lets its later line win, except tags,
      // whose lines add up.
      if (key == "title") {
        if (!value.empty()) note.title = std::string(value);
      } else if (key == "tags") {
        while (!value.empty()) {
          size_t comma = value.find(',');
          std::string_view piece = TrimSpace(value.substr(0, comma));
          if (piece.starts_with('#')) piece.remove_prefix(1);
          if (!piece.empty()) headerTags.emplace_back(piece);
          value = comma == std::string_view::npos ? std::string_view() : value.substr(comma + 1);
        }
      } else if (key == "color") {
        if (!value.empty()) note.colorHex = std::string(value);
      } else if (key == "pinned") {
        if (auto b = ParseBool(value)) note.isPinned = *b;
      } else if (key == "updated") {
        // A valid updated value replaces the file's modification time as lastModified and so also
        // decides timestamp.
        if (auto ms = ParseSignedDecimal<int64_t>(value)) note.lastModified = *ms;
      }
    }
  }
  note.tags = mergeUniqueTags(headerTags, model::ExtractTags(body));
  note.content = std::string(TrimSpace(body));
  note.timestamp = model::FormatTimestamp(note.lastModified);
  return note;
}

std::string serializeNote(const model::NoteItem& note) {
  // Content is written as is after one blank line; parseNoteFile drops that line and trims the
  // body again.
  return fmt::format("---\ntitle: {}\ntags: {}\ncolor: {}\npinned: {}\nupdated: {}\n---\n\n{}\n",
                     singleLine(note.title), joinTags(note.tags), singleLine(note.colorHex),
                     note.isPinned ? "true" : "false", note.lastModified, note.content);
}

std::string newNoteFileName(std::string_view title, int64_t nowMs) {
  // Compiled once; runs of letters, digits, "_" and "-" in any script are kept.
  static const Regex keep = *Regex::Compile("[\\p{L}\\p{N}_-]+");
  // The cut comes before the slug is built, so punctuation counts towards the 30, and firstChars
  // keeps it on character boundaries.
  std::string head = firstChars(TrimSpace(title), kSlugMaxChars);
  // Joining the runs that are kept with "_" is the same as turning every run in between into "_".
  std::string slug;
  for (const auto& m : keep.FindAll(head)) {
    if (!slug.empty()) slug += '_';
    slug += m[0];
  }
  size_t b = slug.find_first_not_of('_');
  slug =
      b == std::string::npos ? std::string() : slug.substr(b, slug.find_last_not_of('_') - b + 1);
  if (slug.empty()) return fmt::format("note_{}.md", nowMs);
  return fmt::format("note_{}_{}.md", slug, nowMs);
}

}  // namespace lumodesk::notes
