// The output-file rule on real files: what is kept (mode, links, devices, the old content on
// any failure), what is refused, and that no temporary outlives its output.
#include "common/outfile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/osdep.h"

#ifdef _WIN32
#include <process.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary);
  out << s;
}

long process_id() {
#ifdef _WIN32
  return long(_getpid());
#else
  return long(getpid());
#endif
}

class Out : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    static int n = 0;
    dir = fs::temp_directory_path() / ("outfile_test_" + std::to_string(process_id()) + "_" + std::to_string(++n));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    outfile_set_rename_for_tests(nullptr);
    fs::remove_all(dir);
  }
  std::string at(const char* name) const { return (dir / name).string(); }
  // The names in the directory, sorted: a temporary left behind shows up here.
  std::vector<std::string> names() const {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
  }
  static bool write_all(OutFile& o, const std::string& target, const std::string& text) {
    if (!o.open(target, true)) return false;
    o.write(text);
    return o.commit();
  }
};

TEST_F(Out, ANewFileAndAReplacedOneHoldExactlyWhatWasWritten) {
  OutFile o;
  ASSERT_TRUE(write_all(o, at("a.bin"), "first"));
  EXPECT_EQ(slurp(dir / "a.bin"), "first");
  ASSERT_TRUE(write_all(o, at("a.bin"), "2nd"));
  EXPECT_EQ(slurp(dir / "a.bin"), "2nd");
  EXPECT_EQ(names(), std::vector<std::string>{"a.bin"});
}

TEST_F(Out, PositionedWritesStdioAndPastTheEndKeepTheirOrder) {
  OutFile o;
  // The buffer is kept from one output to the next: nothing of the first shows in the gaps.
  ASSERT_TRUE(write_all(o, at("p.bin"), std::string(64, 'Z')));
  ASSERT_TRUE(o.open(at("p.bin"), true));
  o.write("AAAA");
  o.seek(1);
  o.put('b');
  std::fputs("cc", o.stream());  // at offset 2, where the buffered bytes ended
  o.put('d');                    // after the stdio bytes, not over them
  o.seek(10);
  o.write("e");
  o.extend(14);
  EXPECT_EQ(o.size(), 14u);
  ASSERT_TRUE(o.commit());
  EXPECT_EQ(slurp(dir / "p.bin"), std::string("Abccd\0\0\0\0\0e\0\0\0", 14));
}

// Text handed over through room() and advance() in pieces of every size: when the buffer
// is full only its whole pages go out and the rest moves to its front. Seeks back in
// between take the other path. The file holds exactly the bytes in their places.
TEST_F(Out, PiecesThroughRoomAndAdvanceLandInPlace) {
  OutFile o;
  ASSERT_TRUE(o.open(at("r.bin"), true));
  std::string want;
  std::uint32_t x = 1;
  while (want.size() < 3 * OutFile::buffer_size()) {
    x = x * 1103515245u + 12345u;
    const std::size_t ask = 1 + (x >> 8) % (OutFile::buffer_size() / 2), take = 1 + (x >> 4) % ask;
    auto* p = o.room(ask);
    for (std::size_t i = 0; i < take; ++i) p[i] = std::uint8_t('a' + (want.size() + i) % 26);
    o.advance(take);
    for (std::size_t i = 0; i < take; ++i) want += char('a' + (want.size()) % 26);
  }
  o.seek(5);
  o.write("XY");
  want.replace(5, 2, "XY");
  o.seek(want.size());
  o.write("end");
  std::fputs("stdio", o.stream());  // after the last buffer, whoever wrote it
  o.write(std::string(OutFile::buffer_size(), 'z'));
  want += "end" "stdio" + std::string(OutFile::buffer_size(), 'z');
  ASSERT_TRUE(o.commit());
  EXPECT_EQ(slurp(dir / "r.bin"), want);
}

