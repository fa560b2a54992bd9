#include "serial/portdevice.h"

#include <QSerialPortInfo>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tempdir.h"

namespace kelvane {
namespace {

TEST(PortNameBefore, Sorting_PutsUsbAdaptersFirstThenByName) {
    std::vector<std::string> names = {
        "/dev/ttyS1",   "/dev/ttyUSB10", "/dev/ttyAMA0", "/dev/ttyACM1", "/dev/ttyS0",
        "/dev/ttyUSB2", "/dev/ttyS10",   "/dev/ttyACM0", "/dev/ttyUSB0", "/dev/rfcomm0"};
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return PortNameBefore(a, b); });
    const std::vector<std::string> expected = {
        "/dev/ttyACM0", "/dev/ttyACM1", "/dev/ttyUSB0", "/dev/ttyUSB2", "/dev/ttyUSB10",
        "/dev/rfcomm0", "/dev/ttyAMA0", "/dev/ttyS0",   "/dev/ttyS1",   "/dev/ttyS10"};
    EXPECT_EQ(names, expected);
}

TEST(PortNameBefore, EqualNames_AreNotBeforeEachOther) {
    EXPECT_FALSE(PortNameBefore("/dev/ttyUSB0", "/dev/ttyUSB0"));
    // Distinct names still get a strict order, so sorting is well defined.
    EXPECT_NE(PortNameBefore("ttyS01", "ttyS1"), PortNameBefore("ttyS1", "ttyS01"));
}

