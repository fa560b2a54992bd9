// The upgrade dialog driving whole upgrades against the simulated printer.

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "app/cupgradedlg.h"
#include "app/resourceids.h"
#include "protocolfacts.h"
#include "serial/cmscomm.h"
#include "sim/simulatedprinter.h"
#include "tempdir.h"
#include "upgrade/upgrade.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;

constexpr const char* JOB_NAME = "job.ini";
constexpr const char* IMAGE_NAME = "IMG.BIN";
// Must agree with the page range in the job file that Open writes: from=0 to to=7 inclusive is 8
// pages.
constexpr int PAGES = 8;
constexpr int BANKS = 2;
// Hang guards only: the simulated printer needs a small part of this.
constexpr int GUARD_MS = 120000;

// Builds an image of exactly PAGES pages. The i * 7 term alone repeats every 256 bytes, so the
// block index is added to shift the values from one block to the next. In block 0, byte 1 is 7 and
// byte 2 is 14; in block 1 the same sum comes out one higher.
std::string Pattern() {
    std::string image(static_cast<std::size_t>(PAGES) * PAGE_SIZE, '\0');
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<char>((i * 7 + i / BLOCK_SIZE) & 0xFF);
    return image;
}

QStringList LogLines(const CUpgradeDlg& dlg) {
    QStringList lines;
    for (int i = 0; i < dlg.m_log->count(); ++i) lines << dlg.m_log->item(i)->text();
    return lines;
}

// The cast is used unchecked, so id has to name a line edit.
QString EditText(const CUpgradeDlg& dlg, int id) {
    return qobject_cast<QLineEdit*>(dlg.Control(id))->text();
}

// Each test calls Open, clicks buttons and then compares what the dialog shows with what the
// printer recorded. Members are destroyed in reverse order, so state and dir outlast the dialog
// and the port object that work with them.
class WindowUpgradeTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::unique_ptr<test::ScopedCwd> cwd;
    UpgradeState state;
    std::unique_ptr<sim::SimulatedPrinter> printer;
    std::unique_ptr<CMSComm> comm;
    std::unique_ptr<CUpgradeDlg> dlg;
    std::vector<std::pair<BoxKind, std::string>> boxes;

    // Returns void because ASSERT_TRUE needs it. The job and image are written before the working
    // directory changes to theirs, since the job names the image without a path.
    void Open(sim::Options options) {
        dir.Write(JOB_NAME, "file=IMG.BIN\r\nfrom=0\r\nto=7\r\nport=0\r\n");
        dir.Write(IMAGE_NAME, Pattern());
        cwd = std::make_unique<test::ScopedCwd>(dir.Path());
        // Both intervals are shortened to 50 ms before anything is connected, which keeps whole
        // upgrades quick.
        state.m_wakeInterval = 50ms;
        state.m_completionPause = 50ms;
        printer = std::make_unique<sim::SimulatedPrinter>(std::move(options));
        std::string error;
        ASSERT_TRUE(printer->Start(&error)) << error;
        comm = std::make_unique<CMSComm>();
        // The slave path is known only once the printer has started, and it must be set before a
        // click opens the port.
        comm->SetDeviceOverride(printer->SlavePath());
        ConnectUpgrade(state, *comm);
        dlg = std::make_unique<CUpgradeDlg>(state, *comm);
        dlg->m_boxHook = [this](BoxKind kind, const std::string& text) {
            boxes.emplace_back(kind, text);
        };
        dlg->show();
    }

    QPushButton* Button(int id) const { return qobject_cast<QPushButton*>(dlg->Control(id)); }

    // Waits, handling events, until blocks of the given bank are on their way.
    bool WaitForBlocks(int bank, int blocks) {
        // The maximum is checked as well as the value, so a bar not yet scaled to a bank's blocks
        // does not count. The value is compared with >= because polling can miss an exact block
        // number.
        return QTest::qWaitFor(
            [&] {
                return dlg->m_bank == bank && dlg->m_blockProgress->maximum() == BLOCKS_PER_BANK &&
                       dlg->m_blockProgress->value() >= blocks;
            },
            GUARD_MS);
    }

    // Senders are ended while the dialog they are given still exists; then the dialog goes before
    // the port object, and the printer stops last. The null checks cover an Open that failed early
    // and a test that already reset the dialog.
    void TearDown() override {
        if (dlg) {
            EXPECT_TRUE(EndSenders(state, *dlg, 10s));
        }
        dlg.reset();
        comm.reset();
        if (printer) printer->Stop();
        cwd.reset();
    }
};

