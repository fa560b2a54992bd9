#pragma once
// The one way an operator text is translated: the front end installs a
// translator; until then every text stays the (Chinese) source. Texts are
// looked up whole, by their source; a composed text is translated as its
// whole sentence with %1, %2, ... for its parts, then filled in.

#include <string>

// The marker lupdate finds the source texts by, always in the context
// "kelvane"; Qt's own definition is the same, so the core needs no Qt header.
#ifndef QT_TRANSLATE_NOOP
#define QT_TRANSLATE_NOOP(scope, x) x
#endif

namespace kelvane {

// Returns the translation of `source`, or `source` when there is none.
using Translator = std::string (*)(const char* source);

// nullptr puts back the identity. Call before any text is shown.
void InstallTranslator(Translator translator);

std::string Translate(const char* source);
std::string Translate(const std::string& source);

// The translated template with %1, %2, %3 replaced by the arguments in one
// pass (QString::arg), so an argument's own "%1" stays as it is.
std::string Compose(const char* source, const std::string& a1);
std::string Compose(const char* source, const std::string& a1, const std::string& a2);
std::string Compose(const char* source, const std::string& a1, const std::string& a2,
                    const std::string& a3);

}  // namespace kelvane
