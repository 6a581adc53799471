/*
 * Feeds text to the argument reader through a pipe, a pseudo-terminal or a command file and
 * compares the words that come back. A source takes over descriptor 0, the reader is reset, one
 * vector is read, and the saved descriptor is put back so that the next test finds the original
 * input. The number of words travels apart from the vector, in the global getargs_argc, so it has
 * to be read before another call changes it.
 */
#include "common/getargs.h"

#include <gtest/gtest.h>

// The reader is driven through pipes and a pseudo-terminal, which only a POSIX host offers.
#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/alert_testing.h"
#include "common/startup.h"
#include "test_env.h"
#include "test_exit.h"

namespace {

// Copies the words into strings before the vector is released, so the result stays valid
// afterwards. The null check needs the count and the terminator to agree.
std::vector<std::string> words(char** argv) {
  std::vector<std::string> v;
  for (int i = 0; i < getargs_argc; ++i) v.emplace_back(argv[i]);
  EXPECT_EQ(argv[getargs_argc], nullptr);
  getargs_free(argv);
  return v;
}

// Puts `fd` on standard input for the duration of one getargs call.
class StdinFrom {
 public:
  // Takes ownership of `fd`: once it is duplicated onto 0 the original is closed, and descriptor 0
  // alone keeps the source open. The duplicate in saved_ is what the destructor restores from.
  explicit StdinFrom(int fd) : saved_(dup(0)) {
    dup2(fd, 0);
    close(fd);
    // An end-of-file mark on stdin outlives a change of descriptor, so a source read to its end
    // would make the next one look empty.
    std::clearerr(stdin);
  }
  ~StdinFrom() {
    dup2(saved_, 0);
    close(saved_);
    std::clearerr(stdin);
  }

