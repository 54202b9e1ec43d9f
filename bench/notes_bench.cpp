// Reading and saving a note whose header and body carry many distinct hashtags. Every
// GET /api/notes parses each note again, so a step that grows faster than the note's length
// makes one large note stall the whole Notes tab. The benchmark reports the fitted complexity
// over 10k to 160k tags: linear (O(N)) is the goal.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "notes/note_file.h"

namespace {

// A note file whose header lists n tags and whose body names n more, all distinct.
std::string noteWithTags(int64_t n) {
  std::string header = "---\ntitle: many tags\ntags: ";
  std::string body;
  for (int64_t i = 0; i < n; ++i) {
    header += (i ? ", h" : "h") + std::to_string(i);
    body += " #b" + std::to_string(i);
  }
  return header + "\ncolor: #fde68a\npinned: false\nupdated: 1700000000000\n---\n\n" + body + "\n";
}

void BM_ParseNoteFile(benchmark::State& state) {
  const std::string text = noteWithTags(state.range(0));
  for (auto _ : state) {
    auto note = lumodesk::notes::parseNoteFile("/n/note_x_1.md", text, 0);
    benchmark::DoNotOptimize(note.tags.data());
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseNoteFile)
    ->RangeMultiplier(4)
    ->Range(10000, 160000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

void BM_MergeUniqueTags(benchmark::State& state) {
  std::vector<std::string> given, found;
  for (int64_t i = 0; i < state.range(0); ++i) {
    given.push_back("#g" + std::to_string(i));
    found.push_back("f" + std::to_string(i));
  }
  for (auto _ : state) benchmark::DoNotOptimize(lumodesk::notes::mergeUniqueTags(given, found));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MergeUniqueTags)
    ->RangeMultiplier(4)
    ->Range(10000, 160000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace
