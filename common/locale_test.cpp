// The language of the diagnostics: the registry value, else the locale.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "common/osdep.h"
#include "test_env.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

class Locale : public ::testing::Test {
 protected:
  // Runs after a failed assertion too, so no variable leaks into the next test. The variables are
  // removed, not put back to the values they had before.
  void TearDown() override {
    for (const char* v : {"LC_ALL", "LC_MESSAGES", "LANG", "QRV_REGISTRY"}) test::unset_env(v);
  }
};

TEST_F(Locale, TheFirstVariableSetAndNotEmptyNamesTheLanguage) {
  // A null pointer means the variable is unset, while "" means it is set but empty; the two take
  // different routes to the same result.
  struct Case { const char* lc_all; const char* lc_messages; const char* lang; std::uint32_t id; };
  // The id is 7 for German, 12 for French and 9 for English, which is also the fallback. Letter
  // case, territory, encoding and modifier do not matter: "FR_ca@euro" gives 12. The search ends
  // at the first non-empty variable, so "C.UTF-8" in LC_ALL gives 9 although LC_MESSAGES asks for
  // French.
  const Case cases[] = {
      {nullptr, nullptr, nullptr, 9},
      {nullptr, nullptr, "de_DE.UTF-8", 7},
      {nullptr, nullptr, "fr", 12},
      {nullptr, nullptr, "FR_ca@euro", 12},
      {nullptr, nullptr, "C", 9},
      {nullptr, nullptr, "den_DK", 9},  // the language part is compared whole
      {nullptr, "fr_FR", "de_DE", 12},
      {"de_AT", "fr_FR", "en_US", 7},
      {"", "", "de_CH", 7},           // empty values are passed over (Windows removes them)
      {"C.UTF-8", "fr_FR", "de_DE", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lc_all ? c.lc_all : "-") + " " + (c.lc_messages ? c.lc_messages : "-") + " " +
                 (c.lang ? c.lang : "-"));
    const char* names[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    const char* values[] = {c.lc_all, c.lc_messages, c.lang};
    for (int i = 0; i < 3; ++i) {
      if (values[i]) test::set_env(names[i], values[i]);
      else test::unset_env(names[i]);
    }
    EXPECT_EQ(language_from_locale(), c.id);
    // With no registry value to override it, the setting must equal the locale's answer.
    EXPECT_EQ(language_setting(), c.id);
  }
}

#ifndef _WIN32
TEST_F(Locale, TheRegistryValueWinsOverTheLocale) {
  char name[] = "/tmp/locale_regXXXXXX";
  int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  // The fields between the bars are key, value name, type and data. The data is read as decimal:
  // 12 must come back as 12.
  const std::string line = "HKLM\\Software\\ZELTRIX Software\\VOLC\\qest\\9.60|language|REG_DWORD|12\n";
  ASSERT_EQ(write(fd, line.data(), line.size()), ssize_t(line.size()));
  close(fd);
  test::set_env("QRV_REGISTRY", name);
  // German would give 7, so the expected 12 can only come from the registry line.
  test::set_env("LANG", "de_DE.UTF-8");
  EXPECT_EQ(language_setting(), 12u);
  std::remove(name);
}
#endif

// Without a language, or with an unknown one such as "xx", the English text is used. An unknown
// error number is appended to the generic text of the language.
TEST(ErrorText, EachCatalogueLanguageHasItsOwnTexts) {
  EXPECT_EQ(host_error_text(ENOENT), "No such file or directory");
  EXPECT_EQ(host_error_text(ENOENT, "en"), "No such file or directory");
  EXPECT_EQ(host_error_text(EISDIR, "de"), "Ist ein Verzeichnis");
  EXPECT_EQ(host_error_text(EACCES, "fr"), "Permission refusée");
  EXPECT_EQ(host_error_text(EACCES, "xx"), "Permission denied");
  EXPECT_EQ(host_error_text(99999, "de"), "Unbekannter Fehler 99999");
  EXPECT_EQ(host_error_text(99999, "fr"), "Erreur inconnue 99999");
  // Every errno with an English text has a German and a French one of its own.
  for (int e = 1; e < 200; ++e) {
    const std::string en = host_error_text(e, "en");
    // A prefix test: numbers without an English text are skipped. For the others, a translation
    // that is missing and falls back to English would equal `en` and fail.
    if (en.rfind("Unknown error", 0) == 0) continue;
    SCOPED_TRACE(en);
    EXPECT_NE(host_error_text(e, "de"), en);
    EXPECT_NE(host_error_text(e, "fr"), en);
  }
}

}  // namespace
