// The upgrade dialog driving whole upgrades against the simulated printer.

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QGroupBox>
#include <QSet>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "app/window/caboutdlg.h"
#include "app/window/cupgradedlg.h"
#include "app/language.h"
#include "app/window/resourceids.h"
#include "modalcloser.h"
#include "protocolfacts.h"
#include "sim/simulatedprinter.h"
#include "stalelock.h"
#include "tempdir.h"
#include "upgrade/upgrade.h"
#include "upgradeview.h"
#include "windowtexts.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;
namespace window_text = test::window_text;
using test::ModalCloser;

// The job file and image that Open writes by default. PAGES has to agree with the from=0 and to=7
// lines of that job, pages 0 to 7 being eight, and Pattern sizes the image by it. BANKS is what
// the bank bar's maximum and the printer's own count are compared with.
constexpr const char* JOB_NAME = "job.ini";
constexpr const char* IMAGE_NAME = "IMG.BIN";
constexpr int PAGES = 8;
constexpr int BANKS = 2;
// Hang guards only: the simulated printer needs a small part of this.
constexpr int GUARD_MS = 120000;

// The image bytes: i * 7 steps by 7 modulo 256, and i / BLOCK_SIZE adds one for each block, so
// that neighbouring blocks differ even where BLOCK_SIZE is a multiple of 256. Bytes 0, 1 and 2 are
// 0, 7 and 14; byte 37, if still in the first block, is 259 & 0xFF = 3.
std::string Pattern() {
    std::string image(static_cast<std::size_t>(PAGES) * PAGE_SIZE, '\0');
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>((i * 7 + i / BLOCK_SIZE) & 0xFF);
    return image;
}

// A copy of the log's rows from the top, oldest first, so a test can compare order as well as
// content.
QStringList LogLines(const CUpgradeDlg& dlg) {
    QStringList lines;
    for (int i = 0; i < dlg.m_log->count(); ++i) lines << dlg.m_log->item(i)->text();
    return lines;
}

// The id must be that of a line edit: for another kind of control the cast gives null, and its
// result is used at once.
QString EditText(const CUpgradeDlg& dlg, int id) {
    return qobject_cast<QLineEdit*>(dlg.Control(id))->text();
}

// One dialog and one simulated printer, joined by the printer's device path. Open builds both and
// Close takes them down in the order they depend on each other; state and comm are borrowed views
// into the dialog's upgrade, used to tune it and to look inside. Message boxes land in the boxes
// list instead of blocking, unless a test changes the hook. Tests drive the dialog through its
// buttons and keys, then compare what it shows with what the printer recorded.
class WindowUpgradeTest : public ::testing::Test {
protected:
    // Declared first and so destroyed last, after the dialog, the printer and cwd.
    test::TempDir dir;
    std::unique_ptr<test::ScopedCwd> cwd;
    // Borrowed, and valid only as long as dlg lives. Close leaves the old address in it, so it may
    // be read again only after the next Open.
    UpgradeState* state = nullptr;  // the dialog's upgrade's
    std::unique_ptr<sim::SimulatedPrinter> printer;
    // Borrowed like state, but set to null where the dialog is destroyed.
    CMSComm* comm = nullptr;  // the dialog's upgrade's
    std::unique_ptr<CUpgradeDlg> dlg;
    // What m_boxHook was told, in order. Neither Open nor Close empties it, so a test that opens
    // twice has to clear it if it looks at the second run's boxes.
    std::vector<std::pair<BoxKind, std::string>> boxes;

    // Writes the job and its image, moves into their folder, starts the printer and then makes the
    // dialog. The order counts: the dialog needs the printer's path for its options and looks for
    // the job in the current folder. Nothing is upgraded until a test clicks.
    void Open(sim::Options options, const std::string& jobName = JOB_NAME,
              const std::string& imageName = IMAGE_NAME) {
        dir.Write(jobName, "file=" + imageName + "\r\nfrom=0\r\nto=7\r\nport=0\r\n");
        dir.Write(imageName, Pattern());
        cwd = std::make_unique<test::ScopedCwd>(dir.Path());
        printer = std::make_unique<sim::SimulatedPrinter>(std::move(options));
        std::string error;
        ASSERT_TRUE(printer->Start(&error)) << error;
        test::RemoveStaleLock(printer->SlavePath());
        UpgradeOptions upgradeOptions;
        // The path is handed over as --device would be. That is why the logs expected below name
        // this path and say it was given with --device, although the job file says port=0.
        upgradeOptions.device = printer->SlavePath();
        dlg = std::make_unique<CUpgradeDlg>(std::move(upgradeOptions));
        state = &test::StateOf(dlg->TheUpgrade());
        // Long enough that the printer's answer is read before the next
        // frame is due, on a loaded machine too: a frame after the answer
        // would reach the printer where it waits for the range frame.
        state->m_wakeInterval = 300ms;
        state->m_completionPause = 50ms;
        comm = &test::CommOf(dlg->TheUpgrade());
        // With the hook set, no real message box opens and the click that caused it returns at
        // once. A test that wants the real box sets the hook to null; one that needs more from the
        // moment of the box puts in its own, which must then fill the list itself.
        dlg->m_boxHook = [this](BoxKind kind, const std::string& text) {
            boxes.emplace_back(kind, text);
        };
        dlg->show();
    }

