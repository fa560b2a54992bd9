#pragma once
// The console run as a user would: build/bin/kelvane against build/bin/zk7a-sim,
// as separate processes, in a temporary job folder.

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "protocolfacts.h"
#include "stalelock.h"
#include "tempdir.h"

namespace kelvane::test {

inline constexpr int PAGE = 16384;

// The simulated printer as a process; its first line is the device.
class SimProcess {
public:
    // `count` printers (zk7a-sim --count): a device a line.
    explicit SimProcess(const QStringList& args = {}, int count = 1) {
        QStringList all{"--ready-delay", "50"};
        if (count > 1) all << "--count" << QString::number(count);
        m_process.start(ZK7A_SIM_EXE, all + args);
        EXPECT_TRUE(m_process.waitForStarted(10000));
        while (static_cast<int>(m_devices.size()) < count) {
            if (!m_process.canReadLine() && !m_process.waitForReadyRead(10000)) break;
            while (m_process.canReadLine() && static_cast<int>(m_devices.size()) < count)
                m_devices.push_back(m_process.readLine().trimmed().toStdString());
        }
        EXPECT_EQ(static_cast<int>(m_devices.size()), count);
        m_devices.resize(static_cast<std::size_t>(count));
        for (const auto& d : m_devices) RemoveStaleLock(d);
    }
    ~SimProcess() {
        m_process.terminate();
        if (!m_process.waitForFinished(5000)) m_process.kill();
        m_process.waitForFinished(5000);
    }
    const std::string& Device() const { return m_devices.front(); }
    const std::vector<std::string>& Devices() const { return m_devices; }

private:
    QProcess m_process;
    std::vector<std::string> m_devices;
};

class Console : public ::testing::Test {
public:
    void WriteJob(int from, int to, int pages) {
        dir.Write("job.ini", "file=IMG.BIN\r\nfrom=" + std::to_string(from) + "\r\nto=" +
                                 std::to_string(to) + "\r\nport=0\r\n");
        image.assign(static_cast<std::size_t>(pages) * PAGE, 0);
        for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + i / 1024);
        dir.Write("IMG.BIN", std::string(image.begin(), image.end()));
    }
    void Start(const QStringList& args) {
        kelvane.setWorkingDirectory(QString::fromStdString(dir.Path()));
        kelvane.start(KELVANE_EXE, args);
        ASSERT_TRUE(kelvane.waitForStarted(10000));
    }
    // Runs until exit; returns the exit status (-1 if it hung).
    int Finish(int timeoutMs = 60000) {
        if (!kelvane.waitForFinished(timeoutMs)) {
            kelvane.kill();
            kelvane.waitForFinished();
            return -1;
        }
        Collect();
        return kelvane.exitStatus() == QProcess::NormalExit ? kelvane.exitCode() : -1;
    }
    // Waits until a line equal to `line` has been printed.
    bool WaitForLine(const std::string& line, int timeoutMs = 30000) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < timeoutMs) {
            Collect();
            for (const auto& l : lines)
                if (l == line) return true;
            kelvane.waitForReadyRead(200);
        }
        return false;
    }
    void Collect() {
        m_pending += kelvane.readAllStandardOutput().toStdString();
        std::size_t nl;
        while ((nl = m_pending.find('\n')) != std::string::npos) {
            lines.push_back(m_pending.substr(0, nl));
            m_pending.erase(0, nl + 1);
        }
    }
    // Forgets what the last run printed, for the next one.
    void Reset() {
        lines.clear();
        m_pending.clear();
        m_err.clear();
    }
    // Standard error's lines so far.
    std::vector<std::string> ErrLines() {
        m_err += kelvane.readAllStandardError().toStdString();
        return SplitLines(m_err);
    }
    // Everything the run printed, for a failure's message.
    std::string Shown() {
        std::string out;
        for (const auto& l : lines) out += l + "\n";
        for (const auto& l : ErrLines()) out += l + "\n";
        return out;
    }
    // The summary lines, in order.
    std::vector<std::string> Summary() const {
        std::vector<std::string> out;
        for (const auto& l : lines)
            if (l.rfind("summary: ", 0) == 0) out.push_back(l);
        return out;
    }
    // The lines in the forms scripts follow.
    std::vector<std::string> Display() const {
        std::vector<std::string> out;
        for (const auto& l : lines)
            for (const char* p : {"status: ", "bank: ", "log: ", "message: ", "error: ", "banks: "})
                if (l.rfind(p, 0) == 0) out.push_back(l);
        return out;
    }

    // The first `pages` pages of the printer's flash, as --flash-out wrote them.
    static std::vector<std::uint8_t> Flash(const std::string& path, int pages) {
        std::ifstream in(path, std::ios::binary);
        std::vector<std::uint8_t> flash((std::istreambuf_iterator<char>(in)), {});
        if (flash.size() > static_cast<std::size_t>(pages) * PAGE) flash.resize(static_cast<std::size_t>(pages) * PAGE);
        return flash;
    }
    // The image as the printer must hold it: the header lowered.
    std::vector<std::uint8_t> ImageAsFlashed() const {
        std::vector<std::uint8_t> flashed = image;
        facts::LowerHeader(flashed.data());
        return flashed;
    }

    static std::vector<std::string> SplitLines(const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }

    TempDir dir;
    QProcess kelvane;
    std::vector<std::string> lines;
    std::vector<std::uint8_t> image;

private:
    std::string m_pending;
    std::string m_err;
};

inline std::string Sha256(const std::vector<std::uint8_t>& bytes) {
    return QCryptographicHash::hash(
               QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())),
               QCryptographicHash::Sha256)
        .toHex()
        .toStdString();
}

inline std::string Hex(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    char buf[4];
    for (const std::uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, "%s%02X", out.empty() ? "" : " ", b);
        out += buf;
    }
    return out;
}

// The summary of an upgrade that sent `sent`, as its fixed lines; time and
// rate are checked for their form only. An upgrade that did not complete
// ends it with its reason.
inline void ExpectSummary(const std::vector<std::string>& summary, const std::string& outcome,
                   const std::string& banks, const std::vector<std::uint8_t>& sent,
                   const std::string& reason = "") {
    ASSERT_EQ(summary.size(), reason.empty() ? 6u : 7u);
    if (!reason.empty()) EXPECT_EQ(summary[6], "summary: reason " + reason);
    EXPECT_EQ(summary[0], "summary: outcome " + outcome);
    EXPECT_EQ(summary[1], "summary: banks " + banks);
    EXPECT_EQ(summary[2], "summary: bytes " + std::to_string(sent.size()));
    EXPECT_TRUE(std::regex_match(summary[3], std::regex(R"(summary: time [0-9]+\.[0-9] s)"))) << summary[3];
    EXPECT_TRUE(std::regex_match(summary[4], std::regex(R"(summary: rate [0-9]+\.[0-9] KiB/s)")))
        << summary[4];
    EXPECT_EQ(summary[5], "summary: sha256 " + Sha256(sent));
}

inline std::vector<std::string> WithPrefix(const std::vector<std::string>& all, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& l : all)
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

}  // namespace kelvane::test
