// Where incoming files go, over temporary folders with generated photos.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <future>

#include "dedup/dedup.h"
#include "dedup_testing.h"

namespace lumodesk::dedup {
namespace {

using testing::Bytes;
using testing::ExifSpec;
using testing::TempDir;

// 2026-12-13 09:15:02 UTC, the capture time of the fixture photos.
constexpr int64_t kShot = 1'797'153'302'000;

// Builds the EXIF fields of a fixture photo: a capture time with a +00:00 offset, plus make and
// model. The default time is the one kShot holds.
ExifSpec shotBy(std::string make, std::string model, std::string when = "2026:12:13 09:15:02") {
  return {.dateTimeOriginal = when,
          .offsetTimeOriginal = "+00:00",
          .make = std::move(make),
          .model = std::move(model)};
}

// Generated media shared by the cases. The first argument of jpegBytes makes the bytes differ.
// shot and shotRecompressed therefore share capture time and camera but not content, and the two
// HEIC files differ only by a capture two seconds apart.
struct Fixtures {
  Bytes jpgA = testing::jpegBytes(1);
  Bytes jpgB = testing::jpegBytes(2);
  Bytes shot = testing::jpegBytes(3, testing::tiffBlock(shotBy("Google", "Pixel 8 Pro")));
  Bytes shotRecompressed =
      testing::jpegBytes(4, testing::tiffBlock(shotBy("Google", "Pixel 8 Pro")));
  Bytes shotByIphone = testing::jpegBytes(5, testing::tiffBlock(shotBy("Apple", "iPhone 15")));
  Bytes heicSame = testing::heicBytes(testing::tiffBlock(shotBy("Google", "Pixel 8 Pro")));
  Bytes heicTwoSecondsLater = testing::heicBytes(
      testing::tiffBlock(shotBy("Google", "Pixel 8 Pro", "2026:12:13 09:15:04")));
  Bytes mp4A = mp4(1);
  Bytes mp4B = mp4(2);

