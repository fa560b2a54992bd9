#pragma once
// A copy of one of the job's files that nobody can change once it is
// written, for the printers' processes to read: a sealed file in memory on
// Linux (sealedcopy.cpp), a temporary file gone when its last handle closes
// and handed over read-only on Windows (winsealedcopy.cpp). Not inherited by
// a child unless the child is let inherit it.

#include <cstddef>

#include "job/lockedfile.h"  // NativeFile

namespace kelvane {

class SealedCopy {
public:
    SealedCopy() = default;
    ~SealedCopy();
    SealedCopy(const SealedCopy&) = delete;
    SealedCopy& operator=(const SealedCopy&) = delete;

    // Each false with errno set. Makes the copy, empty; `name` is for whoever
    // lists this process's open files.
    bool Create(const char* name);
    bool Append(const char* data, std::size_t size);
    // From now on nobody can change it, the printers' processes neither.
    bool Seal();

    // What a printer's process is handed; NO_NATIVE_FILE until sealed.
    NativeFile Handed() const { return m_handed; }

private:
    void Close();

    NativeFile m_file = NO_NATIVE_FILE;    // as written
    NativeFile m_handed = NO_NATIVE_FILE;  // as read, once sealed
#ifdef _WIN32
    wchar_t m_path[260 + 1] = {};  // the temporary file's (MAX_PATH)
#endif
};

}  // namespace kelvane
