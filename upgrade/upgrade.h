#pragma once
// The upgrade: the Upgrade and Abort commands, the two sender threads and
// the printer reply handler. Commands and the reply handler run on the
// window thread; the senders run on threads of their own. A front end holds
// an Upgrade (at the end of this file); the free functions are its inside.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "serial/cmscomm.h"
#include "serial/portdevice.h"  // SerialPortFacts, of DeviceFacts
#include "surface/displaysurface.h"
#include "surface/endreason.h"
#include "surface/translate.h"
#include "upgrade/sendplan.h"
#include "upgrade/upgradestate.h"

namespace kelvane {

class CMSComm;
class DisplaySurface;

// Statuses and messages the operator sees; the surfaces translate them.
namespace text {
inline constexpr const char* CLICK_UPGRADE = QT_TRANSLATE_NOOP("kelvane", "点击升级按钮。");
inline constexpr const char* BUSY = QT_TRANSLATE_NOOP("kelvane", "程序下载中，请稍后或按停止按钮中止！");
inline constexpr const char* JOB_MISSING = QT_TRANSLATE_NOOP("kelvane", "ini文件不存在或使用中!");
inline constexpr const char* IMAGE_MISSING = QT_TRANSLATE_NOOP("kelvane", "文件不存在或使用中!");
inline constexpr const char* FILE_OPENED = QT_TRANSLATE_NOOP("kelvane", "文件已打开，等待打印机响应...");
inline constexpr const char* PRINTER_FOUND = QT_TRANSLATE_NOOP("kelvane", "检测到打印机，调整连接速率...");
inline constexpr const char* CONNECTED = QT_TRANSLATE_NOOP("kelvane", "115200bps连接成功，程序下载中...");
inline constexpr const char* PROGRAMMING = QT_TRANSLATE_NOOP("kelvane", "编程中...");
inline constexpr const char* PROGRAMMING_FLASH_BAD = QT_TRANSLATE_NOOP("kelvane", "编程中,闪存坏，从试。");
inline constexpr const char* PROGRAMMING_UNKNOWN = QT_TRANSLATE_NOOP("kelvane", "编程中,未知打印机状态！");
inline constexpr const char* DOWNLOADING = QT_TRANSLATE_NOOP("kelvane", "程序下载中...");
inline constexpr const char* PROGRAMMED_FLASH_BAD = QT_TRANSLATE_NOOP("kelvane", "编程完毕，闪存坏，从试！");
inline constexpr const char* PROGRAMMED_UNKNOWN = QT_TRANSLATE_NOOP("kelvane", "编程完毕,未知打印机状态！");
inline constexpr const char* COMPLETE = QT_TRANSLATE_NOOP("kelvane", "升级完毕!");
inline constexpr const char* ABORTED = QT_TRANSLATE_NOOP("kelvane", "升级被中止。");
// Failures the tool reports that end an upgrade.
inline constexpr const char* READ_FAILED = QT_TRANSLATE_NOOP("kelvane", "读取程序文件出错，升级停止。");
inline constexpr const char* WRITE_FAILED = QT_TRANSLATE_NOOP("kelvane", "串口写入失败，升级停止。");
inline constexpr const char* LINE_FAILED = QT_TRANSLATE_NOOP("kelvane", "串口连接中断，升级停止。");
inline constexpr const char* REOPEN_FAILED = QT_TRANSLATE_NOOP("kelvane", "串口无法重新打开，升级停止。");
inline constexpr const char* OPEN_FAILED = QT_TRANSLATE_NOOP("kelvane", "串口无法打开，升级停止。");
// The log line of a failure: what went wrong and on which device.
inline constexpr const char* PRINTER_FAULT_CAUSE = QT_TRANSLATE_NOOP("kelvane", "打印机（%1）：%2");
inline constexpr const char* WRITE_FAILED_CAUSE = QT_TRANSLATE_NOOP("kelvane", "串口 %1 写入失败。");
inline constexpr const char* READ_FAILED_CAUSE = QT_TRANSLATE_NOOP("kelvane", "读取程序文件 %1 出错：%2");
inline constexpr const char* JOB_READ_FAILED = QT_TRANSLATE_NOOP("kelvane", "读取ini文件出错：%1: %2");
}  // namespace text

// Routes the port's events to the reply handler for `state`. Call once per
// port, before the first Upgrade.
void ConnectUpgrade(UpgradeState& state, CMSComm& comm);

// Upgrade: returns at once; the port's events drive the rest, to
// DisplaySurface::UpgradeEnded (no end is told when an upgrade is already
// under way and this one is refused as busy).
void OnUpgrade(UpgradeState& state, CMSComm& comm, DisplaySurface& surface);
// Abort: ends the upgrade at once, as aborted; as failed, with the fault
// kept in sight, when the printer's last answer was a fault it has not got
// past (a printer that stopped after a flash fault has not been aborted).
void OnAbort(UpgradeState& state, DisplaySurface& surface);
// The received-text hook: one receive event's zero-terminated text.
void OnPrinterReply(UpgradeState& state, const char* text);

// Sender threads; started by OnUpgrade and OnPrinterReply with the
// generation they belong to.
void WakeUpProc(UpgradeState& state, std::uint32_t generation);
void SendBlocksProc(UpgradeState& state, std::uint32_t generation);

// Makes every sender end: moves to a new generation and releases their
// waits. Returns without waiting for them.
void StopSenders(UpgradeState& state);
// How long the end of the process waits for sender threads to notice.
inline constexpr std::chrono::seconds SENDER_GRACE{3};
// Waits until no sender thread is alive; false if the time ran out.
bool WaitForSenders(UpgradeState& state, std::chrono::milliseconds timeout);
int LiveSenders(UpgradeState& state);
// Stops every sender, lets go of their progress calls and waits for them.
// False if one was still alive at `timeout`: it may yet touch the surface,
// the port and the state.
bool EndSenders(UpgradeState& state, DisplaySurface& surface, std::chrono::milliseconds timeout);
// The end of a front end, once its event loop is done: EndSenders with
// SENDER_GRACE. If a sender is still alive the process ends here with
// `status`, destroying nothing it may touch; else the state lets go of the
// surface and the port.
void EndSendersOrExit(UpgradeState& state, DisplaySurface& surface, int status);

namespace test {
struct UpgradeView;
}

// What a front end gives its upgrade.
struct UpgradeOptions {
    std::string device;                  // wins over the job's port number (--device)
    std::optional<HandedJob> handedJob;  // read instead of the working directory's job
    // Asked once the job's two files are open and checked; a refusal ends
    // the Upgrade there.
    std::function<Result<Done, JobRefusal>(const LockedFile& jobFile, const LockedFile& image)>
        checkJobFiles;
    // Every write to the line and every read from it; `traceTiming` says
    // whether it must see a worker's write as it is made (see CMSComm).
    std::function<void(const LineTraceEvent&)> trace;
    CMSComm::TraceTiming traceTiming = CMSComm::TraceTiming::Live;
};

// The upgrade as a front end holds it: one on the window thread, drawing on
// `surface` (which outlives it) over a port of its own, driving the one
// UpgradeState of the process; one at a time. Start and Abort are the
// operator's commands; the end is told once, after every sender of the
// upgrade has gone. Once it has finished, its surface takes no more calls
// from other threads.
class Upgrade {
public:
    explicit Upgrade(DisplaySurface& surface, UpgradeOptions options = {});
    // Ends the senders as Finish does, unless Finish has run.
    ~Upgrade();
    Upgrade(const Upgrade&) = delete;
    Upgrade& operator=(const Upgrade&) = delete;