  // A small video file whose bytes after the fixed header are all fill, so two fills give files of
  // equal size but different content.
  static Bytes mp4(uint8_t fill) {
    Bytes b = {0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm',
               0, 0, 2, 0,    'i', 's', 'o', 'm', 'm', 'p', '4', '1'};
    b.insert(b.end(), 500, fill);
    return b;
  }
};

using Files = std::vector<std::pair<std::string, Bytes>>;

// Writes each file under dir, creating any folders in its name, so a case can put a file inside a
// folder named like the target.
void place(const TempDir& dir, const Files& files) {
  for (const auto& [name, bytes] : files) {
    std::filesystem::create_directories(std::filesystem::path(dir / name).parent_path());
    testing::writeFile(dir / name, bytes);
  }
}

// The table shows the decision order. A byte-identical file under the target name, or one with the
// same EXIF capture and camera, is an exact duplicate. A HEIC or JPEG sibling with the same
// capture is a converted duplicate. Otherwise a taken name gets a label and then _1, _2 and so on
// until a name is free. The label is the capture stamp when the incoming photo has one, else the
// cleaned sender, with "Device" for an empty sender.
TEST(DedupResolveDestination, DecidesByDigestCaptureAndName) {
  Fixtures f;
  struct Case {
    std::string what;
    Files existing;
    Bytes staged;
    std::string desired, sender;
    std::string outcome, finalName, duplicateOf, message;
  } cases[] = {
      {"nothing there", {}, f.jpgA, "IMG_1.JPG", "Pixel 8 Pro", "unique", "IMG_1.JPG", "", ""},
      {"name cleaned first",
       {},
       f.jpgA,
       "..\\x\\staging_5_IMG_1.JPG",
       "",
       "unique",
       "IMG_1.JPG",
       "",
       ""},
      {"byte-identical",
       {{"IMG_1.JPG", f.jpgA}},
       f.jpgA,
       "IMG_1.JPG",
       "Pixel 8 Pro",
       "exact_duplicate",
       "",
       "IMG_1.JPG",
       "Exact byte-for-byte duplicate (SHA-256)"},
      {"same capture and camera, other bytes",
       {{"IMG_1.jpg", f.shot}},
       f.shotRecompressed,
       "IMG_1.jpg",
       "Pixel 8 Pro",
       "exact_duplicate",
       "",
       "IMG_1.jpg",
       "Exact EXIF capture match"},
      {"different photo without EXIF",
       {{"IMG_1.JPG", f.jpgA}},
       f.jpgB,
       "IMG_1.JPG",
       "Pixel 8 Pro",
       "name_collision",
       "IMG_1_Pixel_8_Pro.jpg",
       "",
       "Preserved distinct file: renamed to avoid overwriting IMG_1.JPG"},
      {"the next one",
       {{"IMG_1.JPG", f.jpgA}, {"IMG_1_Pixel_8_Pro.jpg", f.jpgB}},
       testing::jpegBytes(9),
       "IMG_1.JPG",
       "Pixel 8 Pro",
       "name_collision",
       "IMG_1_Pixel_8_Pro_1.jpg",
       "",
       "Preserved distinct file: renamed to avoid overwriting IMG_1.JPG"},
      {"and the one after",
       {{"IMG_1.JPG", f.jpgA},
        {"IMG_1_Pixel_8_Pro.jpg", f.jpgA},
        {"IMG_1_Pixel_8_Pro_1.jpg", f.jpgA}},
       f.jpgB,
       "IMG_1.JPG",
       "Pixel 8 Pro",
       "name_collision",
       "IMG_1_Pixel_8_Pro_2.jpg",
       "",
       "Preserved distinct file: renamed to avoid overwriting IMG_1.JPG"},
      {"capture stamp as label",
       {{"IMG_1.jpg", f.jpgA}},
       f.shot,
       "IMG_1.jpg",
       "Pixel 8 Pro",
       "name_collision",
       "IMG_1_2026-12-13_091502.jpg",
       "",
       "Preserved distinct file: renamed to avoid overwriting IMG_1.jpg"},
      {"capture stamp taken",
       {{"IMG_1.jpg", f.jpgA}, {"IMG_1_2026-12-13_091502.jpg", f.jpgB}},
       f.shot,
       "IMG_1.jpg",
       "Pixel 8 Pro",
       "name_collision",
       "IMG_1_2026-12-13_091502_1.jpg",
       "",
       "Preserved distinct file: renamed to avoid overwriting IMG_1.jpg"},
      {"same moment, other camera",
       {{"IMG_1.jpg", f.shot}},
       f.shotByIphone,
       "IMG_1.jpg",
       "iPhone",
       "name_collision",
       "IMG_1_2026-12-13_091502.jpg",
       "",
       "Preserved distinct file: renamed to avoid overwriting IMG_1.jpg"},
      {"converted from HEIC",
       {{"photo.heic", f.heicSame}},
       f.shot,
       "photo.jpg",
       "Pixel 8 Pro",
       "converted_duplicate",
       "",
       "photo.heic",
       "Identical photo already backed up as .heic"},
      {"jpeg against HEIC",
       {{"photo.heic", f.heicSame}},
       f.shot,
       "photo.JPEG",
       "",
       "converted_duplicate",
       "",
       "photo.heic",
       "Identical photo already backed up as .heic"},
      {"converted to HEIC",
       {{"photo.jpg", f.shot}},
       f.heicSame,
       "photo.HEIC",
       "",
       "converted_duplicate",
       "",
       "photo.jpg",
       "Identical photo already backed up as .jpg"},
      {"HEIC two seconds apart",
       {{"photo.heic", f.heicTwoSecondsLater}},
       f.shot,
       "photo.jpg",
       "",
       "unique",
       "photo.jpg",
       "",
       ""},
      {"png has no partner",
       {{"photo.heic", f.heicSame}},
       f.shot,
       "photo.png",
       "",
       "unique",
       "photo.png",
       "",
       ""},
      {"video with other content",
       {{"clip.mp4", f.mp4A}},
       f.mp4B,
       "clip.mp4",
       "Pixel 8 Pro",
       "name_collision",
       "clip_Pixel_8_Pro.mp4",
       "",
       "Preserved distinct file: renamed to avoid overwriting clip.mp4"},
      {"nameless sender",
       {{"a.txt", Bytes{'x'}}},
       Bytes{'y'},
       "a.txt",
       " ",
       "name_collision",
       "a__.txt",
       "",
       "Preserved distinct file: renamed to avoid overwriting a.txt"},
      {"empty sender",
       {{"a.txt", Bytes{'x'}}},
       Bytes{'y'},
       "a.txt",
       "",
       "name_collision",
       "a_Device.txt",
       "",
       "Preserved distinct file: renamed to avoid overwriting a.txt"},
      {"no extension",
       {{"README", Bytes{'x'}}},
       Bytes{'y'},
       "README",
       "Mac",
       "name_collision",
       "README_Mac",
       "",
       "Preserved distinct file: renamed to avoid overwriting README"},
  };
  // Each case gets a fresh folder. Empty expected names mean an empty path: finalPath is empty for
  // duplicates, and duplicateOf is empty for everything else.
  for (const auto& c : cases) {
    TempDir dir;
    place(dir, c.existing);
    // The staged upload sits in the destination folder itself, under a hidden name that no case
    // uses.
    std::string staged = dir / ".lumodesk-staging-1.part";
    testing::writeFile(staged, c.staged);
    auto got = ResolveDestination(staged, dir.path(), c.desired, c.sender);
    ASSERT_TRUE(got) << c.what << ": " << got.error().message;
    EXPECT_EQ(got->outcome, c.outcome) << c.what;
    EXPECT_EQ(got->finalPath, c.finalName.empty() ? "" : dir / c.finalName) << c.what;
    EXPECT_EQ(got->duplicateOf, c.duplicateOf.empty() ? "" : dir / c.duplicateOf) << c.what;
    EXPECT_EQ(got->message, c.message) << c.what;
  }
}

// The staged path may already be the target or a collision name. The resolver must treat its own
// file as free rather than as a rival.
TEST(DedupResolveDestination, TheStagedFileItselfIsNoCollision) {
  Fixtures f;
  TempDir dir;
  place(dir, {{"IMG_1.JPG", f.jpgA}, {"IMG_1_Pixel.jpg", f.jpgB}});
  // Received straight under the target's name: nothing to compare with.
  auto same = ResolveDestination(dir / "IMG_1.JPG", dir.path(), "IMG_1.JPG", "Pixel");
  ASSERT_TRUE(same);
  EXPECT_EQ(same->outcome, "unique");
  EXPECT_EQ(same->finalPath, dir / "IMG_1.JPG");
  // Staged under the first collision name: the search ends there.
  auto relative = std::filesystem::relative(dir / "IMG_1_Pixel.jpg").string();
  auto first = ResolveDestination(relative, dir.path() + "/", "IMG_1.JPG", "Pixel");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->outcome, "name_collision");
  EXPECT_EQ(first->finalPath, dir / "IMG_1_Pixel.jpg");
}

TEST(DedupResolveDestination, CreatesTheDestinationFolder) {
  TempDir dir;
  testing::writeFile(dir / "staged", std::string("x"));
  std::string dest = dir / "Downloads/deeper/still";
  // Every folder on the way to the destination is missing at first.
  auto got = ResolveDestination(dir / "staged", dest, "a.txt", "");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->finalPath, dest + "/a.txt");
  // umask can only be read by setting it, so it is set to 0 and immediately restored. The created
  // folders must show 0755 minus that mask.
  mode_t mask = umask(0);
  umask(mask);
  for (std::string folder : {dir / "Downloads", dest}) {
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0755 & ~mask) << folder;
  }
}

