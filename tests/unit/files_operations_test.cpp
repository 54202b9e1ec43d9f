/*
 * Checks the file service's changing operations (delete, rename, create folder, multi-file move,
 * open and reveal), plus the lower helpers copyFile, RenameNoReplace and renameOverPlaceholder.
 * Each fixture test works in a fresh temporary home, and every failure is pinned to its exact
 * message, mostly "<call> <path>: <reason>". Moves and copies across file systems run in a child
 * process: it unshares its mount namespace, makes every mount private, mounts a tmpfs over a
 * folder in the home, and returns a summary string for the parent to compare. Open and reveal
 * tests put a recording script named xdg-open first on PATH.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "files/service.h"
#include "files/tree.h"
#include "files_fixture.h"

namespace lumodesk::files {
namespace {

using testing::TempHome;

// Gives the names directly inside dir, sorted, so comparisons do not depend on the order the
// directory returns them in.
std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

class DeleteFile : public TempHome {};

// Deleting a folder removes its whole tree. setup.exe is refused with a fixed message and stays in
// place. A missing or empty path fails at stat.
TEST_F(DeleteFile, RemovesFilesAndTreesButNotProtectedOrMissing) {
  Service svc(home_);
  std::string photo = Write("Downloads/photo.jpg");
  ASSERT_TRUE(svc.DeleteFile(photo).has_value());
  EXPECT_FALSE(Exists(photo));

  Write("Downloads/tree/a/b.txt");
  Write("Downloads/tree/c.txt");
  ASSERT_TRUE(svc.DeleteFile(Path("Downloads/tree")).has_value());
  EXPECT_FALSE(Exists(Path("Downloads/tree")));

  std::string setup = Write("Downloads/setup.exe");
  auto refused = svc.DeleteFile(setup);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "protected system or application file cannot be deleted");
  EXPECT_TRUE(Exists(setup));

  auto missing = svc.DeleteFile(Path("Downloads/nope.txt"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message,
            "stat " + Path("Downloads/nope.txt") + ": no such file or directory");

  auto empty = svc.DeleteFile("");
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error().message, "stat : no such file or directory");

  // A protected folder named through "." or ".." is refused, whatever the text ends with.
  Write("Downloads/r1/data/x/keep.txt");
  // All three spellings name Downloads/r1/data, and each one is refused; keep.txt below it
  // survives.
  for (const std::string rel :
       {"Downloads/r1/data/x/..", "Downloads/r1/data/.", "Downloads/r1/data/x/../../data"}) {
    EXPECT_FALSE(svc.DeleteFile(Path(rel)).has_value()) << rel;
  }
  EXPECT_TRUE(Exists(Path("Downloads/r1/data/x/keep.txt")));
}

// A link is an entry of its own: deleting or renaming it works whether or not its target exists,
// and never touches the target.
TEST_F(DeleteFile, DanglingAndLoopingLinksAreDeletedAndRenamed) {
  Dir("Downloads");
  // Three kinds of link: one whose absolute target is missing, one that points at itself (a
  // relative "loop" resolves to the link), and one whose relative target leaves Downloads.
  ASSERT_EQ(symlink(Path("Downloads/gone.txt").c_str(), Path("Downloads/dangling").c_str()), 0);
  ASSERT_EQ(symlink("loop", Path("Downloads/loop").c_str()), 0);
  ASSERT_EQ(symlink("../outside.txt", Path("Downloads/tooutside").c_str()), 0);
  Write("outside.txt", "kept");
  Service svc(home_);
  // Renaming the dangling link must not create its target gone.txt.
  ASSERT_TRUE(svc.RenameFile(Path("Downloads/dangling"), "renamed").has_value());
  EXPECT_TRUE(Exists(Path("Downloads/renamed")));
  EXPECT_FALSE(Exists(Path("Downloads/gone.txt")));
  ASSERT_TRUE(svc.DeleteFile(Path("Downloads/renamed")).has_value());
  ASSERT_TRUE(svc.DeleteFile(Path("Downloads/loop")).has_value());
  ASSERT_TRUE(svc.DeleteFile(Path("Downloads/tooutside")).has_value());
  // Downloads ends empty, while the file that tooutside pointed at keeps its content.
  EXPECT_EQ(entries(Path("Downloads")), std::vector<std::string>{});
  EXPECT_EQ(Read(Path("outside.txt")), "kept");
}

TEST_F(DeleteFile, LinkToAFolderRemovesTheLinkOnly) {
  Write("Keep/important.txt", "precious");
  Write("Keep/nested/more.txt", "precious too");
  std::string link = Path("Downloads/shortcut");
  Dir("Downloads");
  ASSERT_EQ(symlink(Path("Keep").c_str(), link.c_str()), 0);
  // And a link inside a deleted folder must not reach through either.
  Dir("Downloads/box");
  ASSERT_EQ(symlink(Path("Keep").c_str(), Path("Downloads/box/inner").c_str()), 0);

  // Downloads already exists, so this call changes nothing.
  Dir("Downloads");
  std::string slashed = Path("Downloads/slashed");
  ASSERT_EQ(symlink(Path("Keep").c_str(), slashed.c_str()), 0);

  Service svc(home_);
  // A trailing slash would normally make path lookup follow the link into Keep. Here only the link
  // is removed, as the checks on Keep below confirm.
  ASSERT_TRUE(svc.DeleteFile(slashed + "/").has_value());
  EXPECT_FALSE(Exists(slashed));
  // "/." names the target folder through the link, and the delete is refused.
  EXPECT_FALSE(svc.DeleteFile(link + "/.").has_value());
  ASSERT_TRUE(svc.DeleteFile(link).has_value());
  // Deleting a folder that holds a link to Keep removes only the link.
  ASSERT_TRUE(svc.DeleteFile(Path("Downloads/box")).has_value());
  EXPECT_FALSE(Exists(link));
  EXPECT_FALSE(Exists(Path("Downloads/box")));
  EXPECT_EQ(Read(Path("Keep/important.txt")), "precious");
  EXPECT_EQ(Read(Path("Keep/nested/more.txt")), "precious too");
}

class RenameFile : public TempHome {};

TEST_F(RenameFile, RefusalsAndTheTrimmedName) {
  std::string old = Write("Downloads/old.txt", "old");
  Write("Downloads/taken.txt", "taken");
  Write("Downloads/tool.sh");
  Service svc(home_);
  struct Case {
    std::string path;
    std::string newName;
    std::string error;  // empty: success
  };
  // The cases run in order against the same files. The one success is last, so old.txt still
  // exists for every refusal before it. Names are trimmed, so "   " becomes empty and is invalid,
  // and "  new.txt  " becomes new.txt.
  const Case cases[] = {
      {old, "a/b", "invalid file name"},
      {old, "a\\b", "invalid file name"},
      {old, "   ", "invalid file name"},
      {old, "..", "invalid file name"},
      {old, "taken.txt", "a file or folder with that name already exists"},
      {Path("Downloads/tool.sh"), "tool2.sh", "protected file cannot be renamed"},
      {Path("Downloads/none.txt"), "x.txt",
       "stat " + Path("Downloads/none.txt") + ": no such file or directory"},
      {old, "  new.txt  ", ""},
  };
  for (const auto& c : cases) {
    auto res = svc.RenameFile(c.path, c.newName);
    if (c.error.empty()) {
      EXPECT_TRUE(res.has_value()) << res.error().message;
    } else {
      ASSERT_FALSE(res.has_value()) << c.newName;
      EXPECT_EQ(res.error().message, c.error);
    }
  }
  // The renamed file keeps its content, and the existing taken.txt is untouched.
  EXPECT_EQ(Read(Path("Downloads/new.txt")), "old");
  EXPECT_EQ(Read(Path("Downloads/taken.txt")), "taken");
  EXPECT_FALSE(Exists(old));
}

class CreateFolder : public TempHome {};

TEST_F(CreateFolder, CreatesWithParentsAndRefusesTakenOrBadNames) {
  Write("Downloads/report");
  Service svc(home_);
  // With umask 022 the new folder is expected to be 0755 (0777 without the 022 bits). The old mask
  // is restored right after the call.
  mode_t oldMask = umask(022);
  // Neither new nor deeper exists yet; both are created on the way, and the trimmed name "Fresh"
  // is made inside them.
  auto made = svc.CreateFolder(Path("Downloads/new/deeper"), "  Fresh  ");
  umask(oldMask);
  ASSERT_TRUE(made.has_value()) << made.error().message;
  struct stat st;
  ASSERT_EQ(stat(Path("Downloads/new/deeper/Fresh").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0755u);

  struct Case {
    std::string name;
    std::string error;
  };
  const Case cases[] = {
      {"report", "folder already exists"},
      {"Fresh/..", "invalid folder name"},
      {"", "invalid folder name"},
      {".", "invalid folder name"},
  };
  for (const auto& c : cases) {
    // "Fresh/.." is tried under deeper, where it would name deeper itself, and it is refused as an
    // invalid name. "report" is a file in Downloads, and it still gives "folder already exists".
    std::string parent = c.name == "Fresh/.." ? Path("Downloads/new/deeper") : Path("Downloads");
    auto res = svc.CreateFolder(parent, c.name);
    ASSERT_FALSE(res.has_value()) << c.name;
    EXPECT_EQ(res.error().message, c.error);
  }
}

class MoveFiles : public TempHome {};

// The names already in dst keep their content. Each incoming entry is renamed with "_<ms>" before
// the extension, or at the end if there is none. The stamp must lie between the two clock readings
// taken around the move.
TEST_F(MoveFiles, CollisionNamesWithAndWithoutExtension) {
  Write("src/a.txt", "new a");
  Write("src/README", "new readme");
  Write("dst/a.txt", "old a");
  Write("dst/README", "old readme");
  Service svc(home_);
  const int64_t before = NowMs();
  auto moved = svc.MoveMultipleFiles({Path("src/a.txt"), Path("src/README")}, Path("dst"));
  const int64_t after = NowMs();
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(*moved, 2);
  EXPECT_EQ(Read(Path("dst/a.txt")), "old a");
  EXPECT_EQ(Read(Path("dst/README")), "old readme");
  std::smatch m;
  int found = 0;
  for (const std::string& name : entries(Path("dst"))) {
    static const std::regex withExt(R"(a_(\d+)\.txt)"), noExt(R"(README_(\d+))");
    if (std::regex_match(name, m, withExt) || std::regex_match(name, m, noExt)) {
      int64_t stamp = std::stoll(m[1]);
      EXPECT_GE(stamp, before);
      EXPECT_LE(stamp, after);
      EXPECT_EQ(Read(Path("dst/" + name)), name[0] == 'a' ? "new a" : "new readme");
      ++found;
    }
  }
  EXPECT_EQ(found, 2);
  EXPECT_TRUE(entries(Path("src")).empty());
}

TEST_F(MoveFiles, TakenTimestampedNameIsNeverOverwritten) {
  Write("src/a.txt", "mover");
  Write("dst/a.txt", "first");
  // Occupy every time-stamped name the move can pick during the next few seconds.
  const int64_t start = NowMs();
  for (int64_t t = start; t < start + 3000; ++t)
    Write("dst/a_" + std::to_string(t) + ".txt", "stamped");
  Service svc(home_);
  auto moved = svc.MoveMultipleFiles({Path("src/a.txt")}, Path("dst"));
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(*moved, 1);
  int movers = 0;
  for (const std::string& name : entries(Path("dst"))) {
    std::string content = Read(Path("dst/" + name));
    if (content == "mover") {
      ++movers;
      EXPECT_TRUE(std::regex_match(name, std::regex(R"(a_\d+_\d+\.txt)"))) << name;
    } else {
      // Every other file keeps what it held, so no time-stamped name was written over.
      EXPECT_TRUE(content == "stamped" || (name == "a.txt" && content == "first")) << name;
    }
  }
  EXPECT_EQ(movers, 1);
}

// Each case moves nothing and still succeeds, with a count of 0 and no error.
TEST_F(MoveFiles, SkipsWhatMustNotMove) {
  Dir("tree/sub/inner");
  Write("tree/sub/file.txt");
  Write("src/tool.sh");
  Write("dst/already.txt");
  Write("r1/data/x/keep.txt");
  Service svc(home_);
  struct Case {
    std::vector<std::string> sources;
    std::string dest;
  };
  // The odd spellings resolve through ".." or "." to tree/sub or to r1/data, so they meet the same
  // rules as the plain paths.
  const Case cases[] = {
      {{Path("tree")}, Path("tree")},                         // into itself
      {{Path("tree")}, Path("tree/sub/inner")},               // into its own subfolder
      {{Path("src/tool.sh")}, Path("dst")},                   // protected
      {{Path("dst/already.txt")}, Path("dst")},               // already there
      {{Path("src/missing.txt")}, Path("dst")},               // gone
      {{Path("tree/sub/../sub")}, Path("tree/sub/inner/x")},  // into itself, spelled oddly
      // A protected folder named through a last element of ".." or "." stays where it is.
      {{Path("r1/data/x/..")}, Path("dst")},
      {{Path("r1/data/.")}, Path("dst")},
      {{Path("r1/x/../data")}, Path("dst")},
  };
  for (const auto& c : cases) {
    auto moved = svc.MoveMultipleFiles(c.sources, c.dest);
    ASSERT_TRUE(moved.has_value()) << c.sources[0];
    EXPECT_EQ(*moved, 0) << c.sources[0] << " -> " << c.dest;
  }
  EXPECT_TRUE(Exists(Path("tree/sub/file.txt")));
  EXPECT_TRUE(Exists(Path("src/tool.sh")));
  EXPECT_TRUE(Exists(Path("dst/already.txt")));
  EXPECT_TRUE(Exists(Path("r1/data/x/keep.txt")));
}

TEST_F(MoveFiles, MovesFoldersAndCreatesTheDestination) {
  Write("src/folder/x.txt", "x");
  Write("src/b.txt", "b");
  Service svc(home_);
  // The missing destination new/dest is created with its parents, and folders move whole.
  auto moved = svc.MoveMultipleFiles({Path("src/folder"), Path("src/b.txt")}, Path("new/dest"));
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(*moved, 2);
  EXPECT_EQ(Read(Path("new/dest/folder/x.txt")), "x");
  EXPECT_EQ(Read(Path("new/dest/b.txt")), "b");

  Write("blocker", "a file where the destination should be");
  // blocker is a file, so making the destination fails at blocker, and that path is named in the
  // error.
  auto blocked = svc.MoveMultipleFiles({Path("new/dest/b.txt")}, Path("blocker/sub"));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().message, "mkdir " + Path("blocker") + ": not a directory");
}

// A second file system comes from a tmpfs mounted in a private mount namespace of a child
// process, so the host's mounts are never touched.
TEST_F(MoveFiles, AcrossFileSystemsCopiesKeepingPermissionBits) {
  // The time and the mode 0750 are set so the copy's kept bits can be checked.
  Write("src/payload.raw", "payload", 1'600'000'000'000);
  chmod(Path("src/payload.raw").c_str(), 0750);
  Write("src/folder/a.txt", "A");
  Write("src/folder/deep/b.txt", "B");
  symlink("a.txt", Path("src/folder/link").c_str());
  // Special files are not copied: neither on their own nor inside a folder.
  ASSERT_EQ(mkfifo(Path("src/pipe").c_str(), 0644), 0);
  Write("src/withpipe/a.txt", "A");
  ASSERT_EQ(mkfifo(Path("src/withpipe/z.pipe").c_str(), 0644), 0);
  Write("other/photo.jpg", "already here");
  Dir("mnt");

  std::string got = testing::RunInChild([&]() -> std::string {
    if (unshare(CLONE_NEWNS) != 0) return "unshare failed";
    // Marking every mount private keeps the tmpfs mount below out of the parent's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "private failed";
    if (mount("tmpfs", Path("mnt").c_str(), "tmpfs", 0, "size=16m") != 0) return "mount failed";
    // A file named folder already in mnt makes the folder's copy take a folder_ name, and the file
    // itself is kept.
    Write("mnt/folder", "a file named like the folder");
    Service svc(home_);
    // Under umask 077 a newly created file would lose its 050 bits. The expected mode=750 shows
    // the copy ends with the source's bits.
    umask(077);  // must not change the copied file's bits
    auto moved = svc.MoveMultipleFiles(
        {Path("src/payload.raw"), Path("src/pipe"), Path("src/withpipe"), Path("src/folder")},
        Path("mnt"));
    if (!moved) return "move failed: " + moved.error().message;
    std::string out = "moved=" + std::to_string(*moved);
    struct stat st;
    if (stat(Path("mnt/payload.raw").c_str(), &st) != 0) return out + " no copy";
    char mode[8];
    snprintf(mode, sizeof mode, "%o", st.st_mode & 0777);
    out += std::string(" mode=") + mode + " content=" + Read(Path("mnt/payload.raw"));
    out += " srcGone=" + std::to_string(!Exists(Path("src/payload.raw")));
    out += " folderKept=" + Read(Path("mnt/folder"));
    for (const std::string& name : entries(Path("mnt"))) {
      if (name.starts_with("folder_")) {
        out += " copy=" + Read(Path("mnt/" + name + "/a.txt")) +
               Read(Path("mnt/" + name + "/deep/b.txt"));
        char target[64] = {};
        readlink(Path("mnt/" + name + "/link").c_str(), target, sizeof target - 1);
        out += std::string(" link=") + target;
      }
    }
    out += " folderGone=" + std::to_string(!Exists(Path("src/folder")));
    out += " pipeKept=" + std::to_string(Exists(Path("src/pipe")) && !Exists(Path("mnt/pipe")));
    out += " withpipeKept=" + Read(Path("src/withpipe/a.txt")) +
           std::to_string(Exists(Path("src/withpipe/z.pipe")));
    return out;
  });
  // moved=2 counts payload.raw and folder. The lone pipe is skipped, and so is withpipe, because
  // it holds a pipe; both its entries stay in the source. The link inside folder is copied as a
  // link holding "a.txt".
  EXPECT_EQ(got,
            "moved=2 mode=750 content=payload srcGone=1 folderKept=a file named like the folder"
            " copy=AB link=a.txt folderGone=1 pipeKept=1 withpipeKept=A1");
}

// A move across file systems that is killed part-way never leaves a cut-off file under the
// entry's real name: the destination shows nothing or a complete copy, and the source stays whole
// until its copy is complete.
TEST_F(MoveFiles, AcrossFileSystemsKilledMidCopyLeavesNoCutOffFile) {
  // 256 MiB written as 256 blocks of 1 MiB. The 300 MiB tmpfs fits one full copy.
  const size_t size = 256u << 20;
  {
    std::ofstream out(Path("huge.iso"), std::ios::binary);
    std::string block(1 << 20, 'i');
    for (size_t i = 0; i < size / block.size(); ++i) out << block;
  }
  Dir("mnt");
  std::string got = testing::RunInChild([&]() -> std::string {
    if (unshare(CLONE_NEWNS) != 0) return "unshare failed";
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "private failed";
    if (mount("tmpfs", Path("mnt").c_str(), "tmpfs", 0, "size=300m") != 0) return "mount failed";
    // The mover is forked inside the child's namespace so it sees the tmpfs, and it can be killed
    // without ending the child.
    pid_t mover = fork();
    if (mover == 0) {
      Service svc(home_);
      (void)svc.MoveMultipleFiles({Path("huge.iso")}, Path("mnt"));
      _exit(0);
    }
    // Kill the mover as soon as anything of the copy shows in the destination.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The child polls every 100 µs for at most 60 s, so the kill lands early in the copy.
    while (entries(Path("mnt")).empty() && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    kill(mover, SIGKILL);
    waitpid(mover, nullptr, 0);
    std::string out;
    struct stat st;
    for (const std::string& name : entries(Path("mnt"))) {
      if (name.starts_with(".")) continue;  // a hidden copy in progress is allowed
      // Every visible name in the destination must be complete, at the full 256 MiB.
      if (stat(Path("mnt/" + name).c_str(), &st) != 0 || static_cast<size_t>(st.st_size) != size)
        out += "cut-off " + name + "; ";
    }
    // The source may be gone or whole, but never partly written.
    if (stat(Path("huge.iso").c_str(), &st) == 0 && static_cast<size_t>(st.st_size) != size)
      out += "source damaged; ";
    // If the source is gone, the complete copy must exist under its real name.
    if (stat(Path("huge.iso").c_str(), &st) != 0 && !Exists(Path("mnt/huge.iso"))) out += "lost; ";
    return out.empty() ? "ok" : out;
  });
  EXPECT_EQ(got, "ok");
}

// Both the kernel's non-replacing rename and the placeholder way used on file systems without it
// (NFS, 9p) must move to a free name and refuse a taken one without touching either side.
class NoReplaceRename : public TempHome {};

// Both functions return 0 or an errno value. The refusals run first, while file and folder are
// still in place. EINVAL is for moving a folder into its own subfolder. The successful renames
// come last.
TEST_F(NoReplaceRename, FreeNamesMoveTakenNamesAreRefused) {
  using RenameFn = int (*)(const std::string&, const std::string&);
  const std::pair<const char*, RenameFn> ways[] = {{"kernel", &RenameNoReplace},
                                                   {"placeholder", &renameOverPlaceholder}};
  for (const auto& [way, renameFn] : ways) {
    std::string d = std::string("w-") + way + "/";
    Write(d + "file", "mine");
    Write(d + "taken", "theirs");
    Write(d + "folder/inner.txt", "in");
    Dir(d + "emptyTaken");
    symlink("file", Path(d + "link").c_str());
    struct Case {
      std::string from, to;
      int err;
    };
    const Case cases[] = {
        {"file", "taken", EEXIST},   {"folder", "emptyTaken", EEXIST},
        {"folder", "taken", EEXIST}, {"folder", "folder/sub", EINVAL},
        {"file", "moved", 0},        {"folder", "movedFolder", 0},
        {"link", "movedLink", 0},
    };
    for (const auto& c : cases) {
      EXPECT_EQ(renameFn(Path(d + c.from), Path(d + c.to)), c.err)
          << way << " " << c.from << " -> " << c.to;
    }
    EXPECT_EQ(Read(Path(d + "taken")), "theirs") << way;
    EXPECT_TRUE(std::filesystem::is_empty(Path(d + "emptyTaken"))) << way;
    EXPECT_EQ(Read(Path(d + "moved")), "mine") << way;
    EXPECT_EQ(Read(Path(d + "movedFolder/inner.txt")), "in") << way;
    // No placeholder may remain inside the moved folder.
    EXPECT_FALSE(Exists(Path(d + "movedFolder/sub"))) << way << ": placeholder left behind";
    char target[16] = {};
    // readlink returns 4, the length of "file", so the moved link still holds its target text.
    EXPECT_EQ(readlink(Path(d + "movedLink").c_str(), target, sizeof target - 1), 4) << way;
    // Exactly these five names remain, so no placeholder or leftover name is left anywhere in the
    // folder.
    EXPECT_EQ(entries(Path(d)), (std::vector<std::string>{"emptyTaken", "moved", "movedFolder",
                                                          "movedLink", "taken"}))
        << way;
  }
}

class OpenAndReveal : public TempHome {
 protected:
  void SetUp() override {
    TempHome::SetUp();
    // A stand-in opener that records its arguments, first on PATH.
    Dir("bin");
    // The script writes each argument on a line to opened.tmp, then renames it to opened, so the
    // reader never sees a half-written file.
    Write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + Path("opened.tmp") +
                              "\"\nmv \"" + Path("opened.tmp") + "\" \"" + Path("opened") + "\"\n");
    chmod(Path("bin/xdg-open").c_str(), 0755);
    const char* path = getenv("PATH");
    oldPath_ = path ? path : "";
    // The script's folder goes first on PATH, ahead of any system xdg-open; TearDown puts the old
    // value back.
    setenv("PATH", (Path("bin") + ":" + oldPath_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", oldPath_.c_str(), 1);
    TempHome::TearDown();
  }
  // What the opener was called with; waits for the detached process to write it.
  std::string Opened() {
    // Waits up to 500 × 10 ms = 5 s for the file. It is deleted after reading, so the next call
    // waits for fresh output.
    for (int i = 0; i < 500 && !Exists(Path("opened")); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::string got = Read(Path("opened"));
    unlink(Path("opened").c_str());
    return got;
  }
  std::string oldPath_;
};

TEST_F(OpenAndReveal, StartTheOpenerWithOnePath) {
  std::string file = Write("Downloads/my file.pdf");
  Service svc(home_);
  ASSERT_TRUE(svc.OpenFile(file).has_value());
  EXPECT_EQ(Opened(), file + "\n");
  ASSERT_TRUE(svc.RevealInFileManager(file).has_value());
  // Revealing a file opens its folder; revealing a folder opens that folder itself.
  EXPECT_EQ(Opened(), Path("Downloads") + "\n");
  ASSERT_TRUE(svc.RevealInFileManager(Path("Downloads")).has_value());
  EXPECT_EQ(Opened(), Path("Downloads") + "\n");

  auto missing = svc.OpenFile(Path("nothing.pdf"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "stat " + Path("nothing.pdf") + ": no such file or directory");
  auto missingReveal = svc.RevealInFileManager(Path("nothing.pdf"));
  ASSERT_FALSE(missingReveal.has_value());
  // After 200 ms still no opened file: a missing path fails before the opener is ever started.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(Exists(Path("opened")));
}

TEST_F(OpenAndReveal, MissingOpenerIsTheError) {
  std::string file = Write("Downloads/a.pdf");
  // PATH names a folder that does not exist, so xdg-open cannot be found, and the error has to
  // mention it.
  setenv("PATH", Path("empty").c_str(), 1);
  Service svc(home_);
  auto res = svc.OpenFile(file);
  ASSERT_FALSE(res.has_value());
  EXPECT_NE(res.error().message.find("xdg-open"), std::string::npos) << res.error().message;
}

TEST(CopyFile, RefusesAnExistingDestinationAndLeavesItAlone) {
  testing::TempDir tmp;
  const std::string& dir = tmp.path();
  std::ofstream(dir + "/src") << "new";
  std::ofstream(dir + "/dst") << "old";
  auto res = copyFile(dir + "/src", dir + "/dst");
  ASSERT_FALSE(res.has_value());
  // An existing destination is refused at open with "file exists", and its content stays "old".
  EXPECT_EQ(res.error().message, "open " + dir + "/dst: file exists");
  EXPECT_EQ(TempHome::Read(dir + "/dst"), "old");
  auto missing = copyFile(dir + "/none", dir + "/x");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "open " + dir + "/none: no such file or directory");
  ASSERT_TRUE(copyFile(dir + "/src", dir + "/copy").has_value());
  EXPECT_EQ(TempHome::Read(dir + "/copy"), "new");
}

// A full destination is a failure on the writing side, and the partial copy goes. The tiny file
// system is a tmpfs in a private mount namespace of a child process.
TEST_F(MoveFiles, CopyIntoAFullFileSystemFailsAndLeavesNothing) {
  Dir("tiny");
  // Within one file system the kernel copies; across two, plain reads and writes do.
  const std::string sources[] = {Path("tiny/big.bin"), Path("big.bin")};
  std::string got = testing::RunInChild([&]() -> std::string {
    if (unshare(CLONE_NEWNS) != 0) return "unshare failed";
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "private failed";
    if (mount("tmpfs", Path("tiny").c_str(), "tmpfs", 0, "size=64k") != 0) return "mount failed";
    std::string out;
    for (const std::string& src : sources) {
      // 48 KiB leaves too little room in the 64 KiB tmpfs for a second 48 KiB. The big.bin inside
      // tiny stays after the first pass, so the second copy fails too.
      std::ofstream(src) << std::string(48 * 1024, 'b');
      auto res = copyFile(src, Path("tiny/copy"));
      out += (res ? "copied" : res.error().message) +
             (Exists(Path("tiny/copy")) ? " (left behind)" : "") + "\n";
    }
    return out;
  });
  // Both ways must fail with the same write error, and both must remove the partial copy.
  const std::string full = "write " + Path("tiny/copy") + ": no space left on device\n";
  EXPECT_EQ(got, full + full);
}

}  // namespace
}  // namespace lumodesk::files
