// Host services on Windows itself: temporary files in %TEMP%, the letter-case check through the
// directory search, the module file name and the real registry.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/osdep.h"
#include "common/registry.h"
#include "test_env.h"

namespace fs = std::filesystem;

namespace {

bool exists(const std::string& p) { return GetFileAttributesA(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

struct Scratch {
  std::string dir;
  explicit Scratch(const char* name) {
    const char* temp = std::getenv("TEMP");
    dir = std::string(temp ? temp : ".") + "\\" + name + std::to_string(GetCurrentProcessId());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

TEST(WindowsHost, TemporaryFilesLandInTempAndAreRemoved) {
  const char* temp = std::getenv("TEMP");
  ASSERT_TRUE(temp && *temp);
  auto a = temp_file_name();
  auto b = temp_file_name();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(std::string(path_directory(*a)), std::string(temp));
  EXPECT_TRUE(exists(*a) && exists(*b));

  // A TEMP that ends in a backslash gives no doubled one.
  Scratch s("volc_temp_");
  std::string saved = temp;
  ASSERT_EQ(_putenv_s("TEMP", (s.dir + "\\").c_str()), 0);
  auto c = temp_file_name();
  ASSERT_EQ(_putenv_s("TEMP", saved.c_str()), 0);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->substr(0, s.dir.size() + 1), s.dir + "\\");
  EXPECT_NE((*c)[s.dir.size() + 1], '\\');
  EXPECT_TRUE(exists(*c));

  temp_files_remove_all();
  EXPECT_FALSE(exists(*a));
  EXPECT_FALSE(exists(*b));
  EXPECT_FALSE(exists(*c));
}

TEST(WindowsHost, FindFileSeesTheStoredLetterCase) {
  Scratch s("volc_find_");
  fs::create_directories(s.dir + "\\sub\\dir");
  std::FILE* f = std::fopen((s.dir + "\\sub\\dir\\stdio.h").c_str(), "w");
  ASSERT_TRUE(f);
  std::fclose(f);
  struct Case { std::string path; bool found; };
  const Case cases[] = {
      {s.dir + "\\sub\\dir\\stdio.h", true},
      {s.dir + "\\sub\\dir\\Stdio.h", false},  // opens on Windows, but is not spelled as stored
      {s.dir + "\\sub/dir\\stdio.h", true},
      {s.dir + "/sub/dir/stdio.h", true},
      {s.dir + "\\SUB\\dir\\stdio.h", true},   // only the last component is compared
      {s.dir + "\\sub\\dir\\stdlib.h", false},
  };
  for (const Case& c : cases) EXPECT_EQ(find_file(c.path.c_str()), c.found) << c.path;
}

TEST(WindowsHost, ProgramPathIsTheModuleFileName) {
  auto p = program_path();
  ASSERT_TRUE(p);
  EXPECT_TRUE(path_is_absolute(*p)) << *p;
  EXPECT_EQ(path_last_component(*p), "windows_tests.exe");
  // The test does not run from a bin directory, and the registry has no instdir.
  EXPECT_FALSE(install_dir(5));
}

TEST(WindowsHost, StandardInputFromNulOrAFileIsNoTerminal) {
  Scratch s("volc_tty_");
  std::FILE* f = std::fopen((s.dir + "\\in.txt").c_str(), "w");
  ASSERT_TRUE(f);
  std::fclose(f);
  for (std::string name : {std::string("NUL"), s.dir + "\\in.txt"}) {
    ASSERT_TRUE(std::freopen(name.c_str(), "r", stdin)) << name;
    EXPECT_FALSE(host_stdin_is_terminal()) << name;
  }
}

TEST(WindowsHost, RegistryReadsOfMissingValuesGiveTheirErrorCodes) {
  std::uint32_t v = 0;
  std::string s;
  EXPECT_EQ(registry_read_dword("Software\\volc test key that does not exist", "language", v), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(registry_read_string("Software\\volc test key that does not exist", "instdir", s), ERROR_FILE_NOT_FOUND);
  // A value of another type than asked for.
  EXPECT_EQ(registry_read_dword("Software\\Microsoft\\Windows NT\\CurrentVersion", "CurrentVersion", v),
            ERROR_BAD_ARGUMENTS);
  EXPECT_EQ(registry_read_string("Software\\Microsoft\\Windows NT\\CurrentVersion", "CurrentVersion", s), 0);
  EXPECT_FALSE(s.empty());
}

// The prefix's registry has no language value (tests/windows/install.wcases, which sets one,
// runs alone), so the locale variables of the environment choose, as on Linux.
TEST(WindowsHost, WithoutARegistryValueTheLocaleChoosesTheLanguage) {
  const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::string saved[3];
  for (int i = 0; i < 3; ++i) {
    const char* v = std::getenv(names[i]);
    saved[i] = v ? v : "";
  }
  struct Case { const char* lc_all; const char* lang; std::uint32_t id; };
  const Case cases[] = {
      {"", "", 9}, {"", "de_DE.UTF-8", 7}, {"", "fr_FR", 12}, {"fr_CA", "de_DE", 12}, {"C", "de_DE", 9}};
  for (const Case& c : cases) {
    test::unset_env("LC_MESSAGES");
    test::set_env("LC_ALL", c.lc_all);
    test::set_env("LANG", c.lang);
    EXPECT_EQ(language_setting(), c.id) << "LC_ALL=" << c.lc_all << " LANG=" << c.lang;
  }
  for (int i = 0; i < 3; ++i) test::set_env(names[i], saved[i].c_str());
}

}  // namespace