 private:
  int saved_;
};

std::vector<std::string> from_pipe(const std::string& text) {
  int p[2];
  EXPECT_EQ(pipe(p), 0);
  // Nothing reads yet, so the text must fit the pipe's buffer or this write would block. Closing
  // the write end afterwards gives the reader its end of file.
  EXPECT_EQ(write(p[1], text.data(), text.size()), ssize_t(text.size()));
  close(p[1]);
  // Lives until the result of words() has been built, so standard input comes back only after the
  // read.
  StdinFrom in(p[0]);
  getargs_reset_for_tests();
  return words(getargs("tool"));
}

// Quoted and bare parts that touch form one word: 'a b'c gives "a bc". A backslash inside a line
// stays, while one before a newline vanishes with it, so "tail" and "next" join. Blank input still
// yields element 0.
TEST(Getargs, WordsFromAPipeOrFile) {
  struct Case { std::string input; std::vector<std::string> expected; };
  const Case cases[] = {
      {"-v a.obj\nb.obj\n", {"", "-v", "a.obj", "b.obj"}},
      {"'a b'c\n", {"", "a bc"}},
      {"'say \"hi\"' ab'c d'e\n", {"", "say \"hi\"", "abc de"}},
      {"\"two\nlines\" x\n", {"", "two\nlines", "x"}},
      {"back\\slash tail\\\nnext\n", {"", "back\\slash", "tailnext"}},
      {"", {""}},
      {"   \n\t\n", {""}},
      {"last-without-newline", {"", "last-without-newline"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(from_pipe(c.input), c.expected);
    EXPECT_EQ(getargs_argc, int(c.expected.size()));
  }
}

TEST(Getargs, ManyArgumentsKeepTheirOrder) {
  std::string text;
  std::vector<std::string> expected{""};
  for (int i = 0; i < 150; ++i) {
    // A newline follows arguments 0, 7, 14 and so on, with spaces between the others, so the 150
    // words span many lines and the order must hold across them.
    text += "arg" + std::to_string(i) + (i % 7 ? " " : "\n");
    expected.push_back("arg" + std::to_string(i));
  }
  EXPECT_EQ(from_pipe(text), expected);
}

TEST(Getargs, OverlongArgumentKeepsItsFirst255Characters) {
  alert_reset_for_tests();
  ::testing::internal::CaptureStderr();
  // Of the 300 characters 255 are kept and the other 45 dropped. They must not turn into a word of
  // their own, which the count of 3 proves: "", the cut word and "y".
  auto w = from_pipe(std::string(300, 'x') + " y\n");
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(w.size(), 3u);
  EXPECT_EQ(w[1], std::string(255, 'x'));
  EXPECT_EQ(w[2], "y");
  EXPECT_NE(err.find("(917)"), std::string::npos);
}

TEST(Getargs, TerminalPromptsAndContinues) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  // The second line is only read because the first ends in a backslash; the third never is.
  const char typed[] = "one 'two three' \\\nfour\nnever\n";
  // The terminal holds the typed lines until the slave side is read, so they can be written ahead.
  // The master stays open until the read is over, since closing it would hang up the slave.
  ASSERT_EQ(write(master, typed, sizeof typed - 1), ssize_t(sizeof typed - 1));
  ::testing::internal::CaptureStderr();
  std::vector<std::string> w;
  {
    StdinFrom in(slave);
    getargs_reset_for_tests();
    w = words(getargs("romform"));
  }
  std::string err = ::testing::internal::GetCapturedStderr();
  close(master);
  EXPECT_EQ(w, (std::vector<std::string>{"", "one", "two three", "four"}));
  // One prompt for each line read: two prompts mean that "never" was not asked for.
  EXPECT_EQ(err, "romform> romform> ");
}

}  // namespace

namespace {

TEST(Getargs, CommandFileReplacesStandardInput) {
  char name[] = "/tmp/getargs_cmdXXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  const char text[] = "-I x \\\n'quoted word'\n";
  ASSERT_EQ(write(fd, text, sizeof text - 1), ssize_t(sizeof text - 1));
  close(fd);
  std::string at = std::string("@") + name;
  char prog[] = "romform";
  char* argv[] = {prog, at.data(), nullptr};
  int argc = 2;
  // The command file takes the place of descriptor 0 during startup_args, so the test keeps its
  // own duplicate to restore.
  int saved = dup(0);
  getargs_reset_for_tests();
  char** w = startup_args(argc, argv, "romform", true);
  dup2(saved, 0);
  close(saved);
  std::clearerr(stdin);
  unlink(name);
  ASSERT_EQ(argc, 4);
  EXPECT_STREQ(w[1], "-I");
  EXPECT_STREQ(w[2], "x");
  EXPECT_STREQ(w[3], "quoted word");
  getargs_free(w);
  // Without the command-file rule, "@name" is an ordinary argument; a missing file is fatal.
  int two = 2;
  // The same pointer comes back, so there is no new vector to free.
  EXPECT_EQ(startup_args(two, argv, "dump", false), argv);
  // The run ends with status 1 there, also when the catalogue does not make 141 fatal.
  char missing[] = "@/nonexistent/cmd";
  char* argv2[] = {prog, missing, nullptr};
  char lax[] = "/tmp/getargs_catXXXXXX";
  fd = mkstemp(lax);
  ASSERT_GE(fd, 0);
  const char lax_text[] = "141 E can't open %s file %s\n";
  ASSERT_EQ(write(fd, lax_text, sizeof lax_text - 1), ssize_t(sizeof lax_text - 1));
  close(fd);
  for (const char* catalogue : {VOLC_SOURCE_DIR "/dat/en_msgs.txt", static_cast<const char*>(lax)}) {
    SCOPED_TRACE(catalogue);
    alert_reset_for_tests();
    test::set_env("QRV_ERR_FILE", catalogue);
    ::testing::internal::CaptureStderr();
    // Stays -1 if startup_args returns normally, so a missing exit fails the comparison with 1.
    // The exit arrives as a test::Exit exception that carries the status.
    int status = -1;
    try {
      startup_args(two, argv2, "romform", true);
    } catch (const test::Exit& e) {
      status = e.status;
    }
    EXPECT_EQ(status, 1);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("(141)"), std::string::npos);
  }
  unlink(lax);
  test::unset_env("QRV_ERR_FILE");
  alert_reset_for_tests();
}

}  // namespace
#endif  // _WIN32