// A name whose status cannot be determined must end the search with an error, not loop forever.
TEST(DedupResolveDestination, UnexaminableCandidateEndsTheSearch) {
  TempDir dir;
  place(dir, {{"notafolder", Bytes{'x'}}});
  testing::writeFile(dir / "staged", std::string("y"));
  const std::string longFolder = dir / std::string(256, 'd');  // no folder can have that name

  // The expected errors take the form "lstat <path>: <reason>" and name the collision candidate
  // a_Pixel.jpg. The causes are a folder name too long for the system and a plain file used as a
  // folder.
  struct Case {
    std::string dest, desired, error;
  } cases[] = {
      {longFolder, "a.jpg", "lstat " + longFolder + "/a_Pixel.jpg: file name too long"},
      {dir / "notafolder", "a.jpg",
       "lstat " + (dir / "notafolder/a_Pixel.jpg") + ": not a directory"},
  };
  for (const auto& c : cases) {
    auto got = ResolveDestination(dir / "staged", c.dest, c.desired, "Pixel");
    // got-> in the failure message is read only when the assertion fails, and that is exactly when
    // a result exists.
    ASSERT_FALSE(got) << c.desired << " gave " << got->outcome << " " << got->finalPath;
    EXPECT_EQ(got.error().message, c.error);
  }
}

