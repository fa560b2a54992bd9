// One numbering of ports: the log line of an open, the refusal when there is
// no port of the number and the --list-ports entry all give the job file's
// port= value, whatever the port control counts internally (from 1).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/reports/portlist.h"
#include "serial/portdevice.h"

namespace kelvane {
namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(PortNumbers, TableOfPortValues_EveryTextGivesTheJobsNumber) {
    const struct {
        int port;  // as the job file writes it
        std::string device;
        std::string logLine;
        std::string notFound;
        std::string listEntry;
    } rows[] = {
        {0, "/dev/ttyUSB0", "串口（port=0）：/dev/ttyUSB0",
         "找不到 port=0 的串口：请改正ini文件中的port号（kelvane --list-ports 列出各串口的port号），"
         "或用 --device 指定串口设备。",
         "0 /dev/ttyUSB0; "},
        {1, "/dev/ttyUSB1", "串口（port=1）：/dev/ttyUSB1",
         "找不到 port=1 的串口：请改正ini文件中的port号（kelvane --list-ports 列出各串口的port号），"
         "或用 --device 指定串口设备。",
         "1 /dev/ttyUSB1; "},
        {11, "/dev/ttyUSB11", "串口（port=11）：/dev/ttyUSB11",
         "找不到 port=11 的串口：请改正ini文件中的port号（kelvane --list-ports 列出各串口的port号），"
         "或用 --device 指定串口设备。",
         "11 /dev/ttyUSB11; "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.port);
        // The control is handed port= + 1, as the upgrade and --check hand it.
        const int controlPort = row.port + 1;
        EXPECT_EQ(DescribeOpenedDevice(controlPort, row.device, false), row.logLine);
        EXPECT_EQ(DescribeOpenRefusal(OpenRefusal::NoPortNumber, "", controlPort), row.notFound);

        std::vector<SerialPortFacts> ports;
        for (int n = 0; n <= row.port; ++n) ports.push_back({"/dev/ttyUSB" + std::to_string(n)});
        const std::vector<std::string> list = Lines(PortListText(ListPorts(ports)));
        ASSERT_EQ(list.size(), static_cast<std::size_t>(row.port) + 1);
        EXPECT_EQ(list.back().substr(0, row.listEntry.size()), row.listEntry) << list.back();
    }
}

}  // namespace
}  // namespace kelvane