    // Null if the control is no push button, so callers pass button ids only.
    QPushButton* Button(int id) const { return qobject_cast<QPushButton*>(dlg->Control(id)); }

    // Waits, handling events, until blocks of the given bank are on their way.
    bool WaitForBlocks(int bank, int blocks) {
        // Banks count from 1 here and m_bank is 0 again after completion, so an upgrade that
        // finishes before it is caught makes this run into the guard and return false. The bank,
        // the bar's full-bank scale and the count must all hold at the same look; events are
        // handled between looks, which is what lets the upgrade move on.
        return QTest::qWaitFor(
            [&] {
                return dlg->m_bank == bank && dlg->m_blockProgress->maximum() == BLOCKS_PER_BANK &&
                       dlg->m_blockProgress->value() >= blocks;
            },
            GUARD_MS);
    }

    // Ends what Open began; the printer's results stay to be read.
    void Close() {
        // EndSenders takes both the state and the dialog, so it has to run before the dialog is
        // destroyed. The check on dlg lets Close run twice: tests call it themselves or reset dlg,
        // and TearDown calls it again.
        if (dlg) {
            EXPECT_TRUE(EndSenders(*state, *dlg, 10s));
        }
        // The dialog goes before the printer stops, so the printer is still there while the
        // upgrade's side is being taken down. The printer object itself is kept, as its results
        // are read after Close.
        dlg.reset();
        comm = nullptr;
        if (printer) printer->Stop();
        cwd.reset();
    }

    // GoogleTest calls this after a failed ASSERT in the test body too, so a test that breaks off
    // mid-upgrade still has its senders ended.
    void TearDown() override { Close(); }
};

// A whole upgrade seen from both sides: the dialog's fields, log and bars first, then the
// printer's own record of what reached it.
TEST_F(WindowUpgradeTest, UpgradeClick_RunsToCompleteWithFieldsLogAndBars) {
    Open({});
    // Both bars are back at 0 by the end, so their course has to be gathered while the upgrade
    // runs. The connections are made before the click so that the first step is not missed.
    QList<int> bankValues;
    int blockHighest = 0;
    QObject::connect(dlg->m_bankProgress, &QProgressBar::valueChanged,
                     [&](int v) { bankValues << v; });
    QObject::connect(dlg->m_blockProgress, &QProgressBar::valueChanged,
                     [&](int v) { blockHighest = std::max(blockHighest, v); });

    QTest::mouseClick(Button(IDC_UPGRADE), Qt::LeftButton);
    // Complete means both the final status text and a closed port; waiting for the text alone
    // could let the checks below start while the port is still open.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return dlg->m_statusText == facts::text::COMPLETE && !comm->PortOpen(); }, GUARD_MS))
        << dlg->m_statusText;

    EXPECT_EQ(EditText(*dlg, IDC_STATUS), QString::fromUtf8(facts::text::COMPLETE));
    EXPECT_EQ(EditText(*dlg, IDC_BANK), QStringLiteral("0"));
    EXPECT_EQ(EditText(*dlg, IDC_PROGRAM_FILE), QString::fromUtf8(IMAGE_NAME));
    EXPECT_EQ(EditText(*dlg, IDC_JOB_FILE), QString::fromUtf8(JOB_NAME));
    EXPECT_EQ(dlg->m_bank, 0);
    // Expected twice in the log, because the port is opened once at 9600 and again at 115200, and
    // each opening names the device.
    const QString device = QString::fromUtf8("串口：") + QString::fromStdString(printer->SlavePath()) +
                           QString::fromUtf8("（由 --device 指定）");
    EXPECT_EQ(LogLines(*dlg),
              QStringList({JOB_NAME, IMAGE_NAME, "COMini 9600opened", device, "printer opened",
                           "COMini 115200opened", device, "115200 connected"}));
    EXPECT_EQ(dlg->m_bankProgress->maximum(), BANKS);
    EXPECT_EQ(dlg->m_bankProgress->value(), 0);
    // valueChanged is emitted for real changes only, so the list is exact: bank 1, bank 2, then
    // the reset to 0.
    EXPECT_EQ(bankValues, QList<int>({1, 2, 0}));
    EXPECT_EQ(dlg->m_blockProgress->maximum(), BLOCKS_PER_BANK);
    EXPECT_EQ(dlg->m_blockProgress->value(), 0);
    EXPECT_EQ(blockHighest, BLOCKS_PER_BANK);
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(state->g_busy);

    // The printer works on its own side of the line and may finish noting the upgrade after the
    // dialog shows completion, so its record is waited for before it is read.
    ASSERT_TRUE(printer->WaitForUpgrades(1, std::chrono::milliseconds(GUARD_MS)));
    const auto results = printer->Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].completed) << results[0].endReason;
    EXPECT_EQ(results[0].banks, BANKS);
    EXPECT_EQ(results[0].blocks, PAGES * BLOCKS_PER_PAGE);
}

