#include "serial/tooltexts.h"

namespace kelvane::tooltext {
namespace {

// What a stale lock said of its owner, for the parentheses of the notes.
std::string StaleOwner(pid_t pid) {
    return pid > 0 ? "其进程 " + std::to_string(pid) + " 已结束" : "未记录进程";
}

}  // namespace

std::string PortDevice(int port, const std::string& device) {
    return "串口" + std::to_string(port) + "：" + device;
}

std::string OverrideDevice(const std::string& device) {
    return "串口：" + device + "（由 --device 指定）";
}

std::string NoPortNumber(int port) {
    return "找不到串口" + std::to_string(port) + "：请改正ini文件中的port号，或用 --device 指定串口设备。";
}

std::string DeviceNotFound(const std::string& device) {
    return "串口设备 " + device + " 不存在，请检查打印机电缆是否插好。";
}

std::string NotSerialDevice(const std::string& device) {
    return device + " 不是串口设备，请指定打印机所接的串口。";
}

std::string DeviceInUse(const std::string& device, const std::string& holder, bool modemManagerHint) {
    const std::string who = holder.empty() ? "" : "（" + holder + "）";
    if (modemManagerHint)
        return "串口设备 " + device + " 正被其他程序使用" + who +
               "。请关闭该程序后重试；ttyACM 设备常被 ModemManager 占用，可用 "
               "sudo systemctl stop ModemManager 停止它，或设置它忽略打印机。";
    return "串口设备 " + device + " 正被其他程序使用" + who + "。请关闭该程序后重试。";
}

std::string CannotLock(const std::string& detail) {
    return "无法创建锁文件（" + detail + "）：锁文件目录须可写且有剩余空间，请联系管理员处理后重试。";
}

std::string JoinGroupForPermission(const std::string& device, const std::string& group) {
    return "没有权限打开串口设备 " + device + "：请把用户加入 " + group + " 组（sudo usermod -aG " + group +
           " $USER），然后重新登录。";
}

std::string NoGroupForPermission(const std::string& device) {
    return "没有权限打开串口设备 " + device +
           "，也没有可加入的组能打开它：请管理员添加 udev 规则授予权限（见 README 的 Troubleshooting "
           "一节），然后重新插入适配器。";
}

std::string OpenFailed(const std::string& device, const std::string& why) {
    if (why.empty()) return "无法打开串口设备 " + device + "，请检查设备后重试。";
    return "无法打开串口设备 " + device + "（" + why + "），请检查设备后重试。";
}

std::string AlreadyOpen(const std::string& device) {
    return "串口设备 " + device + " 已经打开。";
}

std::string LineFailed(const std::string& device, const std::string& why) {
    return "串口 " + device + " 连接中断：" + why;
}

std::string LastBytesNotSent(const std::string& device, long long bytes, long long milliseconds) {
    return "串口 " + device + " 在 " + std::to_string(milliseconds) + " 毫秒内未能发出最后 " +
           std::to_string(bytes) + " 个字节：适配器可能已停止发送，请重新连接后重试。";
}

std::string SettingsRefused(const std::string& device, const std::string& settings, const std::string& why) {
    return "串口设备 " + device + " 不接受设置 " + settings + "（" + why + "），请检查适配器是否支持该设置。";
}

std::string InvalidSettings(const std::string& settings) {
    return "串口设置“" + settings + "”无效，应形如 9600,n,8,1。";
}

std::string StaleLockRemoved(const std::string& path, pid_t pid) {
    return "已删除过期的锁文件 " + path + "（" + StaleOwner(pid) + "）。";
}

std::string StaleLockTakenOver(const std::string& path, pid_t pid) {
    return "已接管过期的锁文件 " + path + "（" + StaleOwner(pid) +
           "）：只有其所有者或 root 能删除它，本次不另建锁文件。";
}

std::string WeakFileLock(const std::string& name) {
    return name + "：所在文件夹的文件系统无法锁定此文件，无法防止另一个 Kelvane 同时使用。";
}

}  // namespace kelvane::tooltext