// Every name a received file may get fits NAME_MAX: the name as received and each collision
// form, shortened at a character boundary before the suffix and the extension.
TEST(DedupResolveDestination, LongNamesAndTheirCollisionFormsFitAFileName) {
  const std::string han = "\xE4\xB8\xAD";  // U+4E2D, three bytes
  auto times = [](const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  struct Case {
    std::string what, desired;
    std::vector<std::string> names;  // the names of three different uploads, in order
  } cases[] = {
      {"274 bytes of three-byte characters",
       times(han, 90) + ".jpg",
       {times(han, 83) + ".jpg", times(han, 81) + "_Pixel.jpg", times(han, 81) + "_Pixel_1.jpg"}},
      {"256 bytes without an extension",
       std::string(256, 'C'),
       {std::string(255, 'C'), std::string(249, 'C') + "_Pixel",
        std::string(247, 'C') + "_Pixel_1"}},
      {"255 bytes that fit only until a collision",
       std::string(251, 'x') + ".JPG",
       {std::string(251, 'x') + ".JPG", std::string(245, 'x') + "_Pixel.jpg",
        std::string(243, 'x') + "_Pixel_1.jpg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    for (size_t i = 0; i < c.names.size(); ++i) {
      const std::string staged = dir / ".staged";
      // Contents of one, two and three z bytes make each upload different, so each one collides by
      // name only.
      testing::writeFile(staged, std::string(i + 1, 'z'));  // each upload differs
      auto got = ResolveDestination(staged, dir.path(), c.desired, "Pixel");
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(got->outcome, i == 0 ? "unique" : "name_collision");
      ASSERT_EQ(got->finalPath, dir / c.names[i]);
      // Moving the staged file into place makes the next round see that name as taken.
      ASSERT_EQ(::rename(staged.c_str(), got->finalPath.c_str()), 0) << std::strerror(errno);
    }
    // And the same bytes again are known under the shortened name.
    testing::writeFile(dir / ".staged", std::string(1, 'z'));
    auto again = ResolveDestination(dir / ".staged", dir.path(), c.desired, "Pixel");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->outcome, "exact_duplicate");
    // The first upload held a single z, so these bytes must be found under the name it was
    // shortened to.
    EXPECT_EQ(again->duplicateOf, dir / c.names[0]);
  }
}

// A name is taken by whatever entry holds it, links that point nowhere or in circles included:
// nothing may be placed through a link, so the next free name is chosen instead.
TEST(DedupResolveDestination, ALinkTakesItsNameWhereverItPoints) {
  // note.txt dangles and note_Pixel.txt points to a real file. loop.jpg and loop_Pixel.jpg point
  // at each other. doc.pdf dangles while its sender form is free. Every link counts as taken
  // whatever its target.
  TempDir dir, elsewhere;
  place(elsewhere, {{"target.txt", Bytes{'o', 'l', 'd'}}});
  ASSERT_EQ(::symlink((elsewhere / "missing.txt").c_str(), (dir / "note.txt").c_str()), 0);
  ASSERT_EQ(::symlink((elsewhere / "target.txt").c_str(), (dir / "note_Pixel.txt").c_str()), 0);
  ASSERT_EQ(::symlink("loop.jpg", (dir / "loop_Pixel.jpg").c_str()), 0);
  ASSERT_EQ(::symlink("loop_Pixel.jpg", (dir / "loop.jpg").c_str()), 0);
  ASSERT_EQ(::symlink((elsewhere / "missing.pdf").c_str(), (dir / "doc.pdf").c_str()), 0);
  testing::writeFile(dir / ".staged", std::string("new"));

  struct Case {
    std::string desired, finalName;
  } cases[] = {
      {"note.txt", "note_Pixel_1.txt"},
      {"loop.jpg", "loop_Pixel_1.jpg"},
      {"doc.pdf", "doc_Pixel.pdf"},
  };
  for (const auto& c : cases) {
    auto got = ResolveDestination(dir / ".staged", dir.path(), c.desired, "Pixel");
    ASSERT_TRUE(got) << c.desired << ": " << got.error().message;
    EXPECT_EQ(got->outcome, "name_collision") << c.desired;
    EXPECT_EQ(got->finalPath, dir / c.finalName) << c.desired;
  }
  // Nothing was written through the dangling link, so its target still does not exist.
  EXPECT_FALSE(std::filesystem::exists(elsewhere / "missing.txt"));
}

TEST(DedupPrecheck, LooksUnderTheNameAnUploadWouldBeStoredUnder) {
  Fixtures f;
  TempDir dir;
  // Three hundred n's plus ".jpg" is stored as 251 n's plus ".jpg", which is 255 bytes, and a tab
  // in a name is stored as an underscore. The precheck must look under these stored forms.
  const std::string longName = std::string(300, 'n') + ".jpg";
  const std::string stored = std::string(251, 'n') + ".jpg";
  place(dir, {{stored, f.jpgA}, {"tab_name.jpg", f.jpgB}});
  const std::string shaA = computeSHA256(dir / stored);
  const std::string shaB = computeSHA256(dir / "tab_name.jpg");
  const auto size = [](const Bytes& b) { return static_cast<int64_t>(b.size()); };

  // After the name come the declared size, digest, capture time, make and model. A zero or empty
  // string leaves that field undeclared, as the cases below show.
  auto got = PrecheckDuplicate(dir.path(), longName, size(f.jpgA), shaA, 0, "", "");
  EXPECT_EQ(got.outcome, "exact_duplicate");
  EXPECT_EQ(got.duplicateOf, dir / stored);
  got = PrecheckDuplicate(dir.path(), "tab\tname.jpg", size(f.jpgB), shaB, 0, "", "");
  EXPECT_EQ(got.outcome, "exact_duplicate");
  EXPECT_EQ(got.duplicateOf, dir / "tab_name.jpg");
  // The same name with other content is unique, and finalPath is the shortened name.
  got = PrecheckDuplicate(dir.path(), longName, size(f.jpgB), shaB, 0, "", "");
  EXPECT_EQ(got.outcome, "unique");
  EXPECT_EQ(got.finalPath, dir / stored);
}

TEST(DedupPrecheck, DecidesFromDeclaredDigestAndCapture) {
  Fixtures f;
  TempDir scratch;
  testing::writeFile(scratch / "a", f.jpgA);
  const std::string shaA = computeSHA256(scratch / "a");
  ASSERT_EQ(shaA.size(), 64u);
  // The declared digest may arrive upper-case and with surrounding whitespace and must still
  // match.
  std::string shaUpper = " " + shaA + "\n";
  for (char& c : shaUpper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const int64_t sizeA = static_cast<int64_t>(f.jpgA.size());
  // A well-formed 64-character digest that differs from shaA.
  const std::string other(64, 'a');

  // The cases set the rules. A declared size that differs skips hashing. The EXIF match allows up
  // to 1500 ms of difference and compares models ignoring case. When models differ, it still
  // matches if the declared make equals the stored one after trimming and case folding. EXIF
  // checks apply only to media names, and the sibling check needs a declared capture. A folder
  // under either name holds nothing to compare.
  struct Case {
    std::string what;
    Files existing;
    std::string desired;
    int64_t size;
    std::string sha;
    int64_t capture;
    std::string make, model;
    std::string outcome, finalName, duplicateOf, message;
  } cases[] = {
      {"nothing there", {}, "IMG_1.JPG", sizeA, shaA, kShot, "", "", "unique", "IMG_1.JPG", "", ""},
      {"same digest and size",
       {{"IMG_1.JPG", f.jpgA}},
       "IMG_1.JPG",
       sizeA,
       shaUpper,
       0,
       "",
       "",
       "exact_duplicate",
       "",
       "IMG_1.JPG",
       "Exact duplicate already on device (SHA-256)"},
      {"same digest, size undeclared",
       {{"IMG_1.JPG", f.jpgA}},
       "IMG_1.JPG",
       0,
       shaA,
       0,
       "",
       "",
       "exact_duplicate",
       "",
       "IMG_1.JPG",
       "Exact duplicate already on device (SHA-256)"},
      {"size mismatch skips hashing",
       {{"IMG_1.JPG", f.jpgA}},
       "IMG_1.JPG",
       sizeA + 1,
       shaA,
       0,
       "",
       "",
       "unique",
       "IMG_1.JPG",
       "",
       ""},
      {"other digest",
       {{"IMG_1.JPG", f.jpgA}},
       "IMG_1.JPG",
       sizeA,
       other,
       0,
       "",
       "",
       "unique",
       "IMG_1.JPG",
       "",
       ""},
      {"capture 1500 ms off",
       {{"IMG_1.jpg", f.shot}},
       "IMG_1.jpg",
       0,
       other,
       kShot + 1500,
       "",
       "PIXEL 8 PRO",
       "exact_duplicate",
       "",
       "IMG_1.jpg",
       "Exact photo already on device (EXIF)"},
      {"capture 1501 ms off",
       {{"IMG_1.jpg", f.shot}},
       "IMG_1.jpg",
       0,
       other,
       kShot + 1501,
       "",
       "Pixel 8 Pro",
       "unique",
       "IMG_1.jpg",
       "",
       ""},
      {"no model declared",
       {{"IMG_1.jpg", f.shot}},
       "IMG_1.jpg",
       0,
       "",
       kShot,
       "",
       "",
       "exact_duplicate",
       "",
       "IMG_1.jpg",
       "Exact photo already on device (EXIF)"},
      {"other model, same make",
       {{"IMG_1.jpg", f.shot}},
       "IMG_1.jpg",
       0,
       "",
       kShot,
       " google ",
       "Pixel 9",
       "exact_duplicate",
       "",
       "IMG_1.jpg",
       "Exact photo already on device (EXIF)"},
      {"other model, no make",
       {{"IMG_1.jpg", f.shot}},
       "IMG_1.jpg",
       0,
       "",
       kShot,
       "",
       "Pixel 9",
       "unique",
       "IMG_1.jpg",
       "",
       ""},
      {"not a media name",
       {{"IMG_1.txt", f.shot}},
       "IMG_1.txt",
       0,
       "",
       kShot,
       "",
       "",
       "unique",
       "IMG_1.txt",
       "",
       ""},
      {"HEIC sibling",
       {{"photo.heic", f.heicSame}},
       "photo.jpg",
       0,
       other,
       kShot - 1500,
       "",
       "Pixel 8 Pro",
       "converted_duplicate",
       "",
       "photo.heic",
       "Identical photo already backed up as .heic"},
      {"HEIC sibling 1501 ms off",
       {{"photo.heic", f.heicSame}},
       "photo.jpg",
       0,
       other,
       kShot - 1501,
       "",
       "Pixel 8 Pro",
       "unique",
       "photo.jpg",
       "",
       ""},
      {"JPEG sibling",
       {{"photo.jpg", f.shot}},
       "photo.heic",
       0,
       "",
       kShot,
       "",
       "",
       "converted_duplicate",
       "",
       "photo.jpg",
       "Identical photo already backed up as .jpg"},
      {"sibling without capture declared",
       {{"photo.heic", f.heicSame}},
       "photo.jpg",
       0,
       other,
       0,
       "",
       "",
       "unique",
       "photo.jpg",
       "",
       ""},
      {"sibling is a folder",
       {{"photo.heic/inner.jpg", f.shot}},
       "photo.jpg",
       0,
       "",
       kShot,
       "",
       "",
       "unique",
       "photo.jpg",
       "",
       ""},
      {"target is a folder",
       {{"IMG_1.JPG/inner.jpg", f.jpgA}},
       "IMG_1.JPG",
       0,
       shaA,
       0,
       "",
       "",
       "unique",
       "IMG_1.JPG",
       "",
       ""},
  };
  for (const auto& c : cases) {
    TempDir dir;
    place(dir, c.existing);
    // Unlike ResolveDestination, PrecheckDuplicate returns a plain DestinationResult with no error
    // path.
    DestinationResult got =
        PrecheckDuplicate(dir.path(), c.desired, c.size, c.sha, c.capture, c.make, c.model);
    EXPECT_EQ(got.outcome, c.outcome) << c.what;
    EXPECT_EQ(got.finalPath, c.finalName.empty() ? "" : dir / c.finalName) << c.what;
    EXPECT_EQ(got.duplicateOf, c.duplicateOf.empty() ? "" : dir / c.duplicateOf) << c.what;
    EXPECT_EQ(got.message, c.message) << c.what;
  }
}

// Runs fn on a thread of its own. Should it still be blocked after 10 s, the test fails and the
// FIFO is opened for writing until fn returns (each such open releases a reader waiting in open).
template <class Fn>
auto notBlockedBy(const std::string& fifo, Fn fn) {
  // launch::async forces a thread of its own, so the wait below can time out while fn is stuck
  // opening the FIFO.
  auto result = std::async(std::launch::async, fn);
  if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "blocked on the FIFO " << fifo;
    // get() would otherwise wait forever, so the FIFO keeps being opened until fn has returned.
    while (result.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      // O_NONBLOCK makes this open fail at once when no reader is waiting, instead of blocking the
      // test thread.
      int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) close(fd);
    }
  }
  return result.get();
}

