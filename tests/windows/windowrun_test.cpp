// The window on Windows through one whole upgrade, off screen. Run under
// Wine by wine_test.cpp, which puts the job in KELVANE_TEST_FOLDER and a
// simulated printer behind KELVANE_TEST_PORT, and checks the printer's
// flash afterwards.

#include <QDir>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "app/window/cupgradedlg.h"
#include "app/window/resourceids.h"
#include "upgrade/upgrade.h"

namespace kelvane {
namespace {

// An upper limit, not a delay: the wait ends as soon as its condition holds.
constexpr int GUARD_MS = 120000;

// The id must belong to a line edit; for another kind of widget the cast gives null, which is
// dereferenced here.
QString EditText(const CUpgradeDlg& dlg, int id) {
    return qobject_cast<QLineEdit*>(dlg.Control(id))->text();
}

TEST(WindowOnWindows, UpgradeClick_RunsToCompleteWithFieldsLogAndBars) {
    const QString folder = qEnvironmentVariable("KELVANE_TEST_FOLDER");
    const QString port = qEnvironmentVariable("KELVANE_TEST_PORT");
    ASSERT_FALSE(folder.isEmpty() || port.isEmpty()) << "run by wine_test.cpp, which sets the folder and port";
    // The click names no job, so job.ini and the image are found through the working directory,
    // which must be set first.
    ASSERT_TRUE(QDir::setCurrent(folder)) << folder.toStdString();

    UpgradeOptions options;
    options.device = port.toStdString();
    auto dlg = std::make_unique<CUpgradeDlg>(std::move(options));
    std::vector<std::string> boxes;
    dlg->m_boxHook = [&](BoxKind, const std::string& text) { boxes.push_back(text); };
    // The bar is back at 0 when the upgrade is over, so its steps are recorded as they happen.
    QList<int> bankValues;
    int blockHighest = 0;
    QObject::connect(dlg->m_bankProgress, &QProgressBar::valueChanged, [&](int v) { bankValues << v; });
    // Only the peak is kept, as the block bar too ends at 0.
    QObject::connect(dlg->m_blockProgress, &QProgressBar::valueChanged,
                     [&](int v) { blockHighest = std::max(blockHighest, v); });
    dlg->show();

    QTest::mouseClick(qobject_cast<QPushButton*>(dlg->Control(IDC_UPGRADE)), Qt::LeftButton);
    // The completion text alone is too early: the bank bar takes its last step and both bars go
    // back to 0 after it is shown. Waiting for Busy() to clear as well lets the checks below see
    // the finished state.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return EditText(*dlg, IDC_STATUS) == QString::fromUtf8("升级完毕!") && !dlg->TheUpgrade().Busy(); },
        GUARD_MS))
        << EditText(*dlg, IDC_STATUS).toStdString();

    EXPECT_EQ(EditText(*dlg, IDC_PROGRAM_FILE), QStringLiteral("IMG.BIN"));
    EXPECT_EQ(EditText(*dlg, IDC_JOB_FILE), QStringLiteral("job.ini"));
    EXPECT_EQ(EditText(*dlg, IDC_BANK), QStringLiteral("0"));
    QStringList log;
    for (int i = 0; i < dlg->m_log->count(); ++i) log << dlg->m_log->item(i)->text();
    // Expected twice in the log, because the port is opened at 9600 and again at 115200.
    const QString device = QString::fromUtf8("串口：") + port + QString::fromUtf8("（由 --device 指定）");
    EXPECT_EQ(log, QStringList({"job.ini", "IMG.BIN", "COMini 9600opened", device, "printer opened",
                                "COMini 115200opened", device, "115200 connected"}));
    EXPECT_EQ(dlg->m_bankProgress->maximum(), 2);
    // Pages 0 to 7 fill two banks: one step for each, then the reset.
    EXPECT_EQ(bankValues, QList<int>({1, 2, 0}));
    EXPECT_EQ(dlg->m_blockProgress->maximum(), 64);
    EXPECT_EQ(blockHighest, 64);
    EXPECT_TRUE(boxes.empty());

    // Optional: without the variable no picture is taken and the test still passes.
    const QString shot = qEnvironmentVariable("KELVANE_TEST_SCREENSHOT");
    if (!shot.isEmpty()) EXPECT_TRUE(dlg->grab().save(shot));
}

// Open job folder with a folder named in Chinese: Windows takes the name as
// wide characters, not in the ANSI code page.
TEST(WindowOnWindows, OpenJobFolderNamedInChinese_BecomesTheWorkingDirectory) {
    const QString folder = qEnvironmentVariable("KELVANE_TEST_FOLDER");
    ASSERT_FALSE(folder.isEmpty()) << "run by wine_test.cpp, which sets the folder";
    const QString chinese = folder + QString::fromUtf8("/作业 一");
    ASSERT_TRUE(QDir().mkpath(chinese));
    auto dlg = std::make_unique<CUpgradeDlg>();
    std::vector<std::string> boxes;
    dlg->m_boxHook = [&](BoxKind, const std::string& text) { boxes.push_back(text); };
    // Answers for the folder dialog, so the test needs no user.
    dlg->m_folderChooser = [&] { return chinese; };
    dlg->OnOpenFolder();
    EXPECT_TRUE(boxes.empty()) << (boxes.empty() ? "" : boxes.front());
    // Compares just the last part of the path, the one with the Chinese characters and the space;
    // a name garbled on the way would not match.
    EXPECT_EQ(QDir::current().dirName(), QString::fromUtf8("作业 一"));
}

}  // namespace
}  // namespace kelvane