// The refused click still logs the job name, and does so before the box appears: the hook reads
// the last log row at the moment it is called.
TEST_F(WindowUpgradeTest, SecondUpgradeWhileBusy_LogsTheJobAndShowsTheBusyBox) {
    Open({});
    QString lastLogAtBox;
    dlg->m_boxHook = [&](BoxKind kind, const std::string& text) {
        boxes.emplace_back(kind, text);
        lastLogAtBox = dlg->m_log->item(dlg->m_log->count() - 1)->text();
    };
    Button(IDC_UPGRADE)->click();
    ASSERT_TRUE(state->g_busy);
    ASSERT_TRUE(boxes.empty());
    // The event loop does not run between the two clicks, so the first upgrade is still at its
    // very start. This is what makes the busy state certain here and lets the status be compared
    // with an exact text below.
    Button(IDC_UPGRADE)->click();

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], std::make_pair(BoxKind::Message, std::string(facts::text::BUSY)));
    EXPECT_EQ(lastLogAtBox, QString::fromUtf8(JOB_NAME));
    EXPECT_EQ(LogLines(*dlg).count(QString::fromUtf8(JOB_NAME)), 2);
    EXPECT_TRUE(state->g_busy);  // the first upgrade goes on
    EXPECT_EQ(EditText(*dlg, IDC_STATUS), QString::fromUtf8(facts::text::FILE_OPENED));
}

// Leaves in the middle of bank 1 with Yes as the answer. After that no sender may be left and the
// printer must hold one upgrade that did not complete.
TEST_F(WindowUpgradeTest, ExitWhileBlocksAreSent_ClosesAndEndsTheSenders) {
    sim::Options slow;
    slow.baud = 57600;  // a block takes long enough to be caught in flight
    Open(std::move(slow));
    Button(IDC_UPGRADE)->click();
    ASSERT_TRUE(WaitForBlocks(1, 2)) << dlg->m_statusText;
    // Without a live sender at this point the later count of 0 would prove nothing.
    ASSERT_GT(LiveSenders(*state), 0);

    std::vector<std::string> questions;
    // Stands in for the exit question's message box; true means Yes, leave.
    dlg->m_questionHook = [&](const std::string& question) {
        questions.push_back(question);
        return true;
    };
    QTest::mouseClick(Button(IDC_EXIT), Qt::LeftButton);
    EXPECT_EQ(questions, std::vector<std::string>({window_text::EXIT_QUESTION}));
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_TRUE(EndSenders(*state, *dlg, 10s));
    EXPECT_EQ(LiveSenders(*state), 0);
    // Taken down by hand instead of by Close, since EndSenders has already run and been checked.
    // The Close in TearDown finds dlg null and skips that part.
    dlg.reset();
    comm = nullptr;
    printer->Stop();
    const auto results = printer->Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].completed);
}

// Catches the window in bank 1 with at least 24 blocks counted, so the saved picture shows filled
// fields and a moving bar.
TEST_F(WindowUpgradeTest, Screenshot_MidUpgradeShowsTheWholeWindow) {
    sim::Options paced;
    paced.baud = 115200;
    Open(std::move(paced));
    Button(IDC_UPGRADE)->click();
    ASSERT_TRUE(WaitForBlocks(1, 24)) << dlg->m_statusText;

    const QImage shot = dlg->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    // The grab is in device pixels while the widget's size is in logical ones: with a ratio of 2,
    // a 400 by 300 window gives an 800 by 600 image.
    EXPECT_EQ(shot.size(), dlg->size() * dlg->devicePixelRatio());
    // The picture beside the buttons is drawn, not left blank.
    const QLabel* icon = nullptr;
    // The label that carries a pixmap is the picture; text labels have a null one.
    for (QWidget* w : dlg->Controls())
        if (auto* l = qobject_cast<QLabel*>(w); l && !l->pixmap().isNull()) icon = l;
    ASSERT_NE(icon, nullptr);
    // Scaled in the same way as the whole grab, so that the cut-out covers the label on a
    // high-density screen too. The label's geometry is relative to its parent, so this relies on
    // the label sitting directly in the dialog.
    const QImage drawn = shot.copy(QRect(icon->geometry().topLeft() * dlg->devicePixelRatio(),
                                         icon->geometry().size() * dlg->devicePixelRatio()));
    // A blank area would give a single colour; more than four distinct ones are taken as a drawn
    // picture.
    QSet<QRgb> colours;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) colours.insert(drawn.pixel(x, y));
    EXPECT_GT(colours.size(), 4);
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KELVANE_SCREENSHOT_DIR)));
    EXPECT_TRUE(shot.save(QStringLiteral(KELVANE_SCREENSHOT_DIR "/window.png")));
}