// A FIFO under the incoming name holds nothing to compare: no decision may wait for a writer.
TEST(DedupSpecialFiles, AFifoUnderTheNameIsNotWaitedFor) {
  TempDir dir;
  const std::string fifo = dir / "IMG_1.jpg";
  // A FIFO under the target name: opening it for reading would block until some writer opens it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  testing::writeFile(dir / "staged", testing::jpegBytes(1));

  DestinationResult pre = notBlockedBy(fifo, [&] {
    // A digest and a capture are declared so the precheck has reason to look at the entry under
    // the name.
    return PrecheckDuplicate(dir.path(), "IMG_1.jpg", 0, std::string(64, 'a'), kShot, "", "");
  });
  EXPECT_EQ(pre.outcome, "unique");
  auto resolved = notBlockedBy(
      fifo, [&] { return ResolveDestination(dir / "staged", dir.path(), "IMG_1.jpg", "Pixel"); });
  ASSERT_TRUE(resolved) << resolved.error().message;
  // The FIFO still takes its name, so the upload goes to the sender form of the name.
  EXPECT_EQ(resolved->outcome, "name_collision");
  EXPECT_EQ(resolved->finalPath, dir / "IMG_1_Pixel.jpg");
}

}  // namespace
}  // namespace lumodesk::dedup