TEST_F(WindowUpgradeTest, UpgradeClick_RunsToCompleteWithFieldsLogAndBars) {
    Open({});
    // Both bars are back at 0 when the upgrade is over, so their progress has to be recorded as it
    // happens.
    QList<int> bankValues;
    int blockHighest = 0;
    QObject::connect(dlg->m_bankProgress, &QProgressBar::valueChanged,
                     [&](int v) { bankValues << v; });
    QObject::connect(dlg->m_blockProgress, &QProgressBar::valueChanged,
                     [&](int v) { blockHighest = std::max(blockHighest, v); });

    QTest::mouseClick(Button(IDC_UPGRADE), Qt::LeftButton);
    // The complete text alone is not enough: the port must also be closed before the final state
    // is checked.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return dlg->m_statusText == facts::text::COMPLETE && !comm->PortOpen(); }, GUARD_MS))
        << dlg->m_statusText;

    EXPECT_EQ(EditText(*dlg, IDC_STATUS), QString::fromUtf8(facts::text::COMPLETE));
    EXPECT_EQ(EditText(*dlg, IDC_BANK), QStringLiteral("0"));
    EXPECT_EQ(EditText(*dlg, IDC_PROGRAM_FILE), QString::fromUtf8(IMAGE_NAME));
    EXPECT_EQ(EditText(*dlg, IDC_JOB_FILE), QString::fromUtf8(JOB_NAME));
    EXPECT_EQ(dlg->m_bank, 0);
    const QString device = QString::fromUtf8("串口：") + QString::fromStdString(printer->SlavePath()) +
                           QString::fromUtf8("（由 --device 指定）");
    // The device line appears twice because the port is opened twice, first at 9600 and then at
    // 115200.
    EXPECT_EQ(LogLines(*dlg),
              QStringList({JOB_NAME, IMAGE_NAME, "COMini 9600opened", device, "printer opened",
                           "COMini 115200opened", device, "115200 connected"}));
    EXPECT_EQ(dlg->m_bankProgress->maximum(), BANKS);
    EXPECT_EQ(dlg->m_bankProgress->value(), 0);
    // One step for each of the two banks, then the reset to 0.
    EXPECT_EQ(bankValues, QList<int>({1, 2, 0}));
    EXPECT_EQ(dlg->m_blockProgress->maximum(), BLOCKS_PER_BANK);
    EXPECT_EQ(dlg->m_blockProgress->value(), 0);
    EXPECT_EQ(blockHighest, BLOCKS_PER_BANK);
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(state.g_busy);

    // The printer keeps its own record of the upgrade, so wait for that entry before reading the
    // results.
    ASSERT_TRUE(printer->WaitForUpgrades(1, std::chrono::milliseconds(GUARD_MS)));
    const auto results = printer->Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_TRUE(results[0].completed) << results[0].endReason;
    EXPECT_EQ(results[0].banks, BANKS);
    EXPECT_EQ(results[0].blocks, PAGES * BLOCKS_PER_PAGE);
}