// Leaving mid-upgrade would leave the printer with a half-written flash:
// Exit, Esc and the window's close ask first. No keeps the upgrade going,
// Yes aborts it and closes the window.
TEST_F(WindowUpgradeTest, ExitEscOrCloseWhileRunning_AsksAndFollowsTheAnswer) {
    enum class Way { ExitButton, Escape, CloseBox };
    const struct {
        Way way;
        bool yes;
    } cases[] = {
        {Way::ExitButton, false}, {Way::Escape, false}, {Way::CloseBox, false},
        {Way::ExitButton, true},  {Way::Escape, true},  {Way::CloseBox, true},
    };
    for (const auto& c : cases) {
        // Gives each case its own number from 0 to 5 in a failure message: Escape is 1, so Escape
        // with Yes is 1 * 2 + 1 = 3.
        SCOPED_TRACE(static_cast<int>(c.way) * 2 + c.yes);
        // A printer of its own: one left mid-bank would take the next wake-up as data.
        Close();
        sim::Options paced;
        paced.baud = 115200;
        Open(std::move(paced));
        std::vector<std::string> questions;
        dlg->m_questionHook = [&](const std::string& question) {
            questions.push_back(question);
            return c.yes;
        };
        Button(IDC_UPGRADE)->click();
        ASSERT_TRUE(WaitForBlocks(1, 2)) << dlg->m_statusText;
        // Read before the way out is tried, so that progress after a No can be told from blocks
        // already counted.
        const int sent = dlg->m_blockProgress->value();
        switch (c.way) {
            case Way::ExitButton: QTest::mouseClick(Button(IDC_EXIT), Qt::LeftButton); break;
            case Way::Escape: QTest::keyClick(dlg.get(), Qt::Key_Escape); break;
            // QWidget::close returns whether the window did close, so its result has to match the
            // answer.
            case Way::CloseBox: EXPECT_EQ(dlg->close(), c.yes); break;
        }
        EXPECT_EQ(questions, std::vector<std::string>({window_text::EXIT_QUESTION}));
        if (c.yes) {
            EXPECT_FALSE(dlg->isVisible());
            // Checked with no wait in between: the abort has to be done by the time the click, key
            // or close returns.
            EXPECT_FALSE(state->g_busy);
            EXPECT_EQ(dlg->m_statusText, facts::text::ABORTED);
        } else {
            EXPECT_TRUE(dlg->isVisible());
            EXPECT_TRUE(state->g_busy);
            // If 2 blocks were counted before the question, this waits for 6 in the same bank.
            EXPECT_TRUE(WaitForBlocks(1, sent + 4)) << dlg->m_statusText;  // it goes on
        }
        // Stops the printer first, so that its record is finished when read. After a No this also
        // ends the upgrade that was still going, which is why neither answer leaves a completed
        // one.
        Close();
        const auto results = printer->Results();
        ASSERT_EQ(results.size(), 1u);
        EXPECT_FALSE(results[0].completed);
    }
}

