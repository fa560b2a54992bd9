/*
 * Turns the facts of a port's opening, failure or locking into Chinese sentences for the user.
 * Each function picks one marked literal and hands it to Compose with its values as strings, the
 * first for %1, the second for %2. QT_TRANSLATE_NOOP only marks a literal for Qt's extraction tool
 * and yields it unchanged, so the lookup has to happen at run time, and the literals must stay
 * whole constants in the macro. Nothing is kept between calls. Where a value may be missing, a
 * separate sentence is chosen, so that no empty brackets appear.
 */
#include "serial/tooltexts.h"

#include "surface/translate.h"

// Each text is one whole sentence to translate; its parts are %1, %2, ....
namespace kelvane::tooltext {

// The number is printed as given, counting from 0: port 0 on /dev/ttyUSB0 gives
// “串口（port=0）：/dev/ttyUSB0”.
std::string PortDevice(int port, const std::string& device) {
    return Compose(QT_TRANSLATE_NOOP("kelvane", "串口（port=%1）：%2"), std::to_string(port), device);
}

std::string OverrideDevice(const std::string& device) {
    return Compose(QT_TRANSLATE_NOOP("kelvane", "串口：%1（由 --device 指定）"), device);
}

std::string NoPortNumber(int port) {
    return Compose(QT_TRANSLATE_NOOP("kelvane",
                                     "找不到 port=%1 的串口：请改正ini文件中的port号（kelvane --list-ports "
                                     "列出各串口的port号），或用 --device 指定串口设备。"),
                   std::to_string(port));
}

std::string DeviceNotFound(const std::string& device) {
    return Compose(QT_TRANSLATE_NOOP("kelvane", "串口设备 %1 不存在，请检查打印机电缆是否插好。"), device);
}

std::string NotSerialDevice(const std::string& device) {
    return Compose(QT_TRANSLATE_NOOP("kelvane", "%1 不是串口设备，请指定打印机所接的串口。"), device);
}

// Two yes-or-no facts, a known holder and the hint, give four whole sentences rather than pieces
// joined together, since a translation may need another word order. A change to the common wording
// has to be made in all four.
std::string DeviceInUse(const std::string& device, const std::string& holder, bool modemManagerHint) {
    if (modemManagerHint && !holder.empty())
        return Compose(QT_TRANSLATE_NOOP("kelvane",
                                         "串口设备 %1 正被其他程序使用（%2）。请关闭该程序后重试；ttyACM 设备常被 "
                                         "ModemManager 占用，可用 sudo systemctl stop ModemManager "
                                         "停止它，或设置它忽略打印机。"),
                       device, holder);
    // Reached with the hint only when the holder is empty, so this text has no second placeholder.
    if (modemManagerHint)
        return Compose(QT_TRANSLATE_NOOP("kelvane",
                                         "串口设备 %1 正被其他程序使用。请关闭该程序后重试；ttyACM 设备常被 "
                                         "ModemManager 占用，可用 sudo systemctl stop ModemManager "
                                         "停止它，或设置它忽略打印机。"),
                       device);
    if (!holder.empty())
        return Compose(QT_TRANSLATE_NOOP("kelvane", "串口设备 %1 正被其他程序使用（%2）。请关闭该程序后重试。"),
                       device, holder);
    return Compose(QT_TRANSLATE_NOOP("kelvane", "串口设备 %1 正被其他程序使用。请关闭该程序后重试。"), device);
}

// The detail fills the brackets as one piece; PosixLine::Open builds it as the lock's path, a
// colon and the reason.
std::string CannotLock(const std::string& detail) {
    return Compose(QT_TRANSLATE_NOOP("kelvane",
                                     "无法创建锁文件（%1）：锁文件目录须可写且有剩余空间，请联系管理员处理后重试。"),
                   detail);
}

std::string LockNotAFile(const std::string& device, const std::string& path) {
    return Compose(QT_TRANSLATE_NOOP("kelvane",
                                     "串口设备 %1 的锁文件 %2 不是普通文件，而是别的东西（管道、套接字、目录或链接），"
                                     "无法判断串口是否空闲：请管理员检查并删除它后重试。"),
                   device, path);
}

// %2 stands twice in the text, in the advice and in the command, and both take the one group
// argument. The group must not be empty, or the usermod command would lack its name.
std::string JoinGroupForPermission(const std::string& device, const std::string& group) {
    return Compose(QT_TRANSLATE_NOOP("kelvane",
                                     "没有权限打开串口设备 %1：请把用户加入 %2 组（sudo usermod -aG %2 "
                                     "$USER），然后重新登录。"),
                   device, group);
}

// For a device where GroupToJoin yields nothing: on Linux its group lacks read or write permission
// or is a privileged one, and on Windows there are no such groups.
std::string NoGroupForPermission(const std::string& device) {
    return Compose(QT_TRANSLATE_NOOP("kelvane",
                                     "没有权限打开串口设备 %1，也没有可加入的组能打开它：请管理员添加 udev "
                                     "规则授予权限（见 README 的 Troubleshooting 一节），然后重新插入适配器。"),
                   device);
}

std::string OpenFailed(const std::string& device, const std::string& why) {
    if (why.empty())
        return Compose(QT_TRANSLATE_NOOP("kelvane", "无法打开串口设备 %1，请检查设备后重试。"), device);
    return Compose(QT_TRANSLATE_NOOP("kelvane", "无法打开串口设备 %1（%2），请检查设备后重试。"), device, why);
}

std::string AlreadyOpen(const std::string& device) {
    return Compose(QT_TRANSLATE_NOOP("kelvane", "串口设备 %1 已经打开。"), device);
}

std::string LineFailed(const std::string& device, const std::string& why) {
    return Compose(QT_TRANSLATE_NOOP("kelvane", "串口 %1 连接中断：%2"), device, why);
}

// The sentence names the time before the count, so the arguments are passed in the opposite order
// to the parameters: 12 bytes and 3000 ms put 3000 in %2 and 12 in %3.
std::string LastBytesNotSent(const std::string& device, long long bytes, long long milliseconds) {
    return Compose(QT_TRANSLATE_NOOP("kelvane",
                                     "串口 %1 在 %2 毫秒内未能发出最后 %3 个字节：适配器可能已停止发送，请重新连接后重试。"),
                   device, std::to_string(milliseconds), std::to_string(bytes));
}

std::string SettingsRefused(const std::string& device, const std::string& settings, const std::string& why) {
    return Compose(QT_TRANSLATE_NOOP("kelvane",
                                     "串口设备 %1 不接受设置 %2（%3），请检查适配器是否支持该设置。"),
                   device, settings, why);
}

// The quotation marks around %1 are full-width characters, so they need no escaping and do not end
// the literal.
std::string InvalidSettings(const std::string& settings) {
    return Compose(QT_TRANSLATE_NOOP("kelvane", "串口设置“%1”无效，应形如 9600,n,8,1。"), settings);
}

// A pid of 0 or less selects the sentence without a process number.
std::string StaleLockRemoved(const std::string& path, std::int64_t pid) {
    if (pid > 0)
        return Compose(QT_TRANSLATE_NOOP("kelvane", "已删除过期的锁文件 %1（其进程 %2 已结束）。"), path,
                       std::to_string(pid));
    return Compose(QT_TRANSLATE_NOOP("kelvane", "已删除过期的锁文件 %1（未记录进程）。"), path);
}

std::string StaleLockTakenOver(const std::string& path, std::int64_t pid) {
    if (pid > 0)
        return Compose(QT_TRANSLATE_NOOP("kelvane",
                                         "已接管过期的锁文件 %1（其进程 %2 已结束）：只有其所有者或 root "
                                         "能删除它，本次不另建锁文件。"),
                       path, std::to_string(pid));
    return Compose(QT_TRANSLATE_NOOP("kelvane",
                                     "已接管过期的锁文件 %1（未记录进程）：只有其所有者或 root "
                                     "能删除它，本次不另建锁文件。"),
                   path);
}

// Unlike the stale-lock texts this has no variant without a process: the sentence says that the
// process still runs, so the caller must have a real pid.
std::string UnheldLockRemoved(const std::string& path, std::int64_t pid) {
    return Compose(QT_TRANSLATE_NOOP("kelvane", "已删除无人持有的锁文件 %1（进程 %2 仍在运行，但未持有该锁）。"), path,
                   std::to_string(pid));
}

std::string UnheldLockTakenOver(const std::string& path, std::int64_t pid) {
    return Compose(QT_TRANSLATE_NOOP("kelvane",
                                     "已接管无人持有的锁文件 %1（进程 %2 仍在运行，但未持有该锁）：只有其所有者或 root "
                                     "能删除它，本次不另建锁文件。"),
                   path, std::to_string(pid));
}

std::string WeakFileLock(const std::string& name) {
    return Compose(QT_TRANSLATE_NOOP("kelvane",
                                     "%1：所在文件夹的文件系统无法锁定此文件，无法防止另一个 Kelvane 同时使用。"),
                   name);
}

}  // namespace kelvane::tooltext
