/*
 * Checks the host layer from outside: path handling, language codes, temporary files, file lookup,
 * registry settings and the time and error texts. Pure functions are compared with literal
 * results. The others run in a fixture that gives them a scratch directory; they are steered by
 * environment variables and by files written there, and the disk is then inspected. Environment
 * variables are shared by the whole process, so the fixture clears TEMP, TMP and QRV_REGISTRY
 * after each of its tests.
 */
#include "common/osdep.h"

#include <gtest/gtest.h>

#include "test_env.h"
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/registry.h"

namespace fs = std::filesystem;

namespace {

TEST(Paths, JoinAndAbsolute) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX paths";
#endif
  EXPECT_EQ(path_join("/opt/x", "dat"), "/opt/x/dat");
  EXPECT_EQ(path_join("/opt/x/", "/dat"), "/opt/x/dat");
  // The trailing backslash is dropped like a slash would be, yet the separator put in is always
  // "/".
  EXPECT_EQ(path_join("C:\\x\\", "dat"), "C:\\x/dat");
  EXPECT_EQ(path_join("", "dat"), std::nullopt);
  struct Case { const char* path; bool absolute; };
  // A drive letter and colon are enough, even in "c:x"; a single leading backslash is not, but two
  // are.
  const Case cases[] = {{"/usr/x", true}, {"C:\\x", true}, {"c:x", true}, {"\\\\server\\share", true},
                        {"\\x", false}, {"x/y", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(path_is_absolute(c.path), c.absolute) << c.path;
  // Either separator counts, and the last one of any kind makes the cut.
  EXPECT_EQ(path_last_component("sub/dir\\a.c"), "a.c");
  EXPECT_EQ(path_directory("sub/dir\\a.c"), "sub/dir");
}

TEST(Paths, LanguageCodes) {
  EXPECT_STREQ(language_code(7), "de");
  EXPECT_STREQ(language_code(9), "en");
  EXPECT_STREQ(language_code(12), "fr");
  // Codes without an entry fall back to "en", the same text as 9.
  EXPECT_STREQ(language_code(255), "en");
  EXPECT_STREQ(language_code(1), "en");
}

class Host : public ::testing::Test {
 protected:
  fs::path dir;
  void SetUp() override {
    // The process id keeps test programs running at once apart; tests within one process reuse the
    // name, so TearDown has to empty it.
    dir = fs::temp_directory_path() / ("osdep_test_" + std::to_string(getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    fs::remove_all(dir);
    for (const char* v : {"TEMP", "TMP", "QRV_REGISTRY"}) test::unset_env(v);
  }
};

TEST_F(Host, TempNamesAreCreatedPrivateAndDistinct) {
  // With this trailing slash, plain joining would put "//" in the name, which the find below rules
  // out.
  test::set_env("TEMP", (dir.string() + "/").c_str());
  auto a = temp_file_name();
  auto b = temp_file_name();
  // Fatal on failure, because the lines below dereference both optionals.
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(fs::path(*a).parent_path(), dir);
  EXPECT_EQ(a->find("//"), std::string::npos);
  EXPECT_LE(path_last_component(*a).size(), 16u);
  EXPECT_TRUE(fs::exists(*a));
#ifndef _WIN32
  // The mask leaves the nine permission bits, so the file must be exactly 0600.
  EXPECT_EQ(fs::status(*a).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
#endif
  temp_files_remove_all();
  EXPECT_FALSE(fs::exists(*a));
  EXPECT_FALSE(fs::exists(*b));
}

TEST_F(Host, TempDirectoryOrder) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX paths";
#endif
  test::unset_env("TEMP");
  test::set_env("TMP", dir.string().c_str());
  auto a = temp_file_name();
  ASSERT_TRUE(a);
  EXPECT_EQ(fs::path(*a).parent_path(), dir);
  // TMP is still set here, so this also shows that an empty TEMP wins over it.
  test::set_env("TEMP", "");  // an empty value means the current directory
  auto b = temp_file_name();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->substr(0, 2), std::string(".") + kPathSep);
  // The second file lies in the current directory, out of TearDown's reach; only this call removes
  // it.
  temp_files_remove_all();
  EXPECT_FALSE(fs::exists(*b));
}

TEST_F(Host, FindFileComparesTheStoredCase) {
  fs::create_directories(dir / "sub" / "dir");
  // The unnamed stream closes at the end of the statement, so the file is complete before the
  // lookup.
  std::ofstream(dir / "sub" / "dir" / "stdio.h") << "x";
  std::string base = dir.string() + "/sub/dir";
  EXPECT_TRUE(find_file((base + "/stdio.h").c_str()));
  EXPECT_FALSE(find_file((base + "/Stdio.h").c_str()));
  EXPECT_TRUE(find_file((dir.string() + "/sub/dir\\stdio.h").c_str()));
  EXPECT_FALSE(find_file((base + "/missing.h").c_str()));
  // A name added to a directory already looked at is found, and one removed is not.
  std::ofstream(dir / "sub" / "dir" / "missing.h") << "x";
  EXPECT_TRUE(find_file((base + "/missing.h").c_str()));
  fs::remove(dir / "sub" / "dir" / "stdio.h");
  EXPECT_FALSE(find_file((base + "/stdio.h").c_str()));
}

TEST_F(Host, InstallDirectoryFromTheRegistryStandIn) {
#ifdef _WIN32
  GTEST_SKIP() << "the registry stand-in is not used on Windows (the wine tests use the real registry)";
#endif
  // One key is written with the HKLM prefix and one without; both are found.
  std::ofstream(dir / "reg.txt") << "# comment\n"
                                 << "HKLM\\Software\\ZELTRIX Software\\VOLC\\qest\\9.60\\PL1|instdir|REG_SZ|/opt/volc\n"
                                 << "Software\\ZELTRIX Software\\VOLC\\qest\\9.60|language|REG_DWORD|0xC\n";
  test::set_env("QRV_REGISTRY", (dir / "reg.txt").string().c_str());
  EXPECT_EQ(install_dir(0), "/opt/volc");
  EXPECT_EQ(install_dir(5), "/opt/volc/dat");
  EXPECT_EQ(install_path(5, "en_msgs.txt"), "/opt/volc/dat/en_msgs.txt");
  // An absolute name is returned as it is, without the install directory.
  EXPECT_EQ(install_path(5, "/abs/x.txt"), "/abs/x.txt");
  EXPECT_EQ(language_setting(), 12u);
  std::string s;
  // A value read as the wrong type gives a different error from a missing one.
  EXPECT_EQ(registry_read_string(kProductKey, "language", s), REG_ERROR_BAD_ARGUMENTS);
  std::uint32_t v;
  EXPECT_EQ(registry_read_dword(kPatchKey, "instdir", v), REG_ERROR_BAD_ARGUMENTS);
  EXPECT_EQ(registry_read_dword(kPatchKey, "missing", v), REG_ERROR_FILE_NOT_FOUND);
  test::unset_env("QRV_REGISTRY");
  EXPECT_EQ(registry_read_dword(kProductKey, "language", v), REG_ERROR_FILE_NOT_FOUND);
  // With no registry file the setting is 9, where the file's 0xC gave 12.
  EXPECT_EQ(language_setting(), 9u);
  // This test program does not run from a bin/ directory, so there is no installation.
  EXPECT_EQ(install_dir(5), std::nullopt);
}

TEST_F(Host, ExpandedStringsTakeTheEnvironment) {
#ifdef _WIN32
  GTEST_SKIP() << "the registry stand-in is not used on Windows (the wine tests use the real registry)";
#endif
  test::set_env("OSDEP_TEST_ROOT", "/srv");
  std::ofstream(dir / "reg.txt") << "Software\\ZELTRIX Software\\VOLC\\qest\\9.60\\PL1|instdir|REG_EXPAND_SZ|%OSDEP_TEST_ROOT%/volc %UNSET_XYZ%\n";
  test::set_env("QRV_REGISTRY", (dir / "reg.txt").string().c_str());
  std::string s;
  EXPECT_EQ(registry_read_string(kPatchKey, "instdir", s), 0);
  // A set variable is replaced; an unset one keeps its percent signs.
  EXPECT_EQ(s, "/srv/volc %UNSET_XYZ%");
}

TEST(HostTexts, CtimeAndErrorTexts) {
  test::set_env("TZ", "UTC");
  tzset();
  EXPECT_EQ(host_ctime(0), "Thu Jan  1 00:00:00 1970\n");
  // 741476948 is 8581 days of 86400 seconds plus 78548, which is 21:49:08.
  EXPECT_EQ(host_ctime(741476948), "Wed Jun 30 21:49:08 1993\n");
  EXPECT_EQ(host_error_text(ENOENT), "No such file or directory");
}

}  // namespace