// The exit question holds while the upgrade runs; once it has ended (here
// completed while the question was open) leaving would harm nothing: the
// question goes by itself and the window stays, showing how it ended.
TEST_F(WindowUpgradeTest, ExitQuestionOpenWhenTheUpgradeEnds_GoesAndTheWindowStays) {
    // No question hook is set here, so the click on Exit opens the real box and waits in its own
    // event loop. The timer below fires inside that loop and is the test's view of the box while
    // the click has not returned.
    Open({});
    Button(IDC_UPGRADE)->click();
    ASSERT_TRUE(state->g_busy);
    // At the first look after the end (the status and the closed port come
    // before the end is told, in the same event), a box still open has
    // outlived its upgrade: it is noted and closed, so the test goes on.
    QString asked;
    bool openAfterTheEnd = false;
    QTimer look;
    look.setInterval(10);
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Kept from the first look that finds the box, since the box is gone when the text is
        // compared.
        if (box && asked.isEmpty()) asked = box->text();
        if (dlg->m_statusText != facts::text::COMPLETE || comm->PortOpen()) return;
        // Stopping the timer doubles as the signal that the end was seen; the wait after the click
        // looks at this. It is needed because the box may go before the timer's next turn.
        look.stop();
        if (box) {
            openAfterTheEnd = true;
            // Without this click a box that stayed open would hold the test in the Exit click for
            // good.
            box->button(QMessageBox::No)->click();
        }
    });
    look.start();
    QTest::mouseClick(Button(IDC_EXIT), Qt::LeftButton);  // returns when the box has gone
    ASSERT_TRUE(QTest::qWaitFor([&] { return !look.isActive(); }, GUARD_MS)) << dlg->m_statusText;
    EXPECT_EQ(asked, QString::fromUtf8(window_text::EXIT_QUESTION));
    EXPECT_FALSE(openAfterTheEnd);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_EQ(EditText(*dlg, IDC_STATUS), QString::fromUtf8(facts::text::COMPLETE));
    // Nothing runs now: Exit closes at once.
    int questions = 0;
    // Answers No, so an unexpected question would show twice: in the count and in a window that
    // stays open.
    dlg->m_questionHook = [&](const std::string&) {
        ++questions;
        return false;
    };
    QTest::mouseClick(Button(IDC_EXIT), Qt::LeftButton);
    EXPECT_EQ(questions, 0);
    EXPECT_FALSE(dlg->isVisible());
}

// Long names stay readable in tooltips while the window keeps its size; the
// exit question is the real box, No unless the operator clicks 是.
TEST_F(WindowUpgradeTest, Screenshot_LongNamesAndTheExitQuestion) {
    const std::string jobName = "zk7a-main-firmware-upgrade.ini";
    const std::string imageName = "ABCDEFGHIJKLMNO.BIN";  // 19 bytes, the longest allowed
    sim::Options paced;
    paced.baud = 115200;
    Open(std::move(paced), jobName, imageName);
    // Taken before the long names are shown, to prove later that they did not stretch the window.
    const QSize size = dlg->size();
    Button(IDC_UPGRADE)->click();
    ASSERT_TRUE(WaitForBlocks(1, 8)) << dlg->m_statusText;

    for (const auto& [id, name] :
         {std::pair{IDC_PROGRAM_FILE, imageName}, {IDC_JOB_FILE, jobName}}) {
        EXPECT_EQ(EditText(*dlg, id), QString::fromStdString(name));
        EXPECT_EQ(dlg->Control(id)->toolTip(), QString::fromStdString(name));
    }
    // Rows 0 and 1 are the job and the image, the first two lines an upgrade logs.
    ASSERT_GT(dlg->m_log->count(), 2);
    EXPECT_EQ(dlg->m_log->item(0)->toolTip(), QString::fromStdString(jobName));
    EXPECT_EQ(dlg->m_log->item(1)->toolTip(), QString::fromStdString(imageName));
    EXPECT_EQ(dlg->size(), size);
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KELVANE_SCREENSHOT_DIR)));
    EXPECT_TRUE(dlg->grab().save(QStringLiteral(KELVANE_SCREENSHOT_DIR "/window-long-names.png")));

    // Copies of what the box showed; the box itself no longer exists when these are compared.
    struct Seen {
        QString title, text, defaultButton, escapeButton;
        QStringList buttons;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QImage shot;
    } seen;
    // The ASSERTs return from this lambda alone, not from the test. What was not reached stays
    // empty in seen and fails the comparisons that follow.
    auto inspect = [&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        for (QAbstractButton* b : box->buttons()) seen.buttons << b->text();
        // The order of a box's buttons depends on the platform's style, so they are sorted; by
        // code point 否 (U+5426) comes before 是 (U+662F).
        seen.buttons.sort();
        ASSERT_NE(box->defaultButton(), nullptr);
        seen.defaultButton = box->defaultButton()->text();
        ASSERT_NE(box->escapeButton(), nullptr);
        seen.escapeButton = box->escapeButton()->text();
        seen.shot = box->grab().toImage();
    };
    {
        // Has to exist before the click, because the click does not return while the box is open.
        ModalCloser closer(inspect);  // closes it without a click: that is No
        QTest::mouseClick(Button(IDC_EXIT), Qt::LeftButton);
        EXPECT_EQ(closer.Seen(), 1);
    }
    EXPECT_EQ(seen.title, QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
    EXPECT_EQ(seen.text, QString::fromUtf8(window_text::EXIT_QUESTION));
    EXPECT_EQ(seen.icon, QMessageBox::Warning);
    EXPECT_EQ(seen.buttons, QStringList({QStringLiteral("否"), QStringLiteral("是")}));
    // Both Enter and Esc thus mean No, and leaving takes a deliberate choice.
    EXPECT_EQ(seen.defaultButton, QStringLiteral("否"));
    EXPECT_EQ(seen.escapeButton, QStringLiteral("否"));
    ASSERT_FALSE(seen.shot.isNull());
    EXPECT_TRUE(seen.shot.save(QStringLiteral(KELVANE_SCREENSHOT_DIR "/exit-question.png")));
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_TRUE(state->g_busy);

    {
        // ModalCloser calls done(Accepted) after this as well, just as it did for the box above.
        // The one difference is the click on Yes, so the dialog must go by the button clicked and
        // not by the box's result code.
        ModalCloser closer([](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            box->button(QMessageBox::Yes)->click();
        });
        QTest::keyClick(dlg.get(), Qt::Key_Escape);
        EXPECT_EQ(closer.Seen(), 1);
    }
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_FALSE(state->g_busy);
    EXPECT_EQ(dlg->m_statusText, facts::text::ABORTED);
}