TEST_F(WindowUpgradeTest, SecondUpgradeWhileBusy_LogsTheJobAndShowsTheBusyBox) {
    Open({});
    QString lastLogAtBox;
    // Replaces the hook from Open to capture the newest log row at the moment the box is raised,
    // which shows that the job name is logged before the refusal.
    dlg->m_boxHook = [&](BoxKind kind, const std::string& text) {
        boxes.emplace_back(kind, text);
        lastLogAtBox = dlg->m_log->item(dlg->m_log->count() - 1)->text();
    };
    // click() runs its handlers before returning, so the busy flag can be checked at once, with no
    // event wait between the two clicks.
    Button(IDC_UPGRADE)->click();
    ASSERT_TRUE(state.g_busy);
    ASSERT_TRUE(boxes.empty());
    Button(IDC_UPGRADE)->click();

    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], std::make_pair(BoxKind::Message, std::string(facts::text::BUSY)));
    EXPECT_EQ(lastLogAtBox, QString::fromUtf8(JOB_NAME));
    EXPECT_EQ(LogLines(*dlg).count(QString::fromUtf8(JOB_NAME)), 2);
    EXPECT_TRUE(state.g_busy);  // the first upgrade goes on
    EXPECT_EQ(EditText(*dlg, IDC_STATUS), QString::fromUtf8(facts::text::FILE_OPENED));
}

TEST_F(WindowUpgradeTest, ExitWhileBlocksAreSent_ClosesAndEndsTheSenders) {
    sim::Options slow;
    slow.baud = 57600;  // a block takes long enough to be caught in flight
    Open(std::move(slow));
    Button(IDC_UPGRADE)->click();
    ASSERT_TRUE(WaitForBlocks(1, 2)) << dlg->m_statusText;
    // Without a live sender here, the later check for zero would prove nothing.
    ASSERT_GT(LiveSenders(state), 0);

    QTest::mouseClick(Button(IDC_EXIT), Qt::LeftButton);
    EXPECT_FALSE(dlg->isVisible());
    EXPECT_EQ(dlg->result(), QDialog::Rejected);
    EXPECT_TRUE(EndSenders(state, *dlg, 10s));
    EXPECT_EQ(LiveSenders(state), 0);
    // Stopping the printer before reading its results means the interrupted upgrade has been
    // recorded, as one entry that is not completed.
    dlg.reset();
    comm.reset();
    printer->Stop();
    const auto results = printer->Results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].completed);
}

TEST_F(WindowUpgradeTest, Screenshot_MidUpgradeShowsTheWholeWindow) {
    sim::Options paced;
    paced.baud = 115200;
    Open(std::move(paced));
    Button(IDC_UPGRADE)->click();
    ASSERT_TRUE(WaitForBlocks(1, 24)) << dlg->m_statusText;

    const QImage shot = dlg->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    // grab() renders in device pixels: at a ratio of 2, a 300 by 200 dialog gives a 600 by 400
    // image.
    EXPECT_EQ(shot.size(), dlg->size() * dlg->devicePixelRatio());
    // The picture beside the buttons is drawn, not left blank.
    const QLabel* icon = nullptr;
    for (QWidget* w : dlg->Controls())
        if (auto* l = qobject_cast<QLabel*>(w); l && !l->pixmap().isNull()) icon = l;
    ASSERT_NE(icon, nullptr);
    // Label geometry is in logical pixels, so it is scaled the same way before cropping: at a
    // ratio of 2, a label at (10, 20) starts at pixel (20, 40).
    const QImage drawn = shot.copy(QRect(icon->geometry().topLeft() * dlg->devicePixelRatio(),
                                         icon->geometry().size() * dlg->devicePixelRatio()));
    // An undrawn area would be a single flat colour, so counting distinct colours shows that a
    // picture is there.
    QSet<QRgb> colours;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) colours.insert(drawn.pixel(x, y));
    EXPECT_GT(colours.size(), 4);
    // save() does not create directories; mkpath also succeeds when the directory already exists.
    ASSERT_TRUE(QDir().mkpath(QStringLiteral(KELVANE_SCREENSHOT_DIR)));
    EXPECT_TRUE(shot.save(QStringLiteral(KELVANE_SCREENSHOT_DIR "/window.png")));
}

}  // namespace
}  // namespace kelvane
