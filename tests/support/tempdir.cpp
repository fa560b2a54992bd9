/*
 * Makes a randomly named folder and removes it with its contents on destruction; a second class
 * switches the working directory and later switches it back. Declare a ScopedCwd after the TempDir
 * it enters, so that the folder is left before it is removed.
 */
#include "tempdir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

namespace kelvane::test {

TempDir::TempDir(const std::string& prefix) {
    // As mkdtemp, on every system: a fresh name, made by us alone, for us alone.
    static const char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix + "-";
        // The array's closing NUL is left out, so the index runs from 0 to 35.
        for (int i = 0; i < 8; ++i) name += LETTERS[random() % (sizeof LETTERS - 1)];
        const std::filesystem::path path = std::filesystem::temp_directory_path() / name;
        std::error_code ec;
        // Returns false without an error for a folder that already exists, which tells a taken
        // name from a real failure.
        if (!std::filesystem::create_directory(path, ec)) {
            if (ec) throw std::runtime_error("cannot make a temporary folder: " + ec.message());
            continue;  // the name was taken
        }
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, ec);
        m_path = path.string();
        return;
    }
    throw std::runtime_error("cannot make a temporary folder: every name tried was taken");
}

TempDir::~TempDir() {
    // Errors go into a code and are dropped, because an exception leaving a destructor would end
    // the program.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

void TempDir::Write(const std::string& name, const std::string& content) const {
    std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

ScopedCwd::ScopedCwd(const std::string& dir) : m_old(std::filesystem::current_path().string()) {
    std::filesystem::current_path(dir);
}

ScopedCwd::~ScopedCwd() {
    std::error_code ec;
    std::filesystem::current_path(m_old, ec);
}

}  // namespace kelvane::test