// Each upgrade's image field names its own image: nothing of a longer name
// shown before is left behind a shorter one.
TEST_F(WindowUpgradeTest, ShorterImageNameAfterALongerOne_ShowsExactlyTheNewName) {
    // Two upgrades in one dialog, first with the longest name and then with a short one, so
    // leftovers of the first would show in the field or its tooltip.
    Open({}, JOB_NAME, "ABCDEFGHIJKLMNO.BIN");
    const auto complete = [&] { return dlg->m_statusText == facts::text::COMPLETE && !comm->PortOpen(); };
    Button(IDC_UPGRADE)->click();
    ASSERT_TRUE(QTest::qWaitFor(complete, GUARD_MS)) << dlg->m_statusText;
    ASSERT_EQ(EditText(*dlg, IDC_PROGRAM_FILE), QStringLiteral("ABCDEFGHIJKLMNO.BIN"));

    // Overwrites the same job file, so the folder still holds one job. Pages 0 to 3 are half of
    // the first run's range.
    dir.Write(JOB_NAME, "file=A.BIN\r\nfrom=0\r\nto=3\r\nport=0\r\n");
    dir.Write("A.BIN", Pattern());
    Button(IDC_UPGRADE)->click();
    // The same condition held at the end of the first run, but the click has already replaced the
    // status text, so the old completion cannot satisfy this wait.
    ASSERT_TRUE(QTest::qWaitFor(complete, GUARD_MS)) << dlg->m_statusText;
    EXPECT_EQ(EditText(*dlg, IDC_PROGRAM_FILE).toStdString(), "A.BIN");
    EXPECT_EQ(dlg->Control(IDC_PROGRAM_FILE)->toolTip().toStdString(), "A.BIN");
    EXPECT_TRUE(boxes.empty());
    // The count includes the first upgrade, and the second one is at index 1 of the results.
    ASSERT_TRUE(printer->WaitForUpgrades(2, std::chrono::milliseconds(GUARD_MS)));
    EXPECT_TRUE(printer->Results()[1].completed) << printer->Results()[1].endReason;
}

TEST_F(WindowUpgradeTest, OpenFolderThenUpgrade_RunsTheJobOfThatFolder) {
    Open({});
    test::TempDir other;
    other.Write("other-job.ini", "file=OTHER.BIN\r\nfrom=0\r\nto=7\r\nport=0\r\n");
    other.Write("OTHER.BIN", Pattern());
    // Stands in for the folder dialog and returns the operator's choice at once.
    dlg->m_folderChooser = [&] { return QString::fromStdString(other.Path()); };
    dlg->OnOpenFolder();
    // Opening a folder changes the current directory of the whole process, and the job's files are
    // then found relative to it.
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(other.Path()));
    EXPECT_EQ(dlg->windowTitle(), QString::fromUtf8(window_text::CAPTION) + QStringLiteral(" - ") +
                                      QString::fromStdString(other.Path()));
    // Shown as soon as the folder is opened, before an upgrade starts.
    EXPECT_EQ(EditText(*dlg, IDC_JOB_FILE), QStringLiteral("other-job.ini"));

    Button(IDC_UPGRADE)->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return dlg->m_statusText == facts::text::COMPLETE && !comm->PortOpen(); }, GUARD_MS))
        << dlg->m_statusText;
    // The first folder still holds its own job.ini; a log that begins with the other job proves
    // that one was not taken.
    EXPECT_EQ(LogLines(*dlg).mid(0, 2), QStringList({"other-job.ini", "OTHER.BIN"}));
    EXPECT_EQ(EditText(*dlg, IDC_PROGRAM_FILE), QStringLiteral("OTHER.BIN"));
    EXPECT_TRUE(boxes.empty());
    ASSERT_TRUE(printer->WaitForUpgrades(1, std::chrono::milliseconds(GUARD_MS)));
    ASSERT_EQ(printer->Results().size(), 1u);
    EXPECT_TRUE(printer->Results()[0].completed) << printer->Results()[0].endReason;
}

