// A folder's entries as ports, watched with inotify: /dev/serial/by-id, or a
// folder of links a test or a demonstration makes. An entry is a port once
// it is (or leads to) a character device; for a link whose target is missing
// the target's nearest folder is watched too, so it appears when its target
// does. The folder itself may come and go (udev removes by-id with the last
// adapter): then its nearest existing folder is watched for it.
#include "app/station/portwatch.h"

#include <QSocketNotifier>

#include <dirent.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "serial/portdevice.h"

namespace kelvane {
namespace {

constexpr std::uint32_t FOLDER_MASK =
    IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF;
// A folder on the way to something missing: what may make it come.
constexpr std::uint32_t ON_THE_WAY_MASK = IN_CREATE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;
// Links of links, as far as the system itself follows them.
constexpr int MAX_LINKS = 40;

std::string Parent(const std::string& path) {
    const std::string parent = std::filesystem::path(path).parent_path().string();
    return parent.empty() ? "/" : parent;
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string NearestFolder(std::string path) {
    while (path != "/" && !IsFolder(path)) path = Parent(path);
    return path;
}

// The first missing path on the way from the link `path` to its device, or
// empty when nothing is missing.
std::string MissingTarget(std::string path) {
    for (int i = 0; i < MAX_LINKS; ++i) {
        std::array<char, 4096> buffer{};
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size() - 1);
        if (n < 0) return {};
        std::string target(buffer.data(), static_cast<std::size_t>(n));
        if (target.empty()) return {};
        if (target.front() != '/') target = Parent(path) + "/" + target;
        struct stat st {};
        if (::lstat(target.c_str(), &st) != 0) return target;
        if (!S_ISLNK(st.st_mode)) return {};
        path = target;
    }
    return {};
}

class FolderPortWatch : public PortWatch {
public:
    FolderPortWatch(std::string folder, int fd) : m_folder(std::move(folder)), m_fd(fd) {
        Refresh(false);
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { Events(); });
    }
    ~FolderPortWatch() override {
        delete m_notifier;
        ::close(m_fd);
    }
    std::vector<WatchedPort> Present() const override { return m_present; }
    std::string Source() const override { return "folder"; }

private:
    void Events() {
        // All that waits, then one look: a burst of notices is one change.
        alignas(inotify_event) std::array<char, 16384> buffer{};
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer.data(), buffer.size());
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                if (event->mask & IN_IGNORED) m_watches.erase(event->wd);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        Refresh(true);
    }

    // Looks at the folder again, watches what may change it, and tells of
    // what came and went since the last look.
    void Refresh(bool announce) {
        // A watch added after the look may have missed a change made
        // between the two: look again until the watches stay the same.
        std::vector<WatchedPort> now;
        for (int round = 0; round < MAX_LINKS && Look(now); ++round) {
        }
        const PortListChange change = DiffPorts(m_present, now);
        m_present = std::move(now);
        if (!announce) return;
        for (const std::string& device : change.gone) emit Gone(device);
        for (const WatchedPort& port : change.appeared) emit Appeared(port);
    }

    // The ports in the folder now, into `now`; true when it had to watch a
    // folder it did not watch before.
    bool Look(std::vector<WatchedPort>& now) {
        now.clear();
        std::map<std::string, std::uint32_t> wanted;
        if (IsFolder(m_folder)) {
            wanted[m_folder] |= FOLDER_MASK;
            std::vector<std::string> names;
            if (DIR* dir = ::opendir(m_folder.c_str())) {
                while (const dirent* entry = ::readdir(dir))
                    // Dot names: . and .., and the temporary names udev
                    // renames its links from.
                    if (entry->d_name[0] != '.') names.emplace_back(entry->d_name);
                ::closedir(dir);
            }
            std::sort(names.begin(), names.end(),
                      [](const std::string& a, const std::string& b) { return CompareNatural(a, b) < 0; });
            for (const std::string& name : names) {
                const std::string path = m_folder + "/" + name;
                struct stat st {};
                if (::stat(path.c_str(), &st) == 0) {
                    if (S_ISCHR(st.st_mode)) now.push_back(PortAt(path, st.st_rdev));
                    continue;
                }
                const std::string missing = MissingTarget(path);
                if (!missing.empty()) wanted[NearestFolder(Parent(missing))] |= ON_THE_WAY_MASK;
            }
        } else {
            wanted[NearestFolder(Parent(m_folder))] |= ON_THE_WAY_MASK;
        }
        return Watch(wanted);
    }

    // True when a folder is watched that was not before.
    bool Watch(const std::map<std::string, std::uint32_t>& wanted) {
        std::map<int, std::string> before = m_watches;
        for (auto it = m_watches.begin(); it != m_watches.end();) {
            if (wanted.count(it->second) == 0) {
                ::inotify_rm_watch(m_fd, it->first);
                it = m_watches.erase(it);
            } else {
                ++it;
            }
        }
        for (const auto& [path, mask] : wanted) {
            const int wd = ::inotify_add_watch(m_fd, path.c_str(), mask);
            if (wd >= 0) m_watches[wd] = path;
        }
        for (const auto& [wd, path] : m_watches)
            if (before.count(wd) == 0 || before[wd] != path) return true;
        return false;
    }

    // The ids of a port already known are not asked of udev again.
    WatchedPort PortAt(const std::string& path, dev_t devnum) const {
        for (const WatchedPort& known : m_present)
            if (known.device == path) return known;
        WatchedPort port{path, std::nullopt, std::nullopt};
        LearnUsbIds(devnum, port);
        return port;
    }

    std::string m_folder;
    int m_fd;
    QSocketNotifier* m_notifier = nullptr;
    std::map<int, std::string> m_watches;  // watch descriptor: its path
    std::vector<WatchedPort> m_present;
};

}  // namespace

std::unique_ptr<PortWatch> MakeFolderPortWatch(const std::string& folder, std::string* error) {
    auto fail = [&](const std::string& why) -> std::unique_ptr<PortWatch> {
        if (error != nullptr) *error = why;
        return nullptr;
    };
    std::error_code ec;
    std::string path = std::filesystem::absolute(folder, ec).lexically_normal().string();
    if (ec) return fail("cannot watch the folder " + folder + ": " + ec.message());
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        return fail(folder + " is no folder: give the folder whose entries are the ports, as /dev/serial/by-id");
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return fail("cannot watch the folder " + folder + ": " + std::strerror(errno) +
                    " (inotify; raise fs.inotify.max_user_instances if there are too many)");
    return std::make_unique<FolderPortWatch>(path, fd);
}

}  // namespace kelvane
