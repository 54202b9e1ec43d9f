// The note file format: a Markdown body under a small front-matter header, read leniently so that
// files written by hand (with or without a header, with CRLF line ends) list as notes too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/records.h"

namespace lumodesk::notes {

// Colour of a note that names none.
inline constexpr std::string_view kDefaultColor = "#25282A";

// The note held in a file's text. The ID is the file's base name; the modification time stands
// in for a missing or unusable "updated" value. The header ends at the first line after the
// opening "---" that is itself "---" (trailing white space ignored), so a value holding three
// hyphens cannot cut it short; without such a line the whole text is the body.
model::NoteItem parseNoteFile(std::string_view path, std::string_view text, int64_t modTimeMs);

// The file text for a note, in the form parseNoteFile reads back. Title, tags and colour are
// header lines, so line breaks inside them are written as blanks.
std::string serializeNote(const model::NoteItem& note);

// The name of a new note file: "note_<slug>_<ms>.md", or "note_<ms>.md" when the title leaves
// no slug. The slug is the first 30 characters of the trimmed title with every run of characters
// other than letters, digits, "_" and "-" turned into one "_", and "_" trimmed at both ends.
std::string newNoteFileName(std::string_view title, int64_t nowMs);

// Both lists in order, each tag trimmed and stripped of one leading "#"; empty tags and repeats
// (compared exactly, so case matters) are dropped.
std::vector<std::string> mergeUniqueTags(const std::vector<std::string>& first,
                                         const std::vector<std::string>& second);

// The text with every CR and LF turned into a blank, for values that live on one header line.
std::string singleLine(std::string_view text);

}  // namespace lumodesk::notes
