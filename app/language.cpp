#include "app/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdlib>
#include <string_view>
#include <utility>

#include "surface/translate.h"

namespace kelvane {

namespace {

// Made once, never destroyed: texts may be composed until the process ends.
QTranslator& ToolTranslator() {
    static auto* t = new QTranslator;
    return *t;
}

QTranslator& QtTranslator() {
    static auto* t = new QTranslator;
    return *t;
}

Language g_language = Language::Chinese;

// The languages the tool has, by the code --language and the system's
// lists name them with.
constexpr std::pair<std::string_view, Language> LANGUAGES[] = {
    {"zh", Language::Chinese},
    {"en", Language::English},
};

std::string Translated(const char* source) {
    const QString t = ToolTranslator().translate("kelvane", source);
    return t.isEmpty() ? std::string(source) : t.toStdString();
}

// The locale messages are shown in, as the C library picks it.
std::string MessagesLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(name); value && *value) return value;
    return "C";
}

}  // namespace

bool IsPlainLocale(const std::string& locale) {
    return locale == "C" || locale == "POSIX" || locale.starts_with("C.");
}

Language SystemLanguage(const QStringList& uiLanguages) {
    // Each entry is a language, then perhaps a script and a country:
    // "de", "de-DE", "zh-Hant-TW", "en_GB".
    for (const QString& entry : uiLanguages) {
        const std::string code = entry.section(QLatin1Char('-'), 0, 0)
                                     .section(QLatin1Char('_'), 0, 0)
                                     .toLower()
                                     .toStdString();
        if (const auto language = LanguageNamed(code)) return *language;
    }
    return Language::Chinese;
}

std::optional<Language> LanguageNamed(const std::string& code) {
    for (const auto& [name, language] : LANGUAGES)
        if (code == name) return language;
    return std::nullopt;
}

Language ChooseLanguage(const std::string& option) {
    if (const auto named = LanguageNamed(option)) return *named;
    // The C and POSIX locales mean no language was chosen, which has always
    // been Chinese; as for gettext, LANGUAGE does not count then.
    if (IsPlainLocale(MessagesLocale())) return Language::Chinese;
    return SystemLanguage(QLocale::system().uiLanguages());
}

bool UseLanguage(Language language) {
    g_language = language;
    if (language == Language::Chinese) {
        InstallTranslator(nullptr);
        return true;
    }
    if (!ToolTranslator().load(QStringLiteral(":/i18n/kelvane_en.qm"))) {
        InstallTranslator(nullptr);
        return false;
    }
    InstallTranslator(&Translated);
    return true;
}

bool InstallQtTranslations() {
    QCoreApplication::removeTranslator(&QtTranslator());
    // Qt's texts are English without a catalogue.
    if (g_language != Language::Chinese) return true;
    if (!QtTranslator().load(QStringLiteral("qtbase_zh_CN"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        return false;
    return QCoreApplication::installTranslator(&QtTranslator());
}

}  // namespace kelvane
