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
// counts the bank again nor touches what the sender does next.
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

TEST_F(ReplyHandler, CompletionFollowedByAFault_ReplacesTheStatus) {
    Reply("\x05\x07", PHASE_LAST_PROGRAMMING);
    EXPECT_EQ(surface.LastStatus(), facts::text::PROGRAMMING_FLASH_BAD);
    Reply("\x05\x42", PHASE_LAST_PROGRAMMING);
    EXPECT_EQ(surface.LastStatus(), facts::text::PROGRAMMING_UNKNOWN);
    // Each told as completed, then as failed: the last one holds.
    const std::vector<UpgradeOutcome> told = {UpgradeOutcome::Completed, UpgradeOutcome::Failed,
                                              UpgradeOutcome::Completed, UpgradeOutcome::Failed};
    EXPECT_EQ(surface.Outcomes(), told);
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
