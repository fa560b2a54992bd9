// The window application as the program runs it: its own QApplication, the
// dialog as its only window, and the end of the process while an upgrade
// is under way.

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>

#include "app/window/cupgradeapp.h"
#include "app/window/cupgradedlg.h"
#include "app/window/resourceids.h"
#include "sim/simulatedprinter.h"
#include "tempdir.h"
#include "upgrade/upgrade.h"
#include "windowtexts.h"

namespace kelvane {
namespace {

CUpgradeDlg* TheDialog() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<CUpgradeDlg*>(w)) return d;
    return nullptr;
}

TEST(UpgradeApp, ExitDuringUpgrade_EndsRunAfterTheSenders) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    test::TempDir dir;
    dir.Write("job.ini", "file=IMG.BIN\r\nfrom=0\r\nto=7\r\nport=0\r\n");
    dir.Write("IMG.BIN", std::string(8 * PAGE_SIZE, '\x5A'));
    test::ScopedCwd cwd(dir.Path());

    sim::Options slow;
    slow.baud = 57600;
    sim::SimulatedPrinter printer(slow);
    std::string error;
    ASSERT_TRUE(printer.Start(&error)) << error;

    UpgradeState& state = TheUpgradeState();  // the one the window's upgrade drives
    state.m_wakeInterval = std::chrono::milliseconds(300);  // the answer is read before the next frame
    Options options;
    options.device = printer.SlavePath();

    int argc = 1;
    char name[] = "kelvane";
    char* argv[] = {name, nullptr};
    int code = -1;
    bool wasOnlyWindow = false;
    bool sawBlocks = false;
    int exitQuestions = 0;
    std::string seen;  // what the window showed if it had to be closed by force
    {
        CUpgradeApp app(argc, argv);
        // Drives the window as an operator would: Upgrade, then Exit once
        // blocks are on their way. The timer is a poll of the test only.
        QTimer driver;
        driver.setInterval(10);
        bool clicked = false;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            CUpgradeDlg* dlg = TheDialog();
            if (!dlg || !dlg->isVisible()) return;
            if (!clicked) {
                wasOnlyWindow = QApplication::topLevelWidgets().size() == 1;
                qobject_cast<QPushButton*>(dlg->Control(IDC_UPGRADE))->click();
                clicked = true;
            } else if (dlg->m_blockProgress->maximum() == BLOCKS_PER_BANK &&
                       dlg->m_blockProgress->value() >= 2) {
                sawBlocks = true;
                driver.stop();
                dlg->m_questionHook = [&](const std::string&) {
                    ++exitQuestions;
                    return true;  // yes, abort and leave
                };
                qobject_cast<QPushButton*>(dlg->Control(IDC_EXIT))->click();
            }
        });
        driver.start();
        // Hang guard only: ends the loop even if no block ever goes.
        QTimer::singleShot(std::chrono::minutes(2), &app, [&seen] {
            CUpgradeDlg* dlg = TheDialog();
            if (!dlg) return;
            seen = "status " + dlg->m_statusText + ", log";
            for (int i = 0; i < dlg->m_log->count(); ++i)
                seen += " | " + dlg->m_log->item(i)->text().toStdString();
            dlg->m_questionHook = [](const std::string&) { return true; };
            dlg->close();
        });
        code = app.Run(options);
        EXPECT_EQ(TheDialog(), nullptr);  // destroyed before Run returned
    }
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(wasOnlyWindow);
    EXPECT_TRUE(sawBlocks) << seen;
    EXPECT_EQ(exitQuestions, 1);
    EXPECT_EQ(LiveSenders(state), 0);
    EXPECT_EQ(state.g_surface, nullptr);
    EXPECT_EQ(state.g_comm, nullptr);
    printer.Stop();
    const auto results = printer.Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].completed);
}

// Started where there is no job file (from the desktop, in the home folder)
// the window opens and says how to open one; with a job there it says nothing.
TEST(UpgradeApp, StartedWithoutAJob_SaysHowToOpenOne) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const struct {
        bool job;
        QStringList log;
    } cases[] = {
        {false, {QString::fromUtf8(test::window_text::NO_JOB_HINT)}},
        {true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.job);
        test::TempDir dir;
        if (c.job) dir.Write("job.ini", "file=IMG.BIN\r\nfrom=0\r\nto=7\r\nport=0\r\n");
        test::ScopedCwd cwd(dir.Path());
        int argc = 1;
        char name[] = "kelvane";
        char* argv[] = {name, nullptr};
        QStringList log;
        QString status;
        CUpgradeApp app(argc, argv);
        // What the window shows once it is up; then the operator leaves.
        QTimer::singleShot(0, &app, [&] {
            CUpgradeDlg* dlg = TheDialog();
            ASSERT_NE(dlg, nullptr);
            for (int i = 0; i < dlg->m_log->count(); ++i) log << dlg->m_log->item(i)->text();
            status = qobject_cast<QLineEdit*>(dlg->Control(IDC_STATUS))->text();
            dlg->close();
        });
        EXPECT_EQ(app.Run(Options{}), 0);
        EXPECT_EQ(log, c.log);
        EXPECT_EQ(status, QStringLiteral("点击升级按钮。"));
    }
}

}  // namespace
}  // namespace kelvane