// Each refusal in the system's language, the device, the group and what the
// system said kept as they are.
TEST(DescribeOpenRefusal, EachReason_TellsTheOperatorWhatToDo) {
    const struct {
        OpenRefusal why;
        std::string device;
        int port;
        std::string detail;
        std::string text;
    } cases[] = {
        // The control's port 3 is the job's port=2.
        {OpenRefusal::NoPortNumber, "", 3, "",
         "找不到 port=2 的串口：请改正ini文件中的port号（kelvane --list-ports 列出各串口的port号），或用 "
         "--device 指定串口设备。"},
        {OpenRefusal::NotFound, "/dev/ttyUSB0", 1, "",
         "串口设备 /dev/ttyUSB0 不存在，请检查打印机电缆是否插好。"},
        {OpenRefusal::NotSerial, "/tmp/file", 1, "", "/tmp/file 不是串口设备，请指定打印机所接的串口。"},
        {OpenRefusal::InUse, "/dev/ttyUSB0", 1, "process 1234, minicom",
         "串口设备 /dev/ttyUSB0 正被其他程序使用（process 1234, minicom）。请关闭该程序后重试。"},
        // Who holds it is not always known (another's TIOCEXCL).
        {OpenRefusal::InUse, "/dev/ttyUSB0", 1, "", "串口设备 /dev/ttyUSB0 正被其他程序使用。请关闭该程序后重试。"},
        {OpenRefusal::InUse, "/dev/ttyACM0", 1, "process 77, ModemManager",
         "串口设备 /dev/ttyACM0 正被其他程序使用（process 77, ModemManager）。请关闭该程序后重试；ttyACM "
         "设备常被 ModemManager 占用，可用 sudo systemctl stop ModemManager 停止它，或设置它忽略打印机。"},
        {OpenRefusal::CannotLock, "/dev/pts/3", 1, "/run/lock/LCK..pts_3: Read-only file system",
         "无法创建锁文件（/run/lock/LCK..pts_3: Read-only file system）：锁文件目录须可写且有剩余空间，"
         "请联系管理员处理后重试。"},
        {OpenRefusal::PermissionDenied, "/dev/ttyUSB0", 1, "uucp",
         "没有权限打开串口设备 /dev/ttyUSB0：请把用户加入 uucp 组（sudo usermod -aG uucp $USER），然后重新登录。"},
        // No group the user could join may open it: how to grant access.
        {OpenRefusal::PermissionDenied, "/dev/ttyUSB1", 1, "",
         "没有权限打开串口设备 /dev/ttyUSB1，也没有可加入的组能打开它：请管理员添加 udev 规则授予权限（见 README 的 "
         "Troubleshooting 一节），然后重新插入适配器。"},
        {OpenRefusal::Failed, "/dev/ttyS0", 1, "Input/output error",
         "无法打开串口设备 /dev/ttyS0（Input/output error），请检查设备后重试。"},
        {OpenRefusal::Failed, "/dev/ttyS0", 1, "", "无法打开串口设备 /dev/ttyS0，请检查设备后重试。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device + " " + c.detail);
        EXPECT_EQ(DescribeOpenRefusal(c.why, c.device, c.port, c.detail), c.text);
    }
}

// A group is worth joining only when it may open the device and joining it
// gives nothing else away.
TEST(GroupToJoin, TableOfDevices_SuggestsOnlyAGroupThatHelps) {
    const struct {
        unsigned mode;
        std::string group;
        std::string suggested;
    } cases[] = {
        {0660, "dialout", "dialout"},
        {0660, "uucp", "uucp"},
        {0600, "root", ""},     // only its owner may open it
        {0660, "root", ""},     // privileged
        {0620, "tty", ""},      // may only write, and privileged
        {0660, "disk", ""},
        {0640, "dialout", ""},  // may not write
        {0600, "dialout", ""},
        {0660, "", ""},         // a group without a name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << c.mode << " " << c.group);
        EXPECT_EQ(GroupToJoin(c.mode, c.group), c.suggested);
    }
}

TEST(DeviceCheck, PathsThatAreNoSerialPort_AreRefusedBeforeTheOpen) {
    test::TempDir dir;
    dir.Write("plain", "not a tty");
    const struct {
        std::string path;
        OpenRefusal why;
    } cases[] = {
        {dir.File("no-such-tty"), OpenRefusal::NotFound},
        {dir.File("plain") + "/tty", OpenRefusal::NotFound},  // a file on the way
        {dir.File("plain"), OpenRefusal::NotSerial},
        {dir.Path(), OpenRefusal::NotSerial},
        // Character devices that are no serial line.
        {"/dev/null", OpenRefusal::NotSerial},
        {"/dev/urandom", OpenRefusal::NotSerial},
        {"/dev/tty", OpenRefusal::NotSerial},
        {"/dev/ptmx", OpenRefusal::NotSerial},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const DeviceCheck check(c.path);
        ASSERT_TRUE(check.Refusal().has_value());
        EXPECT_EQ(check.Refusal()->why, c.why);
        EXPECT_EQ(check.Refusal()->detail, "");
    }
    // A pseudo-terminal's slave is a serial line (a simulated printer's).
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    const std::string slave = ::ptsname(master);
    EXPECT_FALSE(DeviceCheck(slave).Refusal().has_value()) << slave;
    ::close(master);
}

// One device however its path is spelt; another device is another.
TEST(DeviceIdentity, SpellingsOfOneDevice_AreOneDevice) {
    test::TempDir dir;
    ASSERT_EQ(::symlink("/dev/null", dir.File("link").c_str()), 0);
    const std::string null = DeviceIdentity("/dev/null");
    for (const std::string& same : std::vector<std::string>{"/dev/null/", "//dev//null", "/dev/../dev/null", dir.File("link")})
        EXPECT_EQ(DeviceIdentity(same), null) << same;
    EXPECT_NE(DeviceIdentity("/dev/zero"), null);
    EXPECT_NE(DeviceIdentity(dir.File("no-such-device")), null);
}

TEST(ResolveDevice, Override_WinsWhateverTheNumber) {
    for (int port : {-1, 0, 1, 2, 99}) {
        SCOPED_TRACE(port);
        EXPECT_EQ(ResolveDevice(port, "/dev/pts/7"), "/dev/pts/7");
    }
}

TEST(ResolveDevice, NumbersFromOne_CoverEachSystemPortOnce) {
    std::vector<std::string> system;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        system.push_back(info.systemLocation().toStdString());
    const int count = static_cast<int>(system.size());

    std::vector<std::string> resolved;
    for (int port = 1; port <= count; ++port) resolved.push_back(ResolveDevice(port, ""));
    for (std::size_t i = 1; i < resolved.size(); ++i)
        EXPECT_TRUE(PortNameBefore(resolved[i - 1], resolved[i]))
            << resolved[i - 1] << " " << resolved[i];
    std::sort(system.begin(), system.end());
    std::sort(resolved.begin(), resolved.end());
    EXPECT_EQ(resolved, system);

    EXPECT_EQ(ResolveDevice(0, ""), "");
    EXPECT_EQ(ResolveDevice(-1, ""), "");
    EXPECT_EQ(ResolveDevice(count + 1, ""), "");
}

}  // namespace
}  // namespace kelvane
