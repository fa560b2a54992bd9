#include "app/language.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <cstdlib>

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
    if (uiLanguages.isEmpty()) return Language::Chinese;
    const QString first = uiLanguages.first();
    return first == QLatin1String("en") || first.startsWith(QLatin1String("en-")) ||
                   first.startsWith(QLatin1String("en_"))
               ? Language::English
               : Language::Chinese;
}

std::optional<Language> LanguageNamed(const std::string& code) {
    if (code == "zh") return Language::Chinese;
    if (code == "en") return Language::English;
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
