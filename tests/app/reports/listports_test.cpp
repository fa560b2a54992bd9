// kelvane --list-ports as a process, on whatever ports this machine has:
// the text and the JSON list the same ports under the same numbers.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "jsonschema.h"

namespace kelvane::test {
namespace {

// Runs the program to its end and returns its standard output alone; standard error stays on its
// own channel, so it cannot get into the JSON. A crash sets exitCode to -1, which no expected code
// equals.
QByteArray ListPorts(const QStringList& extra, int& exitCode) {
    QProcess p;
    p.start(KELVANE_EXE, QStringList{"--list-ports"} + extra);
    EXPECT_TRUE(p.waitForFinished(30000));
    exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return p.readAllStandardOutput();
}

TEST(ListPorts, TextAndJson_ExitZeroAndAgreeOnEveryPort) {
    int textStatus = -1, jsonStatus = -1;
    // The output ends in a newline, so a plain split would add an empty last string; skipping it
    // leaves one string for each line.
    const QStringList text =
        QString::fromUtf8(ListPorts({}, textStatus)).split('\n', Qt::SkipEmptyParts);
    const QByteArray raw = ListPorts({"--json"}, jsonStatus);
    EXPECT_EQ(SchemaProblems(raw), std::vector<std::string>{}) << raw.toStdString();
    const QJsonDocument json = QJsonDocument::fromJson(raw);
    EXPECT_EQ(textStatus, 0);
    EXPECT_EQ(jsonStatus, 0);
    ASSERT_TRUE(json.isObject());
    EXPECT_EQ(json.object()["schema"], 1);
    EXPECT_EQ(json.object()["kind"], "ports");
    const QJsonArray ports = json.object()["ports"].toArray();
    // Without ports the text still has one line while the array has none, so the size comparison
    // below would fail with 1 against 0.
    if (ports.isEmpty()) {
        EXPECT_EQ(text, QStringList{"no serial ports found"});
        return;
    }
    // A mismatch ends the test here, before text[i] could run past the list.
    ASSERT_EQ(text.size(), ports.size());
    for (int i = 0; i < ports.size(); ++i) {
        const QJsonObject port = ports[i].toObject();
        // The default of -1 makes a missing number fail at i = 0 too, where a default of 0 would
        // match.
        EXPECT_EQ(port["port"].toInt(-1), i);
        const QString start = QString::number(i) + " " + port["device"].toString();
        EXPECT_TRUE(text[i].startsWith(start)) << text[i].toStdString();
        EXPECT_EQ(text[i].endsWith("; free"), !port["inUse"].toBool()) << text[i].toStdString();
    }
}

// --json alone lists nothing.
TEST(ListPorts, WithJsonButWithoutListPorts_IsABadCommandLine) {
    QProcess p;
    p.start(KELVANE_EXE, {"--json"});
    ASSERT_TRUE(p.waitForFinished(10000));
    EXPECT_EQ(p.exitCode(), 2);
    EXPECT_NE(p.readAllStandardError().toStdString().find("--json goes with --console, --check or --list-ports"),
              std::string::npos);
}

}  // namespace
}  // namespace kelvane::test