    void Start();
    // The same, asked for at `askedAt` (the console: as its process
    // started): the first wake-up frame comes the wake-up interval after it,
    // however long the start took.
    void Start(std::chrono::steady_clock::time_point askedAt);
    // `why` is the reason an upgrade it stops ends with.
    void Abort(EndReason why = EndReason::Interrupted);
    // An upgrade is under way: a Start now is refused as busy.
    bool Busy() const;
    // What the upgrade started last sends; empty before the first.
    const SendPlan& Plan() const { return m_state.m_plan; }
    // The name of the job file a Start now would read.
    std::string JobFileName() const;
    // The job's pages as it gives them, of the upgrade started last; they
    // mean something once its image has been opened.
    std::int32_t FromPage() const { return m_state.g_fromPage; }
    std::int32_t ToPage() const { return m_state.g_toPage; }
    // The SHA-256 (lower-case hex) of the whole image the upgrade started
    // last opened, read once its two files were open and locked; empty
    // before that, and when it could not be read.
    const std::string& ImageSha256() const { return m_imageSha256; }
    // The device the port opened last (empty before one), and what the
    // system knows of it, when it lists it among its serial ports.
    std::string Device() const;
    std::optional<SerialPortFacts> DeviceFacts() const;
    // The image the upgrade started last reads, as its job names it; empty
    // before a job was opened.
    std::string ImageName() const { return m_state.g_programName; }

    // Told on the window thread how an upgrade ended, once every sender of
    // it has ended (not for a Start refused as busy). Ends told by the same
    // event are told once, as the last of them.
    void OnEnded(std::function<void(UpgradeOutcome)> told);
    // Why the upgrade last told ended as it did (EndReason::None before any
    // end, and for a completed one).
    EndReason Reason() const;
    // Told on the window thread when the printer's bytes arrive or a block
    // has left the port: what the --timeout counts as progress.
    void OnProgress(std::function<void()> told);

    // The end of a front end, once its event loop is done: every sender
    // stopped and waited for, SENDER_GRACE at most. If one is still alive the
    // process ends here with `status`, destroying nothing it may touch.
    void Finish(int status);

private:
    friend struct test::UpgradeView;
    void TellEnd();

    UpgradeState& m_state;
    DisplaySurface& m_surface;
    std::unique_ptr<CMSComm> m_comm;
    std::function<void(UpgradeOutcome)> m_onEnded;
    std::function<void()> m_onProgress;
    std::optional<UpgradeOutcome> m_ended;  // told by the upgrade, not yet by us
    std::string m_imageSha256;
    bool m_finished = false;
};

}  // namespace kelvane
