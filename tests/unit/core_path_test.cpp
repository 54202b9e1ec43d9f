/*
 * Unit tests for the path helpers and the regex wrapper: each test feeds fixed inputs and compares
 * the exact string or error text the helper returns. The path cases describe a lexical cleaning.
 * Empty input yields ".", repeated slashes collapse, "." parts drop, ".." cannot climb above the
 * root but stays at the front of a relative path, and trailing slashes go. AbsPath is checked
 * against the process's working folder, and the removed-folder case runs in a forked child so the
 * parent's folder is never disturbed.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "core/path.h"
#include "core/regex.h"

namespace lumodesk {
namespace {

TEST(CleanPath, Table) {
  struct Case {
    const char* in;
    const char* want;
  };
  // ".." is resolved on the text alone: "/.." stays at the root, while a relative path keeps a
  // leading ".." because nothing is left for it to cancel.
  const Case cases[] = {
      {"", "."},
      {".", "."},
      {"/", "/"},
      {"//", "/"},
      {"a//b/./c/..", "a/b"},
      {"/..", "/"},
      {"/../a", "/a"},
      {"../a/..", ".."},
      {"a/../..", ".."},
      {"a/", "a"},
      {"/a/b/", "/a/b"},
      {"./a", "a"},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

TEST(PathParts, BaseDirExtJoin) {
  EXPECT_EQ(BaseName("/a/b/"), "b");
  EXPECT_EQ(BaseName(""), ".");
  EXPECT_EQ(BaseName("///"), "/");
  EXPECT_EQ(DirName("/a/b"), "/a");
  EXPECT_EQ(DirName("a"), ".");
  EXPECT_EQ(DirName("/"), "/");
  // PathExt keeps the dot and looks only past the last slash, so a dot in a folder name gives no
  // extension.
  EXPECT_EQ(PathExt("x/archive.tar.gz"), ".gz");
  EXPECT_EQ(PathExt("a.b/c"), "");
  EXPECT_EQ(JoinPath("/a", "../b"), "/b");
  EXPECT_EQ(JoinPath("", "b"), "b");
  EXPECT_EQ(JoinPath("", ""), "");
}

TEST(ExtensionOf, LastDotOfLastElement) {
  // Unlike PathExt, ExtensionOf drops the dot and lower-cases the result. A leading dot still
  // counts, so ".bashrc" gives "bashrc", while a trailing dot gives nothing.
  EXPECT_EQ(ExtensionOf("archive.tar.gz"), "gz");
  EXPECT_EQ(ExtensionOf(".bashrc"), "bashrc");
  EXPECT_EQ(ExtensionOf("README"), "");
  EXPECT_EQ(ExtensionOf("a.b/README"), "");
  EXPECT_EQ(ExtensionOf("name."), "");
  EXPECT_EQ(ExtensionOf("/x/IMG_1.JPG"), "jpg");
}

TEST(AbsPath, RelativeToWorkingFolder) {
  char cwd[4096];
  // The expectations are built from getcwd's answer through JoinPath and CleanPath, so they hold
  // for whatever folder the test runs from.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(*AbsPath("/x/./y"), "/x/y");
  EXPECT_EQ(*AbsPath("y"), JoinPath(cwd, "y"));
  EXPECT_EQ(*AbsPath(""), CleanPath(cwd));
}

// A working folder that was removed has no name: relative paths cannot be made absolute, and the
// error reads like every other system error.
TEST(AbsPath, RemovedWorkingFolder) {
  char tmpl[] = "/tmp/lumodesk-cwd-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The chdir into the soon-removed folder happens only in the child, so the parent still has its
  // working folder, which the last expectation checks.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    std::string got = "setup failed";
    // Removing the current folder leaves the child in a folder without a name, which is the state
    // under test. If either step fails, the parent reads "setup failed" instead.
    if (chdir(tmpl) == 0 && rmdir(tmpl) == 0) {
      auto abs = AbsPath("x");
      got = abs ? "ok: " + *abs : abs.error().message;
    }
    (void)!write(fds[1], got.data(), got.size());
    _exit(0);
  }
  close(fds[1]);
  std::string got;
  char buf[256];
  // Reads until the child's exit closes its end of the pipe, so the message arrives whole even
  // when it is split across reads.
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, n);
  close(fds[0]);
  waitpid(pid, nullptr, 0);
  rmdir(tmpl);
  EXPECT_EQ(got, "getwd: no such file or directory");
  EXPECT_EQ(*AbsPath("/still/fine/.."), "/still");
}

TEST(Regex, UnicodeClassesGroupsAndErrors) {
  auto re = Regex::Compile(R"((\p{L}+)-(\d+)?)");
  ASSERT_TRUE(re.has_value());
  // There are two matches. In the second, the optional digits group takes no part and comes back
  // as an empty string.
  auto all = re->FindAll("éa-1 ж- x");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], (std::vector<std::string>{"éa-1", "éa", "1"}));
  EXPECT_EQ(all[1], (std::vector<std::string>{"ж-", "ж", ""}));
  EXPECT_TRUE(Regex::Compile("^ab$", {.caseless = true})->Matches("AB"));
  EXPECT_FALSE(re->Find("123").has_value());
  // Empty matches advance by whole characters.
  EXPECT_EQ(Regex::Compile("x*")->FindAll("éx").size(), 3u);
  auto bad = Regex::Compile("(");
  ASSERT_FALSE(bad.has_value());
  // The compile error keeps a "regex: " prefix somewhere in its text.
  EXPECT_NE(bad.error().message.find("regex: "), std::string::npos);
}

}  // namespace
}  // namespace lumodesk
