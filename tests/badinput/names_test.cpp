// A stranger's job folder whose job file and image are named to drive the
// operator's terminal: C1 controls as UTF-8 (an 8-bit terminal obeys
// U+009B as CSI and U+009D as OSC), raw C1 bytes, a byte that is no UTF-8.
// The console and --check run as processes and show the real names escaped.
#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tempdir.h"

namespace kelvane::test {
namespace {

struct NamesRun {
    int exitCode = -1;  // -1: crashed or hung
    std::string out;    // standard output as it came
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::size_t at = 0;
        for (std::size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
            lines.push_back(out.substr(at, nl - at));
        return lines;
    }
};

NamesRun Kelvane(const std::string& folder, const QStringList& args) {
    QProcess p;
    p.setWorkingDirectory(QString::fromStdString(folder));
    p.start(KELVANE_EXE, args);
    NamesRun run;
    if (!p.waitForStarted(10000)) return run;
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return run;
    }
    run.out = p.readAllStandardOutput().toStdString();
    if (p.exitStatus() == QProcess::NormalExit) run.exitCode = p.exitCode();
    return run;
}

TEST(BadInputNames, JobAndImageNamedWithControls_ShownEscapedByTheConsoleAndCheck) {
    TempDir dir;
    dir.Write("j\xC2\x9D\x9B.ini", "file=A\xC2\x9B" "2J\x9D\xFF.BIN\nfrom=0\nto=0\nport=0\n");
    dir.Write("A\xC2\x9B" "2J\x9D\xFF.BIN", std::string(16384, 'k'));
    const struct {
        const char* what;
        QStringList args;
        int exitCode;
        std::vector<std::string> shown;  // among the lines, in this order
    } rows[] = {
        {"the console",
         {"--console", "--device", "/dev/null", "--timeout", "20"},
         2,
         {"log: j\\u009D\\x9B.ini", "log: A\\u009B2J\\x9D\\xFF.BIN",
          "error: /dev/null 不是串口设备，请指定打印机所接的串口。"}},
        // /dev/null is no serial port: --check says so, after the job's lines.
        {"--check",
         {"--check", "--language", "en", "--device", "/dev/null"},
         2,
         {"job: j\\u009D\\x9B.ini", "file: A\\u009B2J\\x9D\\xFF.BIN",
          "image: A\\u009B2J\\x9D\\xFF.BIN, 16384 bytes"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const NamesRun run = Kelvane(dir.Path(), row.args);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.out;
        const std::vector<std::string> lines = run.Lines();
        auto at = lines.begin();
        for (const std::string& line : row.shown) {
            at = std::find(at, lines.end(), line);
            EXPECT_NE(at, lines.end()) << line << "\nin\n" << run.out;
        }
        for (const char* raw : {"\xC2\x9B", "\xC2\x9D", "\xFF"})  // never inside UTF-8 text
            EXPECT_EQ(run.out.find(raw), std::string::npos) << run.out;
    }
}

}  // namespace
}  // namespace kelvane::test
