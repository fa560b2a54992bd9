#pragma once
// A temporary directory removed with everything in it at the end of a test
// (or of a benchmark's run).

#include <string>

namespace kelvane::test {

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "kelvane-test");
    virtual ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }
    // Writes `content` to the file `name` in the directory.
    void Write(const std::string& name, const std::string& content) const;

private:
    std::string m_path;
};

// Changes the working directory for the life of the object.
class ScopedCwd {
public:
    explicit ScopedCwd(const std::string& dir);
    ~ScopedCwd();

private:
    std::string m_old;
};

}  // namespace kelvane::test
