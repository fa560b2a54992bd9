#include "surface/translate.h"

#include <QString>

#include <atomic>

#include "surface/printable.h"

namespace kelvane {

namespace {

// Texts are composed on worker threads too (the serial line's notes).
std::atomic<Translator> g_translator{nullptr};

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

QString Template(const char* source) {
    return Q(Translate(source));
}

// The parts are names and what the system said, in whatever bytes they came.
QString Part(const std::string& s) {
    return Q(Utf8Text(s));
}

}  // namespace

void InstallTranslator(Translator translator) {
    g_translator.store(translator);
}

std::string Translate(const char* source) {
    const Translator t = g_translator.load();
    return t ? t(source) : std::string(source);
}

std::string Translate(const std::string& source) {
    return Translate(source.c_str());
}

std::string Compose(const char* source, const std::string& a1) {
    return Template(source).arg(Part(a1)).toStdString();
}

std::string Compose(const char* source, const std::string& a1, const std::string& a2) {
    return Template(source).arg(Part(a1), Part(a2)).toStdString();
}

std::string Compose(const char* source, const std::string& a1, const std::string& a2,
                    const std::string& a3) {
    return Template(source).arg(Part(a1), Part(a2), Part(a3)).toStdString();
}

}  // namespace kelvane