TEST_F(Out, ADirectoryIsRefusedAndAnAbandonedOutputLeavesTheOldFile) {
  OutFile o;
  fs::create_directory(dir / "d");
  EXPECT_FALSE(o.open(at("d"), true));
  EXPECT_EQ(o.error(), EISDIR);
  EXPECT_FALSE(o.open("", true));
  EXPECT_EQ(o.error(), ENOENT);
  EXPECT_FALSE(o.open(at("none/x"), true));
  EXPECT_EQ(o.error(), ENOENT);
  spit(dir / "old", "old");
  ASSERT_TRUE(o.open(at("old"), true));
  o.write("new");
  o.abandon();
  EXPECT_EQ(slurp(dir / "old"), "old");
  EXPECT_EQ(names(), (std::vector<std::string>{"d", "old"}));
}

TEST_F(Out, ARenameAcrossFileSystemsCopiesTheOutputIntoPlace) {
  outfile_set_rename_for_tests([](const char*, const char*) { return EXDEV; });
  spit(dir / "x", "old");
  OutFile o;
  ASSERT_TRUE(write_all(o, at("x"), "copied"));
  EXPECT_EQ(slurp(dir / "x"), "copied");
  EXPECT_EQ(names(), std::vector<std::string>{"x"});
}

TEST_F(Out, WhenTheCopyIntoPlaceFailsTooTheCompleteOutputIsKept) {
  outfile_set_rename_for_tests([](const char*, const char*) { return EXDEV; });
  OutFile o;
  ASSERT_TRUE(o.open(at("x"), true));
  o.write("only copy");
  fs::create_directory(dir / "x");  // the target can no longer be written
  EXPECT_FALSE(o.commit());
#ifndef _WIN32
  EXPECT_EQ(o.error(), EISDIR);
#endif
  ASSERT_FALSE(o.kept().empty());
  temp_files_remove_all();  // the kept copy is not a temporary any more
  EXPECT_EQ(slurp(o.kept()), "only copy");
}

TEST_F(Out, AFailedRenameLeavesTheOldFileAndNoTemporary) {
  outfile_set_rename_for_tests([](const char*, const char*) { return EACCES; });
  spit(dir / "x", "old");
  OutFile o;
  EXPECT_FALSE(write_all(o, at("x"), "new"));
  EXPECT_EQ(o.error(), EACCES);
  EXPECT_EQ(slurp(dir / "x"), "old");
  EXPECT_EQ(names(), std::vector<std::string>{"x"});
}

TEST_F(Out, AnEarlyExitRemovesTheTemporary) {
#ifdef _WIN32
  GTEST_SKIP() << "an open file cannot be removed";
#endif
  OutFile o;
  ASSERT_TRUE(o.open(at("late"), true));
  o.write("x");
  std::fflush(o.stream());
  EXPECT_EQ(names().size(), 1u);  // the temporary, beside its target
  temp_files_remove_all();        // what program_exit does
  EXPECT_TRUE(names().empty());
}

TEST_F(Out, InputsAndTheirIdentity) {
  spit(dir / "f", "data");
  fs::create_directory(dir / "d");
  std::FILE* f = open_input(at("f").c_str(), true);
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  errno = 0;
  EXPECT_EQ(open_input(at("d").c_str(), true), nullptr);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(open_input(at("none").c_str(), true), nullptr);
  EXPECT_EQ(errno, ENOENT);
  spit(dir / "g", "data");
  EXPECT_TRUE(same_file(at("f"), (dir / "." / "f").string()));
  EXPECT_FALSE(same_file(at("f"), at("g")));
  EXPECT_FALSE(same_file(at("f"), at("none")));
}

#ifndef _WIN32

mode_t mode_of(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST_F(Out, ExistingFilesKeepTheirModeAndNewOnesFollowTheUmask) {
  struct Case {
    const char* name;
    int existing;  // -1: the file is new
    mode_t mask, want;
  };
  const Case cases[] = {{"kept644", 0644, 077, 0644}, {"kept600", 0600, 022, 0600}, {"kept755", 0755, 077, 0755},
                        {"new022", -1, 022, 0644},    {"new077", -1, 077, 0600},    {"new002", -1, 002, 0664}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.existing >= 0) {
      spit(dir / c.name, "old");
      chmod(at(c.name).c_str(), mode_t(c.existing));
    }
    const mode_t old = umask(c.mask);
    OutFile o;
    const bool ok = write_all(o, at(c.name), "new");
    umask(old);
    ASSERT_TRUE(ok);
    EXPECT_EQ(mode_of(at(c.name)), c.want);
    EXPECT_EQ(slurp(dir / c.name), "new");
  }
}

