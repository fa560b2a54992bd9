// The upgrade dialog on its own: how it starts, its layout, its keys, its
// fields, its bars (also driven from another thread) and its boxes.

#include <QFileDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include "app/window/caboutdlg.h"
#include "app/window/cupgradedlg.h"
#include "app/window/resourceids.h"
#include "modalcloser.h"
#include "protocolfacts.h"
#include "tempdir.h"
#include "upgrade/upgrade.h"
#include "windowtexts.h"

namespace kelvane {
namespace {

using test::ModalCloser;
namespace window_text = test::window_text;

// Turns dialog units into pixels: a horizontal unit is a quarter of the font's average letter
// width, a vertical one an eighth of its height. With an average of 6 and a height of 12, 307 by
// 185 units give 460.5 by 277.5, which lround takes to 461 by 278.
QSize ExpectedPixels(const QFont& font, int w, int h) {
    const QFontMetrics fm(font);
    // The average over the 52 letters stays a fraction. Rounded here, its error would be
    // multiplied by the width: 0.4 pixel too much makes about 31 pixels over 307 units.
    const double bx = fm.horizontalAdvance(
                          QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                      52.0;
    const double by = fm.height();
    return {static_cast<int>(std::lround(w * bx / 4)), static_cast<int>(std::lround(h * by / 8))};
}

// Position and size are rounded apart, so the right edge may differ from the rounded sum. With an
// average letter width of 6, x 263 gives 395 and width 41 gives 62, an edge at 457, while 304
// units together give 456.
QRect ExpectedRect(const QFont& font, int x, int y, int w, int h) {
    return {QPoint(ExpectedPixels(font, x, y).width(), ExpectedPixels(font, x, y).height()),
            ExpectedPixels(font, w, h)};
}

// A missing control, or one that is no line edit, yields a marker text. The comparison then fails
// with the control's number, and it can't pass for an empty field.
QString EditText(const CUpgradeDlg& dlg, int id) {
    auto* e = qobject_cast<QLineEdit*>(dlg.Control(id));
    return e ? e->text() : QStringLiteral("<no edit %1>").arg(id);
}

// Each test gets a new dialog that works on the one shared upgrade state, so what a test leaves in
// that state is there for the next.
class DialogTest : public ::testing::Test {
protected:
    UpgradeState& state = TheUpgradeState();  // the one the dialog's upgrade drives
    std::unique_ptr<CUpgradeDlg> dlg;

    void SetUp() override {
        // Set before the dialog is made, so that the false seen in the Start test is the
        // constructor's doing and not a leftover.
        state.g_busy = true;  // the dialog clears it
        dlg = std::make_unique<CUpgradeDlg>();
    }
    void TearDown() override {
        // Comes before the reset because it still uses the dialog, and senders must not outlive
        // the window they report to.
        EXPECT_TRUE(EndSenders(state, *dlg, std::chrono::seconds(10)));
        dlg.reset();
    }
};

TEST_F(DialogTest, Start_ShowsClickUpgradeWithEmptyFields) {
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Programing tool for ZK7A  V2.0"));
    EXPECT_EQ(dlg->m_statusText, facts::text::CLICK_UPGRADE);
    EXPECT_EQ(EditText(*dlg, IDC_STATUS), QString::fromUtf8(facts::text::CLICK_UPGRADE));
    EXPECT_EQ(EditText(*dlg, IDC_BANK), QStringLiteral("0"));
    EXPECT_EQ(EditText(*dlg, IDC_PROGRAM_FILE), QString());
    EXPECT_EQ(EditText(*dlg, IDC_JOB_FILE), QString());
    ASSERT_NE(dlg->m_log, nullptr);
    EXPECT_EQ(dlg->m_log->count(), 0);
    EXPECT_FALSE(state.g_busy);
    // Both bars start with the range 0 to 100. An upgrade sets its own range later, so these
    // numbers hold only until then.
    for (QProgressBar* bar : {dlg->m_blockProgress, dlg->m_bankProgress}) {
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->minimum(), 0);
        EXPECT_EQ(bar->maximum(), 100);
        EXPECT_EQ(bar->value(), 0);
    }
    EXPECT_FALSE(dlg->windowIcon().isNull());
    const Qt::WindowFlags flags = dlg->windowFlags();
    EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
}

TEST_F(DialogTest, Size_Is307By185DialogUnitsOfItsChineseFont) {
    // QFontInfo describes the font really in use, while dlg->font() is the one asked for. The
    // check for Chinese needs the former, since the system may have put another family in its
    // place.
    const QFontInfo info(dlg->font());
    EXPECT_TRUE(
        QFontDatabase::writingSystems(info.family()).contains(QFontDatabase::SimplifiedChinese))
        << info.family().toStdString();
    EXPECT_DOUBLE_EQ(dlg->font().pointSizeF(), 9.0);

    const QSize expected = ExpectedPixels(dlg->font(), 307, 185);
    // The size equals both the minimum and the maximum, so the window can't be resized.
    EXPECT_EQ(dlg->size(), expected);
    EXPECT_EQ(dlg->minimumSize(), expected);
    EXPECT_EQ(dlg->maximumSize(), expected);
    // Three controls from different parts of the template. A wrong unit conversion shows most in
    // the large x of the button, a wrong origin in the small x and y of the tab.
    EXPECT_EQ(dlg->Control(IDC_UPGRADE)->geometry(), ExpectedRect(dlg->font(), 263, 95, 41, 14));
    EXPECT_EQ(dlg->Control(IDC_LOG)->geometry(), ExpectedRect(dlg->font(), 172, 81, 75, 89));
    EXPECT_EQ(dlg->Control(IDC_TAB)->geometry(), ExpectedRect(dlg->font(), 4, 2, 300, 58));
}

TEST_F(DialogTest, Controls_TakeClicksAndFocusInTableOrder) {
    dlg->show();
    // The group boxes and the tab frame lie over these controls but behind them.
    for (int id :
         {IDC_UPGRADE, IDC_STATUS, IDC_BANK, IDC_PROGRAM_FILE, IDC_JOB_FILE, IDC_LOG, IDC_EXIT}) {
        QWidget* c = dlg->Control(id);
        // childAt gives the innermost widget, for the log its viewport. The loop climbs to the
        // direct child of the dialog, which is what Control returns.
        QWidget* hit = dlg->childAt(c->geometry().center());
        while (hit && hit->parentWidget() != dlg.get()) hit = hit->parentWidget();
        EXPECT_EQ(hit, c) << "control " << id;
    }
    const int expectedOrder[] = {IDC_UPGRADE,      IDC_ABORT,    IDC_STATUS, IDC_BANK, IDC_ABOUT,
                                 IDC_PROGRAM_FILE, IDC_JOB_FILE, IDC_LOG,    IDC_EXIT};
    // Walks Qt's focus chain from the Upgrade button and compares each stop with the table.
    QWidget* w = dlg->Control(IDC_UPGRADE);
    for (int id : expectedOrder) {
        EXPECT_EQ(w, dlg->Control(id)) << "control " << id;
        w = w->nextInFocusChain();
        // The chain also holds labels, frames and the inner parts of controls. Those that take no
        // focus or aren't direct children of the dialog are passed over; the dialog itself ends
        // the search, as the chain is a ring.
        while (w && w != dlg.get() &&
               (w->focusPolicy() == Qt::NoFocus || w->parentWidget() != dlg.get()))
            w = w->nextInFocusChain();
    }
    // Push buttons in a QDialog are autoDefault unless told otherwise, and Enter would then press
    // one of them while the focus is in a field or the log.
    for (QPushButton* b : dlg->findChildren<QPushButton*>()) {
        EXPECT_FALSE(b->isDefault()) << b->text().toStdString();
        EXPECT_FALSE(b->autoDefault()) << b->text().toStdString();
    }
}

// Enter presses the button that has the focus, as in every dialog; with the
// focus anywhere else it is the OK command, which does nothing.
TEST_F(DialogTest, Enter_PressesTheFocusedButtonElseDoesNothing) {
    const test::TempDir empty;  // no job file: Upgrade says so in a box
    const test::ScopedCwd cwd(empty.Path());
    const struct {
        const char* what;
        int focus;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        // The boxes that go to the hook; the About box doesn't, so it is counted in `modals`.
        std::vector<std::pair<BoxKind, std::string>> boxes;
        const char* status;
        int modals;  // the About box
        bool open;
    } cases[] = {
        {"Upgrade", IDC_UPGRADE, Qt::Key_Return, Qt::NoModifier,
         {{BoxKind::Message, "ini文件不存在或使用中!"}}, "点击升级按钮。", 0, true},
        {"Abort", IDC_ABORT, Qt::Key_Return, Qt::NoModifier, {}, "升级被中止。", 0, true},
        {"About, Enter of the keypad", IDC_ABOUT, Qt::Key_Enter, Qt::KeypadModifier, {}, "点击升级按钮。", 1, true},
        {"Exit", IDC_EXIT, Qt::Key_Return, Qt::NoModifier, {}, "点击升级按钮。", 0, false},
        {"the log", IDC_LOG, Qt::Key_Return, Qt::NoModifier, {}, "点击升级按钮。", 0, true},
        {"the status", IDC_STATUS, Qt::Key_Enter, Qt::KeypadModifier, {}, "点击升级按钮。", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Needed before the next line: the assignment alone would build the new dialog while the
        // old one still existed.
        dlg.reset();  // one upgrade at a time
        dlg = std::make_unique<CUpgradeDlg>();
        std::vector<std::pair<BoxKind, std::string>> boxes;
        dlg->m_boxHook = [&](BoxKind kind, const std::string& text) { boxes.emplace_back(kind, text); };
        dlg->show();
        QWidget* focus = dlg->Control(c.focus);
        focus->setFocus();
        // If the control didn't take the focus, the key would test something else and a "does
        // nothing" row could pass for the wrong reason.
        ASSERT_EQ(dlg->focusWidget(), focus);
        int modals = 0;
        {
            // An About box counts 1 and any other modal window 100, so a stray message box gives
            // 100 or 101 and can't be taken for the expected 0 or 1.
            ModalCloser closer([&](QWidget* w) { modals += qobject_cast<CAboutDlg*>(w) ? 1 : 100; });
            // The About box runs its own event loop inside this call, so the closer has to exist
            // before the key is sent.
            QTest::keyClick(focus, c.key, c.modifiers);  // a box it opens is closed before it returns
        }
        EXPECT_EQ(boxes, c.boxes);
        EXPECT_EQ(dlg->m_statusText, c.status);
        EXPECT_EQ(modals, c.modals);
        EXPECT_EQ(dlg->isVisible(), c.open);
    }
    dlg->show();
    // QDialog's own accept() would hide the window. The dialog's must leave it open, or Enter in a
    // field would close it.
    dlg->accept();  // the OK command
    EXPECT_TRUE(dlg->isVisible());
}

TEST_F(DialogTest, EscapeExitAndCloseBox_CloseTheDialog) {
    int questions = 0;
    // Answers no, so a question asked by mistake would show in the count and could also keep the
    // window open.
    dlg->m_questionHook = [&](const std::string&) {
        ++questions;
        return false;
    };
    dlg->show();
    QTest::keyClick(dlg.get(), Qt::Key_Escape);
    EXPECT_FALSE(dlg->isVisible());
    // Escape goes the way of reject(), and the result tells it from an accepted dialog.
    EXPECT_EQ(dlg->result(), QDialog::Rejected);

    dlg->show();
    QTest::mouseClick(dlg->Control(IDC_EXIT), Qt::LeftButton);
    EXPECT_FALSE(dlg->isVisible());

    dlg->show();
    // close() returns true only if the close event was accepted, so this checks the answer as well
    // as the hidden window.
    EXPECT_TRUE(dlg->close());
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(questions, 0);  // no upgrade runs: nothing to ask
}

TEST_F(DialogTest, Fields_CopyToTheirEditsAndBack) {
    dlg->m_statusText = "编程中...";
    dlg->m_bank = 31;
    dlg->m_programFile = "MAIN.ZK7";
    dlg->m_jobFile = "job.ini";
    // Copies the fields to the edits. Setting a field, as above, doesn't change the window until
    // this is called.
    dlg->ShowFields();
    EXPECT_EQ(EditText(*dlg, IDC_STATUS), QStringLiteral("编程中..."));
    EXPECT_EQ(EditText(*dlg, IDC_BANK), QStringLiteral("31"));
    EXPECT_EQ(EditText(*dlg, IDC_PROGRAM_FILE), QStringLiteral("MAIN.ZK7"));
    EXPECT_EQ(EditText(*dlg, IDC_JOB_FILE), QStringLiteral("job.ini"));

    qobject_cast<QLineEdit*>(dlg->Control(IDC_BANK))->setText(QStringLiteral("12"));
    qobject_cast<QLineEdit*>(dlg->Control(IDC_JOB_FILE))->setText(QStringLiteral("其他.ini"));
    // The other direction: the edits' texts are read back into the fields, and "12" becomes the
    // number 12. The program file's edit wasn't touched, so its field must come back unchanged.
    dlg->RefreshFields();
    EXPECT_EQ(dlg->m_bank, 12);
    EXPECT_EQ(dlg->m_jobFile, "其他.ini");
    EXPECT_EQ(dlg->m_programFile, "MAIN.ZK7");

    // ShowStatus and SetBank reach their edits at once, with no ShowFields between.
    dlg->ShowStatus(facts::text::COMPLETE);
    EXPECT_EQ(EditText(*dlg, IDC_STATUS), QString::fromUtf8(facts::text::COMPLETE));
    dlg->SetBank(7);
    EXPECT_EQ(EditText(*dlg, IDC_BANK), QStringLiteral("7"));

    // Added in reverse alphabetical order, so that a sorting list would put "a" first and fail.
    dlg->AppendLog("b");
    dlg->AppendLog("a");
    ASSERT_EQ(dlg->m_log->count(), 2);
    EXPECT_EQ(dlg->m_log->item(0)->text(), QStringLiteral("b"));  // never sorted
}

TEST_F(DialogTest, Bars_StepAndClampWithinTheirRange) {
    QProgressBar* bank = dlg->m_bankProgress;
    dlg->StepIt(ProgressBar::Bank);  // a fresh bar steps by 10
    EXPECT_EQ(bank->value(), 10);
    // The bar stands at 10 when the range shrinks to 0..2, so its value is pulled down to 2 and
    // not reset to 0 or left outside.
    dlg->SetRange(ProgressBar::Bank, 2);
    EXPECT_EQ(bank->maximum(), 2);
    EXPECT_EQ(bank->value(), 2);
    dlg->SetPos(ProgressBar::Bank, 0);
    // From 0 in steps of 1 the three StepIt calls give 1, 2 and 2: a step past the end stops there
    // and doesn't wrap.
    dlg->SetStep(ProgressBar::Bank, 1);
    dlg->StepIt(ProgressBar::Bank);
    EXPECT_EQ(bank->value(), 1);
    dlg->StepIt(ProgressBar::Bank);
    dlg->StepIt(ProgressBar::Bank);
    EXPECT_EQ(bank->value(), 2);
    // Positions outside the range go to the nearer end: 9 becomes 2 and -3 becomes 0.
    dlg->SetPos(ProgressBar::Bank, 9);
    EXPECT_EQ(bank->value(), 2);
    dlg->SetPos(ProgressBar::Bank, -3);
    EXPECT_EQ(bank->value(), 0);
    EXPECT_EQ(dlg->m_blockProgress->value(), 0);  // the other bar is left alone
    EXPECT_EQ(dlg->m_blockProgress->maximum(), 100);
}

TEST_F(DialogTest, BarCallsFromAnotherThread_TakeEffectInOrderOnTheWindowThreadsNextTurn) {
    QProgressBar* block = dlg->m_blockProgress;
    std::atomic<bool> changedElsewhere{false};
    // Connected without a receiver object, so the lambda runs in whichever thread changes the bar.
    // That is what lets it notice a change made by the worker, and why the flag is atomic.
    QObject::connect(block, &QProgressBar::valueChanged, [&](int) {
        if (QThread::currentThread() != block->thread()) changedElsewhere = true;
    });
    // The worker does not wait for the window thread, which handles no
    // events meanwhile.
    std::thread worker([&] {
        // The order matters: applied in turn, position 4 and one step of 1 give 5. Stepping before
        // SetStep took effect would add the default 10 instead.
        dlg->SetRange(ProgressBar::Block, 64);
        dlg->SetStep(ProgressBar::Block, 1);
        dlg->SetPos(ProgressBar::Block, 4);
        dlg->StepIt(ProgressBar::Block);
    });
    // The window thread blocks here and handles no events, so a worker that waited for it would
    // hang the test.
    worker.join();
    EXPECT_EQ(block->maximum(), 100);
    EXPECT_EQ(block->value(), 0);
    // Applies the waiting calls now, on this thread. Until then the bar kept its old range and
    // value, as the two checks above show.
    dlg->RunHandedOver();
    EXPECT_EQ(block->maximum(), 64);
    EXPECT_EQ(block->value(), 5);
    EXPECT_FALSE(changedElsewhere);
    // A call on the window thread comes after those handed over before it.
    std::thread again([&] { dlg->SetPos(ProgressBar::Block, 30); });
    again.join();
    // The waiting position 30 is applied first, then the step, which gives 31. Were the step to go
    // first, the bar would read 6 here.
    dlg->StepIt(ProgressBar::Block);
    EXPECT_EQ(block->value(), 31);
}

TEST_F(DialogTest, BarCallFromAnotherThread_HasNoEffectOnceClosing) {
    // Handed over before the close begins but not yet applied, so BeginClose must drop what is
    // waiting as well as refuse what comes later.
    std::thread before([&] { dlg->SetPos(ProgressBar::Block, 50); });
    before.join();
    dlg->BeginClose();
    std::thread late([&] { dlg->SetPos(ProgressBar::Block, 60); });
    late.join();
    // Both ways for a waiting call to be applied are tried, the event loop and the direct call.
    // The bar must stay at 0 after both, not show 50 or 60.
    QCoreApplication::processEvents();
    dlg->RunHandedOver();
    EXPECT_EQ(dlg->m_blockProgress->value(), 0);
}

TEST_F(DialogTest, Boxes_GoToTheHookWhenSet) {
    std::vector<std::pair<BoxKind, std::string>> boxes;
    // With the hook set nothing modal opens, so the two calls below return without anyone to close
    // a box. The kind tells them apart.
    dlg->m_boxHook = [&](BoxKind kind, const std::string& text) { boxes.emplace_back(kind, text); };
    dlg->MessageBox(facts::text::BUSY);
    dlg->ErrorBox("串口无法打开");
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0], std::make_pair(BoxKind::Message, std::string(facts::text::BUSY)));
    EXPECT_EQ(boxes[1], std::make_pair(BoxKind::Error, std::string("串口无法打开")));
}

TEST_F(DialogTest, Boxes_AreModalWithOneOkButtonAndTheProgramName) {
    dlg->show();
    QString title, shown;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    bool ownedByDialog = false;
    // Runs while the box is open and copies its properties out, since the box is gone once the
    // call returns. A failed ASSERT leaves only this lambda; the checks after the call still run.
    auto inspect = [&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        shown = box->text();
        icon = box->icon();
        buttons = static_cast<int>(box->buttons().size());
        ownedByDialog = box->parent() == dlg.get();
    };
    {
        // Must exist before MessageBox, which doesn't return until its box is closed.
        ModalCloser closer(inspect);
        dlg->MessageBox(facts::text::JOB_MISSING);
        EXPECT_EQ(closer.Seen(), 1);
    }
    // The title is the program's file name without its extension, so it follows the test program
    // here and isn't a fixed text.
    EXPECT_EQ(title, QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
    EXPECT_EQ(shown, QString::fromUtf8(facts::text::JOB_MISSING));
    EXPECT_EQ(icon, QMessageBox::Warning);
    EXPECT_EQ(buttons, 1);
    EXPECT_TRUE(ownedByDialog);
    {
        ModalCloser closer(inspect);
        dlg->ErrorBox("x");
        EXPECT_EQ(closer.Seen(), 1);
    }
    EXPECT_EQ(icon, QMessageBox::Critical);
    // The boxes have the dialog as parent. One that was merely hidden would stay among its
    // children and add up over a long run.
    EXPECT_TRUE(dlg->findChildren<QMessageBox*>().isEmpty());
}

// The About box, from the button and from the right-click menu.
TEST_F(DialogTest, AboutButtonAndMenu_OpenTheAboutBox) {
    dlg->show();
    QStringList titles;
    auto inspect = [&](QWidget* w) {
        // EXPECT rather than ASSERT, so that the title of a wrong window is still recorded and
        // shows in the comparison at the end.
        EXPECT_NE(qobject_cast<CAboutDlg*>(w), nullptr);
        titles << w->windowTitle();
    };
    {
        ModalCloser closer(inspect);
        QTest::mouseClick(dlg->Control(IDC_ABOUT), Qt::LeftButton);
        EXPECT_EQ(closer.Seen(), 1);
    }
    // The menu is made but not popped up; its actions are triggered directly, which needs no mouse
    // position.
    const std::unique_ptr<QMenu> menu = dlg->CreateContextMenu();
    ASSERT_EQ(menu->actions().size(), 3);  // open folder, a separator, About
    EXPECT_TRUE(menu->actions()[1]->isSeparator());
    QAction* about = menu->actions().back();
    EXPECT_EQ(about->text(), QStringLiteral("关于 Kelvane(&A)..."));
    // The action carries the command's number as its data, in addition to opening the box when
    // triggered.
    EXPECT_EQ(about->data().toInt(), IDM_ABOUTBOX);
    {
        ModalCloser closer(inspect);
        about->trigger();
        EXPECT_EQ(closer.Seen(), 1);
    }
    EXPECT_EQ(titles,
              QStringList({QStringLiteral("关于 Kelvane"), QStringLiteral("关于 Kelvane")}));
    EXPECT_TRUE(dlg->isVisible());
}

// Whether the whole of the log's `row` is in view.
bool RowInView(const QListWidget& log, int row) {
    // visualItemRect is in the viewport's coordinates, so the two rectangles compare directly. A
    // row cut off at an edge doesn't count as in view.
    return log.viewport()->rect().contains(log.visualItemRect(log.item(row)));
}

TEST_F(DialogTest, Log_FollowsItsNewestLineUnlessScrolledUp) {
    dlg->show();
    QListWidget* log = dlg->m_log;
    QScrollBar* bar = log->verticalScrollBar();
    for (int i = 0; i < 200; ++i) dlg->AppendLog("line " + std::to_string(i));
    // Lets the list lay out its new rows; before that the scroll bar's maximum and the rows'
    // places may be out of date.
    QCoreApplication::processEvents();
    ASSERT_GT(bar->maximum(), 0);  // far more lines than the list shows
    EXPECT_TRUE(RowInView(*log, 199));
    EXPECT_FALSE(RowInView(*log, 0));

    // Scrolled up to read: new lines leave the view where it is.
    bar->setValue(0);
    // Following would move the bar to the new end. Here it has to stay at 0 although 20 rows were
    // added below.
    for (int i = 0; i < 20; ++i) dlg->AppendLog("later " + std::to_string(i));
    QCoreApplication::processEvents();
    EXPECT_EQ(bar->value(), 0);
    EXPECT_TRUE(RowInView(*log, 0));
    EXPECT_FALSE(RowInView(*log, log->count() - 1));

    // Back at the end, it follows again.
    bar->setValue(bar->maximum());
    // The bar is at its maximum before the line is added, and that is what turns following on
    // again, with no separate setting.
    dlg->AppendLog("newest");
    QCoreApplication::processEvents();
    EXPECT_EQ(log->item(log->count() - 1)->text(), QStringLiteral("newest"));
    EXPECT_TRUE(RowInView(*log, log->count() - 1));
    EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(DialogTest, LongNames_AreCutInTheirFieldsAndWholeInTheirTooltips) {
    dlg->show();
    const QSize size = dlg->size();
    const struct {
        int id;
        // A pointer to a member of the base DisplaySurface, so one loop can set a different text
        // field in each row.
        std::string DisplaySurface::*field;
        const char* text;
    } cases[] = {
        {IDC_PROGRAM_FILE, &DisplaySurface::m_programFile, "ABCDEFGHIJKLMNO.BIN"},
        {IDC_JOB_FILE, &DisplaySurface::m_jobFile, "zk7a-main-firmware-upgrade.ini"},
        {IDC_STATUS, &DisplaySurface::m_statusText,
         "编程完毕,未知打印机状态！编程中,闪存坏，从试。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        (*dlg).*c.field = c.text;
        dlg->ShowFields();
        auto* edit = qobject_cast<QLineEdit*>(dlg->Control(c.id));
        ASSERT_NE(edit, nullptr);
        const QString whole = QString::fromUtf8(c.text);
        // Makes sure that the text really is too wide for its edit in this font; otherwise the
        // tooltip check would say nothing about cut names.
        EXPECT_GT(edit->fontMetrics().horizontalAdvance(whole), edit->width());  // cut off
        EXPECT_EQ(edit->text(), whole);
        EXPECT_EQ(edit->toolTip(), whole);
    }
    // The same rule for a log line: the item keeps the whole text, and its tooltip shows what the
    // narrow list cuts.
    const QString line =
        QStringLiteral("zk7a-main-firmware-upgrade.ini: the folder's file system cannot lock it");
    dlg->AppendLog(line.toStdString());
    QListWidgetItem* item = dlg->m_log->item(dlg->m_log->count() - 1);
    EXPECT_GT(dlg->m_log->fontMetrics().horizontalAdvance(line), dlg->m_log->viewport()->width());
    EXPECT_EQ(item->text(), line);
    EXPECT_EQ(item->toolTip(), line);
    EXPECT_EQ(dlg->size(), size);  // the window keeps its template size

    // A short name afterwards leaves no stale tooltip.
    dlg->m_programFile = "A.BIN";
    // ShowFields sets the tooltip again along with the text, so it follows the field even when the
    // name now fits.
    dlg->ShowFields();
    EXPECT_EQ(dlg->Control(IDC_PROGRAM_FILE)->toolTip(), QStringLiteral("A.BIN"));
}

// The folder chooser's answers, in turn, from the menu, the key and the
// command itself.
TEST_F(DialogTest, OpenFolder_MakesTheChosenFolderTheWorkingDirectory) {
    // Three folders: where the test starts, one with a job file and one without. They are declared
    // before the ScopedCwd, so they are destroyed after it.
    test::TempDir start, withJob, withoutJob;
    withJob.Write("flash-job.ini", "file=IMG.BIN\nfrom=0\nto=3\nport=0\n");
    test::ScopedCwd cwd(start.Path());
    std::vector<std::pair<BoxKind, std::string>> boxes;
    dlg->m_boxHook = [&](BoxKind kind, const std::string& text) { boxes.emplace_back(kind, text); };
    QString chosen;
    int asked = 0;
    // Stands in for the chooser and returns `chosen` as it is at the time of the call, so each row
    // can set its own answer. An empty string means cancelled.
    dlg->m_folderChooser = [&] {
        ++asked;
        return chosen;
    };
    dlg->show();
    dlg->activateWindow();
    // The Ctrl+O shortcut is delivered only to an active window, so the Key row depends on this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    // Old names, so that the first row shows that opening a folder clears the program field and
    // replaces the job field.
    dlg->m_programFile = "OLD.BIN";
    dlg->m_jobFile = "old.ini";
    dlg->ShowFields();

    enum class How { Menu, Key, Call };
    // The rows build on each other: the last two expect the folder, and so the title, that the
    // second one left, because a cancelled or failed choice must change nothing.
    const struct {
        How how;
        std::string chosen;
        std::string cwd;       // the working directory afterwards
        std::string jobField;  // and the job field
        std::vector<std::string> newLog;
        std::vector<std::pair<BoxKind, std::string>> boxes;
    } cases[] = {
        {How::Menu, withJob.Path(), withJob.Path(), "flash-job.ini", {}, {}},
        {How::Key, withoutJob.Path(), withoutJob.Path(), "", {window_text::NO_JOB_HINT}, {}},
        {How::Call, "", withoutJob.Path(), "", {}, {}},  // the chooser cancelled
        {How::Call, "/no/such/folder", withoutJob.Path(), "", {},
         {{BoxKind::Error, "无法打开文件夹：/no/such/folder: No such file or directory"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chosen);
        chosen = QString::fromStdString(c.chosen);
        boxes.clear();
        // The log grows over the rows, so only the lines from here on belong to this one. That is
        // how the cancelled row shows that the hint isn't given again.
        const int before = dlg->m_log->count();
        const int askedBefore = asked;
        switch (c.how) {
            case How::Menu: {
                const std::unique_ptr<QMenu> menu = dlg->CreateContextMenu();
                QAction* open = menu->actions().front();
                EXPECT_EQ(open->text(), QStringLiteral("打开作业文件夹(&O)..."));
                EXPECT_EQ(open->shortcut(), QKeySequence(QStringLiteral("Ctrl+O")));
                open->trigger();
                break;
            }
            case How::Key: QTest::keyClick(dlg.get(), Qt::Key_O, Qt::ControlModifier); break;
            case How::Call: dlg->OnOpenFolder(); break;
        }
        // Exactly one question a row, whichever way the command was given. A shortcut bound twice,
        // or a menu that asked again, would show here.
        EXPECT_EQ(asked, askedBefore + 1);
        EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(c.cwd));
        // The title names the working directory after a cancelled or failed choice too, since the
        // folder of an earlier row is still in use.
        EXPECT_EQ(dlg->windowTitle(), QString::fromUtf8(window_text::CAPTION) +
                                          QStringLiteral(" - ") + QString::fromStdString(c.cwd));
        EXPECT_EQ(EditText(*dlg, IDC_JOB_FILE), QString::fromStdString(c.jobField));
        EXPECT_EQ(EditText(*dlg, IDC_PROGRAM_FILE), QString());
        std::vector<std::string> added;
        for (int i = before; i < dlg->m_log->count(); ++i)
            added.push_back(dlg->m_log->item(i)->text().toStdString());
        EXPECT_EQ(added, c.newLog);
        EXPECT_EQ(boxes, c.boxes);
    }
    // Neither the changes of folder nor the failed one touches the status line.
    EXPECT_EQ(dlg->m_statusText, facts::text::CLICK_UPGRADE);
}

// Without the hook, Qt's own chooser, which works without a desktop portal,
// starts in the working directory and shows only folders; the folder it is
// left in is taken.
TEST_F(DialogTest, OpenFolder_ChoosesWithQtsOwnFolderDialog) {
    test::TempDir start, other;
    test::ScopedCwd cwd(start.Path());
    dlg->show();
    bool seen = false;
    // Lives to the end of the test, so it covers the modal loop inside OnOpenFolder. The checks on
    // the chooser run there, while it is open.
    ModalCloser closer([&](QWidget* w) {
        auto* chooser = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(chooser, nullptr);
        seen = true;
        EXPECT_EQ(chooser->windowTitle(), QStringLiteral("打开作业文件夹"));
        EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
        EXPECT_TRUE(chooser->testOption(QFileDialog::ShowDirsOnly));
        EXPECT_TRUE(chooser->testOption(QFileDialog::DontUseNativeDialog));
        EXPECT_EQ(chooser->directory().absolutePath(), QString::fromStdString(start.Path()));
        // Moves the chooser to the other folder without selecting anything in it, so the result
        // depends on where it was left.
        chooser->setDirectory(QString::fromStdString(other.Path()));
    });
    dlg->OnOpenFolder();
    // Without this the test could pass over the checks in the lambda if no chooser had opened.
    EXPECT_TRUE(seen);
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(other.Path()));
    EXPECT_EQ(dlg->windowTitle(), QString::fromUtf8(window_text::CAPTION) + QStringLiteral(" - ") +
                                      QString::fromStdString(other.Path()));
}

TEST(AboutBox, Layout_FollowsItsTemplate) {
    CAboutDlg about;
    EXPECT_EQ(about.windowTitle(), QStringLiteral("关于 Kelvane"));
    // The About box is measured with its own font, which needn't be the dialog's.
    EXPECT_EQ(about.size(), ExpectedPixels(about.font(), 235, 55));
    auto* ok = qobject_cast<QPushButton*>(about.Control(IDOK));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(), QStringLiteral("确定"));
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(ok->geometry(), ExpectedRect(about.font(), 181, 7, 50, 14));
    QStringList texts;
    // Sorts the labels by content: those with a picture must have the icon's place, the others
    // give their text. The order is that of Controls(), so the version line has to come first.
    for (QWidget* w : about.Controls())
        if (auto* l = qobject_cast<QLabel*>(w)) {
            if (l->pixmap().isNull())
                texts << l->text();
            else
                EXPECT_EQ(l->geometry(), ExpectedRect(about.font(), 194, 32, 19, 18));
        }
    ASSERT_EQ(texts.size(), 4);
    EXPECT_EQ(texts.front(), QStringLiteral("Kelvane 2.001 版"));

    about.show();
    // The key goes to the box and not to the button, so it is the default button that closes it,
    // with Accepted as the result.
    QTest::keyClick(&about, Qt::Key_Return);  // the default button
    EXPECT_FALSE(about.isVisible());
    EXPECT_EQ(about.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace kelvane
