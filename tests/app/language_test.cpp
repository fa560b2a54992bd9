// The English translation says what the Chinese sources say.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include <cstdlib>

#include "app/language.h"
#include "surface/translate.h"

namespace kelvane {
namespace {

// The statuses whose English once said less, or something else: a flash
// fault while the bank is programmed and after it (nothing is retried: the
// operator must try again), and the wait that follows the opened files.
TEST(EnglishTexts, SayWhatTheChineseSays) {
    const struct {
        const char* chinese;
        const char* english;
    } cases[] = {
        {"编程中,闪存坏，从试。", "Flash fault while programming. Try again."},
        {"编程完毕，闪存坏，从试！", "Flash fault after programming. Try again!"},
        {"文件已打开，等待打印机响应...", "File opened, waiting for the printer..."},
    };
    ASSERT_TRUE(UseLanguage(Language::English));
    for (const auto& c : cases) EXPECT_EQ(Translate(c.chinese), c.english);
    // The sources themselves are shown as they stand.
    ASSERT_TRUE(UseLanguage(Language::Chinese));
    for (const auto& c : cases) EXPECT_EQ(Translate(c.chinese), c.chinese);
}

// The language an environment chooses, each in a process of its own (Qt
// reads the locale's variables once): the first of the system's UI languages
// the tool has, in the order LANGUAGE lists them; the option over all; the C
// and POSIX locales Chinese, whatever LANGUAGE says.
TEST(ChosenLanguageDeathTest, FirstOfTheSystemsLanguagesTheToolHas) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows takes the user's languages from its own settings, not from LANGUAGE, LC_ALL or LANG";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr int CHINESE = 10;
    constexpr int ENGLISH = 11;
    const struct {
        const char* name;
        const char* language;  // LANGUAGE, LC_ALL, LC_MESSAGES, LANG; null: not set
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        const char* option;
        int chosen;
    } cases[] = {
        {"German, then English", "de:en", nullptr, nullptr, "de_DE.UTF-8", "", ENGLISH},
        {"Brazilian, British, Chinese", "pt_BR:en_GB:zh_CN", nullptr, nullptr, "pt_BR.UTF-8", "", ENGLISH},
        {"German, then Chinese, then English", "de:zh_CN:en", nullptr, nullptr, "en_US.UTF-8", "",
         CHINESE},
        {"Taiwanese before English", "zh_TW:en", nullptr, nullptr, "en_US.UTF-8", "", CHINESE},
        {"only French", "fr", nullptr, nullptr, "en_US.UTF-8", "", CHINESE},
        {"English LANG", nullptr, nullptr, nullptr, "en_GB.UTF-8", "", ENGLISH},
        {"German LANG", nullptr, nullptr, nullptr, "de_DE.UTF-8", "", CHINESE},
        {"English LC_MESSAGES over a Chinese LANG", nullptr, nullptr, "en_US.UTF-8", "zh_CN.UTF-8", "",
         ENGLISH},
        {"German LC_ALL over an English LC_MESSAGES", nullptr, "de_DE.UTF-8", "en_US.UTF-8", "en_US.UTF-8",
         "", CHINESE},
        {"C locale, LANGUAGE English", "en", nullptr, nullptr, "C.UTF-8", "", CHINESE},
        {"POSIX LC_ALL over an English LANG", "de:en", "POSIX", nullptr, "en_US.UTF-8", "", CHINESE},
        {"no locale at all", nullptr, nullptr, nullptr, nullptr, "", CHINESE},
        {"option zh over English", "en", nullptr, nullptr, "en_US.UTF-8", "zh", CHINESE},
        {"option en in the C locale", nullptr, nullptr, nullptr, "C", "en", ENGLISH},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::pair<const char*, const char*> variables[] = {
            {"LANGUAGE", c.language}, {"LC_ALL", c.lcAll}, {"LC_MESSAGES", c.lcMessages}, {"LANG", c.lang}};
        for (const auto& [name, value] : variables) {
            if (value)
                qputenv(name, QByteArray(value));
            else
                qunsetenv(name);
        }
        EXPECT_EXIT(std::exit(ChooseLanguage(c.option) == Language::English ? ENGLISH : CHINESE),
                    testing::ExitedWithCode(c.chosen), "");
    }
}

}  // namespace
}  // namespace kelvane