// A failure leaves its cause in the log, naming the device, once the box
// that told it is gone.
TEST_F(WindowUpgradeTest, Failures_LeaveTheDeviceAndTheCauseInTheLog) {
    {
        SCOPED_TRACE("no such device");
        Open({});
        const std::string missing = dir.File("no-such-tty");
        // Put in after Open, so the printer is running but the dialog tries a path in the test's
        // folder that was not created.
        comm->SetDeviceOverride(missing);
        Button(IDC_UPGRADE)->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.empty(); }, GUARD_MS));
        EXPECT_EQ(dlg->m_statusText, "串口无法打开，升级停止。");
        // The filter keeps the rows that mention the device, and the comparison demands exactly
        // one with the full text.
        EXPECT_EQ(LogLines(*dlg).filter(QString::fromUtf8("串口设备")),
                  QStringList({QString::fromStdString("串口设备 " + missing + " 不存在，请检查打印机电缆是否插好。")}));
        Close();
    }
    {
        SCOPED_TRACE("hang-up");
        // Still holds the box of the first part, as Close does not empty it.
        boxes.clear();
        sim::Options o;
        o.hangupAfterBlocks = 20;
        Open(o);
        const std::string device = printer->SlavePath();
        Button(IDC_UPGRADE)->click();
        // Looks for a part of the text, not the whole, since the lost line can be noticed in more
        // than one way.
        ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->m_statusText.find("升级停止") != std::string::npos; },
                                    GUARD_MS))
            << dlg->m_statusText;
        QTest::qWait(100);  // the line's own notice of the hang-up, if it comes second
        // One row, even if both the transfer and the line itself report the same hang-up.
        EXPECT_EQ(LogLines(*dlg).filter(QString::fromStdString("串口 " + device + " 连接中断：")).size(), 1)
            << LogLines(*dlg).join('\n').toStdString();
    }
}

// The running upgrade's files are those of its folder: no other folder
// while it runs.
TEST_F(WindowUpgradeTest, OpenFolderWhileBusy_ShowsTheBusyBoxAndStays) {
    Open({});
    test::TempDir other;
    int asked = 0;
    dlg->m_folderChooser = [&] {
        ++asked;
        return QString::fromStdString(other.Path());
    };
    Button(IDC_UPGRADE)->click();
    ASSERT_TRUE(state->g_busy);
    // Qt delivers a shortcut to the active window, so the key press below would go nowhere without
    // this. Ctrl+O is used here to cover the shortcut as well as the handler.
    dlg->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dlg.get()));
    QTest::keyClick(dlg.get(), Qt::Key_O, Qt::ControlModifier);

    EXPECT_EQ(
        boxes,
        (std::vector<std::pair<BoxKind, std::string>>{{BoxKind::Message, facts::text::BUSY}}));
    // The refusal comes before the chooser, so the operator is not asked for a folder that could
    // not be used.
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(dir.Path()));
    EXPECT_EQ(dlg->windowTitle(), QString::fromUtf8(window_text::CAPTION));
    EXPECT_TRUE(state->g_busy);
}


// English for the length of a test; Chinese again after it.
struct ScopedEnglish {
    // Make it before Open, so the dialog is built with English texts. The language is set first
    // and Qt's own translations are installed after it, in both directions. As a local of the test
    // body it ends before TearDown, so the dialog is destroyed with Chinese already back.
    ScopedEnglish() {
        EXPECT_TRUE(UseLanguage(Language::English));
        InstallQtTranslations();
    }
    ~ScopedEnglish() {
        UseLanguage(Language::Chinese);
        InstallQtTranslations();
    }
};

// Every text of a window fits its control: none is cut at an edge.
void ExpectNothingCut(const QWidget& window) {
    // Compares widths only, taking each text as a single line. A button 80 wide may hold 74 of
    // text. Labels showing a picture and widgets of other kinds leave the text empty and are
    // passed over.
    for (const QWidget* w : window.findChildren<QWidget*>()) {
        QString text;
        int room = w->width();
        if (const auto* b = qobject_cast<const QPushButton*>(w)) {
            text = b->text();
            room -= 6;  // the frame and its margin
        } else if (const auto* l = qobject_cast<const QLabel*>(w); l && l->pixmap().isNull()) {
            text = l->text();
        } else if (const auto* g = qobject_cast<const QGroupBox*>(w)) {
            text = g->title();
            room -= 16;  // the frame's corner before the title
        }
        if (text.isEmpty()) continue;
        EXPECT_LE(w->fontMetrics().horizontalAdvance(text), room) << text.toStdString();
    }
}

