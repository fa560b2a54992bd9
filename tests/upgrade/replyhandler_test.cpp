// The reply handler fed directly, with the port closed: what each byte does
// in each phase.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "protocolfacts.h"
#include "recordingsurface.h"
#include "serial/cmscomm.h"
#include "serial/commevent.h"
#include "upgrade/upgrade.h"

namespace kelvane {
namespace {

using namespace std::chrono_literals;

class ReplyHandler : public ::testing::Test {
protected:
    void SetUp() override {
        s.g_comm = &comm;
        s.g_surface = &surface;
        s.m_completionPause = 0ms;
        s.g_highPage = 7;
        s.g_lowPage = 0;
    }
    void Reply(const std::string& bytes, std::int32_t phase) {
        s.g_phase = phase;
        OnPrinterReply(s, bytes.c_str());
    }
    UpgradeState s;
    test::RecordingSurface surface;
    CMSComm comm;
};

struct FaultCase {
    std::int32_t phase;
    std::string bytes;
    const char* status;
    std::int32_t phaseAfter;
};

TEST_F(ReplyHandler, FaultBytesByPhase_ShowTheirStatus) {
    const FaultCase cases[] = {
        {PHASE_BANK_SENT, "\x07", facts::text::PROGRAMMING_FLASH_BAD, PHASE_BANK_SENT},
        {PHASE_BANK_SENT, "\x42", facts::text::PROGRAMMING_UNKNOWN, PHASE_BANK_SENT},
        {PHASE_BANK_SENT, "\x05", facts::text::PROGRAMMING_UNKNOWN, PHASE_BANK_SENT},
        {PHASE_BANK_PROGRAMMING, "\x07", facts::text::PROGRAMMED_FLASH_BAD, PHASE_BANK_PROGRAMMING},
        {PHASE_BANK_PROGRAMMING, "\x03", facts::text::PROGRAMMED_UNKNOWN, PHASE_BANK_PROGRAMMING},
        {PHASE_LAST_SENT, "\x07", facts::text::PROGRAMMING_FLASH_BAD, PHASE_LAST_SENT},
        {PHASE_LAST_SENT, "\x99", facts::text::PROGRAMMING_UNKNOWN, PHASE_LAST_SENT},
        // In the last phase a fault ends the upgrade.
        {PHASE_LAST_PROGRAMMING, "\x07", facts::text::PROGRAMMING_FLASH_BAD, PHASE_IDLE},
        {PHASE_LAST_PROGRAMMING, "\x01", facts::text::PROGRAMMING_UNKNOWN, PHASE_IDLE},
        {PHASE_BANK_SENT, "\x03", facts::text::PROGRAMMING, PHASE_BANK_PROGRAMMING},
        {PHASE_LAST_SENT, "\x03", facts::text::PROGRAMMING, PHASE_LAST_PROGRAMMING},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "phase " << c.phase << " byte "
                                        << int(static_cast<unsigned char>(c.bytes[0])));
        s.g_sendWait = SEND_WAIT_BLOCK;
        Reply(c.bytes, c.phase);
        EXPECT_EQ(surface.LastStatus(), c.status);
        EXPECT_EQ(s.g_phase, c.phaseAfter);
    }
}

TEST_F(ReplyHandler, IdlePhase_IgnoresEverything) {
    Reply("\x05\x03\x07", PHASE_IDLE);
    EXPECT_TRUE(surface.Calls().empty());
}

TEST_F(ReplyHandler, FaultThenProgrammingInALaterEvent_Continues) {
    Reply("\x07", PHASE_BANK_SENT);
    EXPECT_EQ(surface.LastStatus(), facts::text::PROGRAMMING_FLASH_BAD);
    OnPrinterReply(s, "\x03");
    EXPECT_EQ(s.g_phase, PHASE_BANK_PROGRAMMING);
    s.g_pagesDone = 4;
    OnPrinterReply(s, "\x05");
    EXPECT_EQ(surface.LastStatus(), facts::text::DOWNLOADING);
    EXPECT_EQ(surface.Calls("bank: ").back(), "bank: 0");  // (7 - 4) / 4
    EXPECT_TRUE(s.g_bankAck.WaitFor(0ms));
}

TEST_F(ReplyHandler, ProgrammingAndReadyInOneEvent_CountAsTheAcknowledgement) {
    s.g_pagesDone = 4;
    Reply("\x03\x05", PHASE_BANK_SENT);
    EXPECT_EQ(s.g_phase, PHASE_IDLE);
    EXPECT_TRUE(s.g_bankAck.WaitFor(0ms));
    EXPECT_EQ(surface.Statuses(),
              (std::vector<std::string>{std::string("status: ") + facts::text::PROGRAMMING,
                                        std::string("status: ") + facts::text::DOWNLOADING}));
}

TEST_F(ReplyHandler, ProgrammingAndReadyInOneEventOfTheLastBank_Complete) {
    Reply("\x03\x05", PHASE_LAST_SENT);
    EXPECT_EQ(surface.LastStatus(), facts::text::COMPLETE);
    EXPECT_EQ(s.g_phase, PHASE_IDLE);
}

// A bank is acknowledged once: a surplus 0x05 in the same event neither
// counts the bank again nor touches what the sender does next, while a fault
// byte after it is still shown, as one that came once the bank was programmed.
TEST_F(ReplyHandler, ReadyTwiceForABank_AcknowledgesItOnce) {
    const struct {
        const char* what;
        std::int32_t phase;
        std::string bytes;
        std::vector<std::string> statuses;
    } cases[] = {
        {"05 05 while programmed", PHASE_BANK_PROGRAMMING, "\x05\x05",
         {facts::text::DOWNLOADING}},
        {"03 05 05", PHASE_BANK_SENT, "\x03\x05\x05",
         {facts::text::PROGRAMMING, facts::text::DOWNLOADING}},
        {"05 05 for the last bank", PHASE_LAST_PROGRAMMING, "\x05\x05", {facts::text::COMPLETE}},
        {"03 05 05 for the last bank", PHASE_LAST_SENT, "\x03\x05\x05",
         {facts::text::PROGRAMMING, facts::text::COMPLETE}},
        {"05 07", PHASE_BANK_PROGRAMMING, "\x05\x07",
         {facts::text::DOWNLOADING, facts::text::PROGRAMMED_FLASH_BAD}},
        {"05 05 42", PHASE_BANK_PROGRAMMING, "\x05\x05\x42",
         {facts::text::DOWNLOADING, facts::text::PROGRAMMED_UNKNOWN}},
        {"03 05 07", PHASE_BANK_SENT, "\x03\x05\x07",
         {facts::text::PROGRAMMING, facts::text::DOWNLOADING, facts::text::PROGRAMMED_FLASH_BAD}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::RecordingSurface fresh;
        s.g_surface = &fresh;
        fresh.SetRange(ProgressBar::Bank, 2);
        fresh.SetStep(ProgressBar::Bank, 1);
        s.g_pagesDone = 4;
        Reply(c.bytes, c.phase);
        std::vector<std::string> statuses;
        for (const auto& st : fresh.Statuses()) statuses.push_back(st.substr(8));
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_EQ(fresh.Calls("stepit bank").size(), 1u);
        EXPECT_EQ(s.g_phase, PHASE_IDLE);
        s.g_bankAck.Reset();
    }
}

// The last bank's answer ends the upgrade once: a fault anywhere in it,
// before or after its 0x05, fails it, and nothing after the end is read.
TEST_F(ReplyHandler, LastBankAnswers_EndTheUpgradeOnceWithOneOutcome) {
    const struct {
        const char* what;
        std::string bytes;
        const char* status;
        UpgradeOutcome outcome;
    } cases[] = {
        {"05", "\x05", facts::text::COMPLETE, UpgradeOutcome::Completed},
        {"05 05", "\x05\x05", facts::text::COMPLETE, UpgradeOutcome::Completed},
        {"07 05", "\x07\x05", facts::text::PROGRAMMING_FLASH_BAD, UpgradeOutcome::Failed},
        {"05 07", "\x05\x07", facts::text::PROGRAMMING_FLASH_BAD, UpgradeOutcome::Failed},
        {"05 05 07", "\x05\x05\x07", facts::text::PROGRAMMING_FLASH_BAD, UpgradeOutcome::Failed},
        {"05 42", "\x05\x42", facts::text::PROGRAMMING_UNKNOWN, UpgradeOutcome::Failed},
        {"42 07 05", "\x42\x07\x05", facts::text::PROGRAMMING_UNKNOWN, UpgradeOutcome::Failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::RecordingSurface fresh;
        s.g_surface = &fresh;
        Reply(c.bytes, PHASE_LAST_PROGRAMMING);
        EXPECT_EQ(fresh.Statuses(), std::vector<std::string>{std::string("status: ") + c.status});
        EXPECT_EQ(fresh.Outcomes(), std::vector<UpgradeOutcome>{c.outcome});
        EXPECT_EQ(s.g_phase, PHASE_IDLE);
    }
}

// A printer that answered a fault and then fell silent has failed with that
// fault: an Abort (or a timeout) that ends the wait keeps it. Once the
// printer has got past the fault, an Abort is an abort.
TEST_F(ReplyHandler, AbortAfterAFault_EndsAsThatFault) {
    const struct {
        const char* what;
        std::int32_t phase;
        std::vector<std::string> events;
        const char* status;
        UpgradeOutcome outcome;
    } cases[] = {
        {"07 after a bank", PHASE_BANK_SENT, {"\x07"}, facts::text::PROGRAMMING_FLASH_BAD,
         UpgradeOutcome::Failed},
        {"07 while a bank is programmed", PHASE_BANK_PROGRAMMING, {"\x07"},
         facts::text::PROGRAMMED_FLASH_BAD, UpgradeOutcome::Failed},
        {"unknown byte after the last bank", PHASE_LAST_SENT, {"\x42"}, facts::text::PROGRAMMING_UNKNOWN,
         UpgradeOutcome::Failed},
        {"07 after the bank's 05", PHASE_BANK_PROGRAMMING, {"\x05\x07"},
         facts::text::PROGRAMMED_FLASH_BAD, UpgradeOutcome::Failed},
        {"07, then 03", PHASE_BANK_SENT, {"\x07", "\x03"}, facts::text::ABORTED, UpgradeOutcome::Aborted},
        {"07, then 03 05", PHASE_BANK_SENT, {"\x07", "\x03\x05"}, facts::text::ABORTED,
         UpgradeOutcome::Aborted},
        {"no fault", PHASE_BANK_SENT, {}, facts::text::ABORTED, UpgradeOutcome::Aborted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::RecordingSurface fresh;
        s.g_surface = &fresh;
        s.g_phase = c.phase;
        for (const auto& e : c.events) OnPrinterReply(s, e.c_str());
        OnAbort(s, fresh);
        EXPECT_EQ(fresh.LastStatus(), c.status);
        EXPECT_EQ(fresh.Outcomes(), std::vector<UpgradeOutcome>{c.outcome});
        const auto faults = fresh.Calls("log: 打印机（）：");
        EXPECT_EQ(faults.size(), c.outcome == UpgradeOutcome::Failed ? 1u : 0u);
        if (!faults.empty()) {
            EXPECT_EQ(faults[0], std::string("log: 打印机（）：") + c.status);
        }
        s.g_bankAck.Reset();
    }
}

TEST_F(ReplyHandler, ScanLimits_TwentyInWakeTwoHundredElsewhere) {
    std::string wake(20, '\x01');
    wake += '\x05';  // position 20: not looked at
    Reply(wake, PHASE_WAKE);
    EXPECT_TRUE(surface.Log().empty());
    EXPECT_EQ(s.g_phase, PHASE_WAKE);

    std::string programming(200, '\x42');
    programming += '\x03';  // position 200
    Reply(programming, PHASE_BANK_SENT);
    EXPECT_EQ(s.g_phase, PHASE_BANK_SENT);
    EXPECT_EQ(surface.Calls("status: ").size(), 200u);
}

TEST_F(ReplyHandler, ZeroByte_EndsTheScan) {
    Reply(std::string("\x42\0\x03", 3), PHASE_BANK_SENT);
    EXPECT_EQ(s.g_phase, PHASE_BANK_SENT);
}

}  // namespace
}  // namespace kelvane