TEST_F(Out, ALinkStaysAndTheFileItLeadsToIsReplaced) {
  fs::create_directory(dir / "sub");
  spit(dir / "sub" / "real", "old");
  fs::create_symlink("real", dir / "sub" / "near");    // relative to the link's directory
  fs::create_symlink("sub/near", dir / "chain");       // a link to a link
  fs::create_symlink("sub/missing", dir / "dangling");
  OutFile o;
  ASSERT_TRUE(write_all(o, at("chain"), "through two links"));
  EXPECT_TRUE(fs::is_symlink(dir / "chain"));
  EXPECT_TRUE(fs::is_symlink(dir / "sub" / "near"));
  EXPECT_EQ(slurp(dir / "sub" / "real"), "through two links");
  ASSERT_TRUE(write_all(o, at("dangling"), "created"));
  EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
  EXPECT_EQ(slurp(dir / "sub" / "missing"), "created");
  EXPECT_EQ(names(), (std::vector<std::string>{"chain", "dangling", "sub"}));
}

TEST_F(Out, AFifoIsWrittenInPlace) {
  ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
  const int reader = ::open(at("pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  OutFile o;
  ASSERT_TRUE(write_all(o, at("pipe"), "through the pipe"));
  char buf[64] = {};
  EXPECT_EQ(read(reader, buf, sizeof buf), 16);
  EXPECT_STREQ(buf, "through the pipe");
  close(reader);
  EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
  EXPECT_EQ(names(), std::vector<std::string>{"pipe"});
}

TEST_F(Out, DevicesAreWrittenInPlaceAndTheirWriteErrorsReported) {
  // Private copies of the null and the full device, never the nodes under /dev.
  if (mknod(at("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
      mknod(at("full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
    GTEST_SKIP() << "mknod is not permitted here";
  OutFile o;
  EXPECT_TRUE(write_all(o, at("null"), "gone"));
  EXPECT_FALSE(write_all(o, at("full"), "no room"));
  EXPECT_EQ(o.error(), ENOSPC);
  EXPECT_TRUE(fs::is_character_file(dir / "null"));
  EXPECT_TRUE(fs::is_character_file(dir / "full"));
  EXPECT_EQ(names(), (std::vector<std::string>{"full", "null"}));
}

// In a child, as the first output of a fresh process: by default SIGXFSZ would end it with the
// temporary left behind. The write must fail instead, and a handler of the program's own stay.
volatile std::sig_atomic_t g_size_signals = 0;
extern "C" void count_size_signal(int) { g_size_signals = g_size_signals + 1; }

TEST_F(Out, AWriteCutShortByTheFileSizeLimitFailsAndLeavesTheOldFile) {
  struct Case { const char* name; void (*handler)(int); void (*after)(int); bool handler_runs; };
  const Case cases[] = {{"default", SIG_DFL, SIG_IGN, false},
                        {"ignored", SIG_IGN, SIG_IGN, false},
                        {"own handler", count_size_signal, count_size_signal, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    spit(dir / "big", "old content");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      outfile_reset_for_tests();
      std::signal(SIGXFSZ, c.handler);
      rlimit cut;
      getrlimit(RLIMIT_FSIZE, &cut);
      cut.rlim_cur = 4096;
      if (setrlimit(RLIMIT_FSIZE, &cut) != 0) _exit(10);
      OutFile o;
      if (!o.open(at("big"), true)) _exit(11);
      o.write(std::string(OutFile::buffer_size() + 10000, 'x'));
      if (o.commit()) _exit(12);
      if (o.error() != EFBIG) _exit(13);
      if ((g_size_signals > 0) != c.handler_runs) _exit(14);
      if (std::signal(SIGXFSZ, SIG_DFL) != c.after) _exit(15);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(slurp(dir / "big"), "old content");
    EXPECT_EQ(names(), std::vector<std::string>{"big"});
  }
}

// An interrupt, hang-up or termination in the middle of an output: the temporary goes, the old
// file stays, and the process still ends by that signal, as it would have by default.
TEST_F(Out, AnInterruptedOutputLeavesTheOldFileAndNoTemporary) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    spit(dir / "out", "old content");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      outfile_reset_for_tests();
      std::signal(sig, SIG_DFL);
      OutFile o;
      if (!o.open(at("out"), true)) _exit(11);
      o.write(std::string(OutFile::buffer_size() + 10000, 'x'));
      raise(sig);
      _exit(12);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(slurp(dir / "out"), "old content");
    EXPECT_EQ(names(), std::vector<std::string>{"out"});
  }
}

// A signal whose handler removes the temporaries, as a program's does, sent at the moment a
// temporary has just been created: the handler must already find it listed.
volatile std::sig_atomic_t g_removals = 0;
extern "C" void remove_temporaries(int) {
  temp_files_remove_all();
  g_removals = g_removals + 1;
}

TEST_F(Out, ASignalWhileTheTemporaryIsMadeStillRemovesIt) {
  auto* old_handler = std::signal(SIGUSR1, remove_temporaries);
  g_removals = 0;
  temp_file_set_create_hook_for_tests([] { raise(SIGUSR1); });
  OutFile o;
  const bool opened = o.open(at("x"), true);
  temp_file_set_create_hook_for_tests(nullptr);
  std::signal(SIGUSR1, old_handler);
  EXPECT_TRUE(opened);
  EXPECT_EQ(g_removals, 1);
  EXPECT_TRUE(names().empty());
  o.abandon();
}

// The list of temporaries reuses the places of those put in place; a later temporary, in a
// place of its own or in a reused one, is still removed, and a finished output is not.
TEST_F(Out, TemporariesMadeAfterOthersWereFinishedAreRemoved) {
  fs::create_directory(dir / "a_longer_name");
  OutFile first, second, third;
  ASSERT_TRUE(write_all(first, at("done"), "kept"));
  ASSERT_TRUE(second.open(at("x"), true));
  ASSERT_TRUE(third.open(at("a_longer_name/y"), true));
  EXPECT_EQ(names().size(), 3u);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "a_longer_name"), fs::directory_iterator()), 1);
  temp_files_remove_all();
  EXPECT_EQ(names(), (std::vector<std::string>{"a_longer_name", "done"}));
  EXPECT_TRUE(fs::is_empty(dir / "a_longer_name"));
  EXPECT_EQ(slurp(dir / "done"), "kept");
}

// As root every file is writable, so the refusal is tried by an ordinary user: a child that
// has given up its privileges, in a directory everyone may write.
TEST_F(Out, AWriteProtectedFileIsRefusedAndUnchanged) {
  spit(dir / "ro", "protected");
  chmod(at("ro").c_str(), 0444);
  chmod(dir.c_str(), 0777);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(77);
    OutFile o;
    const bool opened = o.open(at("ro"), true);
    _exit(!opened && o.error() == EACCES ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot become an ordinary user";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(slurp(dir / "ro"), "protected");
  EXPECT_EQ(mode_of(at("ro")), 0444u);
  EXPECT_EQ(names(), std::vector<std::string>{"ro"});
}

TEST_F(Out, AFifoIsAnInputAndASymlinkedInputIsTheSameFile) {
  ASSERT_EQ(mkfifo(at("pipe").c_str(), 0600), 0);
  const int keep = ::open(at("pipe").c_str(), O_RDWR);  // a writer, so that the open does not wait
  std::FILE* f = open_input(at("pipe").c_str(), true);
  EXPECT_NE(f, nullptr);
  if (f) std::fclose(f);
  close(keep);
  spit(dir / "f", "x");
  fs::create_symlink("f", dir / "l");
  EXPECT_TRUE(same_file(at("l"), at("f")));
}

#endif

}  // namespace
