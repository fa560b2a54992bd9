// The English translation says what the Chinese sources say.

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kelvane