// A failed ASSERT here ends this function only, and the test goes on to its next stage.
void Save(const QImage& shot, const char* name) {
    ASSERT_FALSE(shot.isNull());
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KELVANE_SCREENSHOT_DIR)));
    EXPECT_TRUE(shot.save(QStringLiteral(KELVANE_SCREENSHOT_DIR "/") + QString::fromUtf8(name)));
}

TEST_F(WindowUpgradeTest, English_EveryStageShowsItsTextsUncut) {
    const ScopedEnglish english;
    sim::Options paced;
    paced.baud = 115200;
    Open(std::move(paced));
    const std::pair<int, const char*> buttons[] = {
        {IDC_UPGRADE, "Upgrade"}, {IDC_ABORT, "Abort"}, {IDC_ABOUT, "About"}, {IDC_EXIT, "Exit"}};
    for (const auto& [id, label] : buttons) EXPECT_EQ(Button(id)->text(), QString::fromUtf8(label));
    QStringList titles;
    for (const QGroupBox* g : dlg->findChildren<QGroupBox*>()) titles << g->title();
    // findChildren gives no order to rely on for the layout, so the titles are compared sorted.
    titles.sort();
    EXPECT_EQ(titles, QStringList({"Image file", "Job file", "Log", "Status"}));
    EXPECT_EQ(EditText(*dlg, IDC_STATUS), QStringLiteral("Press Upgrade."));
    ExpectNothingCut(*dlg);
    Save(dlg->grab().toImage(), "en-start.png");

    Button(IDC_UPGRADE)->click();
    // The event loop has not run since the click, so this early stage is caught for certain, for
    // the text and the picture alike.
    EXPECT_EQ(EditText(*dlg, IDC_STATUS), QStringLiteral("File opened, waiting for the printer..."));
    Save(dlg->grab().toImage(), "en-waking.png");

    ASSERT_TRUE(WaitForBlocks(1, 24)) << dlg->m_statusText;
    EXPECT_EQ(EditText(*dlg, IDC_STATUS), QStringLiteral("Connected at 115200, sending..."));
    Save(dlg->grab().toImage(), "en-sending.png");

    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return EditText(*dlg, IDC_STATUS) == QStringLiteral("Upgrade complete."); }, GUARD_MS))
        << dlg->m_statusText;
    const QString device = QString::fromStdString("Port: " + printer->SlavePath() + " (given with --device)");
    // Apart from the device line, these rows are the same as in the Chinese run.
    EXPECT_EQ(LogLines(*dlg), QStringList({"job.ini", "IMG.BIN", "COMini 9600opened", device, "printer opened",
                                           "COMini 115200opened", device, "115200 connected"}));
    EXPECT_TRUE(boxes.empty());
    Save(dlg->grab().toImage(), "en-done.png");

    // A real box, with Qt's own button in English.
    dlg->m_boxHook = nullptr;
    QString boxText;
    QStringList boxButtons;
    QImage boxShot;
    {
        ModalCloser closer([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            boxText = box->text();
            for (QAbstractButton* b : box->buttons()) boxButtons << b->text();
            boxShot = box->grab().toImage();
        });
        // Blocks until the closer has dealt with the box, so the copies are filled in when it
        // returns.
        dlg->ErrorBox(text::WRITE_FAILED);
        EXPECT_EQ(closer.Seen(), 1);
    }
    EXPECT_EQ(boxText, QStringLiteral("Port write failed. Upgrade stopped."));
    EXPECT_EQ(boxButtons, QStringList({"OK"}));
    Save(boxShot, "en-error.png");

    CAboutDlg about(dlg.get());
    // Shown with show() and not exec(), so the test keeps control and needs no closer.
    about.show();
    // Waits until the window system has the window on screen, so that the layout is settled before
    // widths are measured and the picture is taken.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
    QStringList aboutTexts;
    for (const QLabel* l : about.findChildren<QLabel*>())
        if (l->pixmap().isNull()) aboutTexts << l->text();
    aboutTexts.sort();
    EXPECT_EQ(aboutTexts, QStringList({"Built on Qt 6 and Linux serial ports", "Copyright (C) 2026 Kelvane",
                                       "Kelvane version 2.001",
                                       "ZK7A printer firmware upgrade tool"}));
    EXPECT_EQ(about.windowTitle(), QStringLiteral("About Kelvane"));
    ExpectNothingCut(about);
    Save(about.grab().toImage(), "en-about.png");
}

}  // namespace
}  // namespace kelvane
