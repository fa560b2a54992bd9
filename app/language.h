#pragma once
// The language the operator texts are shown in: the Chinese sources, or a
// translation built from translations/kelvane_<code>.ts.

#include <QStringList>

#include <optional>
#include <string>

namespace kelvane {

enum class Language { Chinese, English };

// The system's UI languages, most wanted first (as Qt's uiLanguages gives
// them): the first the tool has; Chinese when it has none of them.
Language SystemLanguage(const QStringList& uiLanguages);
// Whether a locale name (LC_ALL, LC_MESSAGES, LANG) is C or POSIX.
bool IsPlainLocale(const std::string& locale);
// --language: "zh" or "en"; nothing when the option names neither.
std::optional<Language> LanguageNamed(const std::string& code);
// The option's language when given, the system's otherwise.
Language ChooseLanguage(const std::string& option);

// Shows the tool's texts in `language` from now on, through the surface's
// translation hook; false if its translation could not be loaded (the
// texts stay Chinese). Needs no application object.
bool UseLanguage(Language language);
// Qt's own texts (the boxes' buttons, the file chooser) follow the language
// in use; needs the application object. False if Qt's catalogue is missing.
bool InstallQtTranslations();

}  // namespace kelvane
