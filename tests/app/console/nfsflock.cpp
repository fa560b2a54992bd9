// Loaded into the console under test with LD_PRELOAD: flock as a job folder
// on a network file system gives it.
//   KELVANE_TEST_FLOCK=nfs     NFS turns flock into a byte-range lock, and an
//                              exclusive one needs a descriptor open for writing
//   KELVANE_TEST_FLOCK=nolock  the mount has no lock service: regular files
//                              cannot be locked at all
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" int flock(int fd, int operation) {
    using Flock = int (*)(int, int);
    static const auto real = reinterpret_cast<Flock>(::dlsym(RTLD_NEXT, "flock"));
    const char* mode = std::getenv("KELVANE_TEST_FLOCK");
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (mode && regular && (operation & LOCK_UN) == 0) {
        if (std::strcmp(mode, "nolock") == 0) {
            errno = ENOLCK;
            return -1;
        }
        if (std::strcmp(mode, "nfs") == 0 && (operation & LOCK_EX) &&
            (::fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
            errno = EBADF;
            return -1;
        }
    }
    return real(fd, operation);
}
