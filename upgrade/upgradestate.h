#pragma once
// The upgrade state: the one record of an upgrade, shared by the window
// thread and the two worker threads (wake-up sender and block sender).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "job/jobcheck.h"
#include "job/jobfile.h"
#include "job/lockedfile.h"
#include "serial/autoresetevent.h"
#include "surface/endreason.h"
#include "surface/result.h"
#include "upgrade/openjob.h"
#include "upgrade/sendplan.h"

namespace kelvane {

class CMSComm;
class DisplaySurface;
enum class UpgradeOutcome;

// What the reply handler waits for (g_phase).
inline constexpr std::int32_t PHASE_IDLE = 0;              // nothing; replies ignored
inline constexpr std::int32_t PHASE_WAKE = 1;              // answer to the wake-up frame
inline constexpr std::int32_t PHASE_CONNECT = 2;           // ready byte at 115200 baud
inline constexpr std::int32_t PHASE_BANK_SENT = 3;         // programming of a bank started
inline constexpr std::int32_t PHASE_BANK_PROGRAMMING = 4;  // that bank programmed
inline constexpr std::int32_t PHASE_LAST_SENT = 5;         // programming of the last bank started
inline constexpr std::int32_t PHASE_LAST_PROGRAMMING = 6;  // the last bank programmed

// The printer's one-byte answers.
inline constexpr std::uint8_t REPLY_READY = 0x05;        // there and ready / bank programmed
inline constexpr std::uint8_t REPLY_PROGRAMMING = 0x03;  // bank received, programming
inline constexpr std::uint8_t REPLY_FLASH_BAD = 0x07;    // the flash reported a fault

struct UpgradeState {
    // Job values.
    std::int32_t g_portIndex = 0;  // serial port number is g_portIndex + 1
    std::int32_t g_fromPage = 0;
    std::int32_t g_toPage = 0;
    std::int32_t g_highPage = 0;
    std::int32_t g_lowPage = 0;
    // What the upgrade sends, worked out from the range by the Upgrade
    // command: the reply handler writes its range frame, the block sender
    // walks its banks.
    SendPlan m_plan;
    char g_programName[PROGRAM_NAME_SIZE] = {};
    char g_jobText[JOB_TEXT_SIZE] = {};
    std::int32_t g_jobTextLength = 0;

    LockedFile g_jobFile;
    LockedFile g_programFile;
    // Set: Upgrade reads the job handed over, not the working directory's.
    std::optional<HandedJob> m_handedJob;
    // Set: asked once the job's two files are open and checked, before
    // anything is changed or sent; a refusal ends the Upgrade there.
    std::function<Result<Done, JobRefusal>(const LockedFile& jobFile, const LockedFile& image)> m_checkJobFiles;

    // Flags and phase: written by one thread, polled by another.
    std::atomic<bool> g_busy{false};
    std::atomic<bool> g_wakeRunning{false};
    std::atomic<std::int32_t> g_sending{0};
    std::atomic<std::int32_t> g_phase{PHASE_IDLE};
    std::atomic<std::int32_t> g_sendWait{0};

    // Transfer counters, owned by the block sender; the reply handler reads
    // the first two when a bank is acknowledged, and zeroes the atomic ones
    // when the printer is ready (a sender of an aborted upgrade may still be
    // on its way out then).
    std::atomic<std::int32_t> g_pagesDone{0};
    std::atomic<std::int32_t> g_blockInBank{0};
    std::int32_t g_bankBase = 0;
    std::atomic<std::int32_t> g_fileOffset{0};
    std::atomic<std::uint32_t> g_sum{0};
    std::uint8_t g_blockBuffer[BLOCK_SIZE] = {};
    // The page being sent, read from the image in one go at its first block,
    // and how many of its bytes the image had. The block sender's own.
    std::uint8_t m_pageBuffer[PAGE_SIZE] = {};
    std::int32_t m_pageBytes = 0;
    // The block sender's frame; the other writers build theirs in buffers of
    // their own, so no two frames ever interleave.
    std::vector<std::uint8_t> g_txBuffer;

    // g_sendDone: a block has left the port. g_bankAck: the printer has
    // programmed a bank, or Abort.
    AutoResetEvent g_sendDone;
    AutoResetEvent g_bankAck;

    // Window objects, set by the Upgrade command. The progress bars are the
    // surface's.
    CMSComm* g_comm = nullptr;
    DisplaySurface* g_surface = nullptr;
    // Told on the window thread after the surface hears how an upgrade ended.
    std::function<void(UpgradeOutcome)> m_onEnd;

    // The status of the printer's last fault byte (0x07 or one we do not
    // know) since it last moved on (0x03 taken, a bank acknowledged), or
    // nullptr. An upgrade that ends while one stands has failed with it.
    // Window thread only.
    const char* m_printerFault = nullptr;
    // Why the last upgrade ended as it did, and why an Abort now would stop
    // one (the console's --timeout aborts as no answer). Window thread only.
    EndReason m_endReason = EndReason::None;
    EndReason m_abortReason = EndReason::Interrupted;

    // Timings of the product. Tests may shorten them; the product never does.
    std::chrono::milliseconds m_wakeInterval{2000};     // between wake-up frames
    std::chrono::milliseconds m_completionPause{1000};  // full bar shown after the last bank
    // When the Upgrade was asked for, if before the command runs (the console
    // asks as its process starts): the first wake-up frame comes
    // m_wakeInterval after it. Taken by the next Upgrade. Window thread only.
    std::optional<std::chrono::steady_clock::time_point> m_askedAt;
    // When the wake-up sender sends its first frame: set by the Upgrade
    // command before it starts the sender. Under m_wakeMutex.
    std::chrono::steady_clock::time_point m_firstWakeAt{};

    // Worker bookkeeping. Each sender belongs to the generation it was
    // started in; a new Upgrade (or the end of the process) moves to the next
    // generation, and a sender of an older one writes nothing more and ends.
    std::atomic<std::uint32_t> m_generation{0};
    std::mutex m_writeMutex;  // a sender's checks and its write are one step
    std::mutex m_workerMutex;
    std::condition_variable m_workerCv;
    int m_workers = 0;       // live sender threads, under m_workerMutex
    int m_blockSenders = 0;  // of them block senders, under m_workerMutex
    // Told by the last live sender as it leaves, under m_workerMutex.
    std::function<void()> m_sendersGone;
    std::mutex m_wakeMutex;  // lets a stop cut the wake-up sender's sleep short
    std::condition_variable m_wakeCv;
    std::mutex m_failMutex;
    std::string m_failStatus;  // a worker's failure, for the window thread to show
    std::string m_failCause;   // and its cause, for the log
};

// The two checksum bytes of a bank: bits 0..15 of the 32-bit two's
// complement negation of the bank's byte sum, low byte first.
inline void BankChecksum(std::uint32_t sum, std::uint8_t out[2]) {
    const std::uint32_t negated = 0u - sum;
    out[0] = static_cast<std::uint8_t>(negated & 0xFFu);
    out[1] = static_cast<std::uint8_t>((negated >> 8) & 0xFFu);
}

// The application's single instance; tests construct their own.
UpgradeState& TheUpgradeState();

}  // namespace kelvane
