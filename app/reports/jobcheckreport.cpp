/*
 * Opens the job in the working directory, works out what its transfer would involve, probes its
 * port and turns the findings into report lines and an exit status. RunJobCheck drives the
 * sequence and hands one Report through it: OpenJob logs into it, the helpers add lines, and the
 * run finishes through Refused or CanStart. That finish must come last and just once, because JSON
 * mode holds the lines back and writes the whole document there. The port is probed only after the
 * job has opened, so a refused job says nothing of the port.
 */
#include "app/reports/jobcheckreport.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include <QJsonArray>
#include <QJsonObject>

#include "app/console/consolesurface.h"
#include "app/console/jsondocument.h"
#include "app/exitstatus.h"
#include "job/jobfile.h"
#include "job/jobparse.h"
#include "job/lockedfile.h"
#include "serial/configureport.h"
#include "serial/linetime.h"
#include "serial/portdevice.h"
#include "serial/portlock.h"
#include "serial/portprobe.h"
#include "surface/translate.h"
#include "upgrade/endupgrade.h"
#include "upgrade/openjob.h"
#include "upgrade/sendplan.h"
#include "upgrade/upgrade.h"  // IMAGE_MISSING

namespace kelvane {

namespace {

// --check's own sentences; the line names before them stay the same in
// every language (scripts read them).
constexpr const char* CAN_START = QT_TRANSLATE_NOOP("kelvane", "可以开始升级");
constexpr const char* WOULD_BE_REFUSED = QT_TRANSLATE_NOOP("kelvane", "升级将被拒绝");
// Pages fills one of these two, and the result becomes an argument of the range and send
// sentences.
constexpr const char* PAGE = QT_TRANSLATE_NOOP("kelvane", "第 %1 页");
constexpr const char* PAGES = QT_TRANSLATE_NOOP("kelvane", "第 %1 至 %2 页");
constexpr const char* RANGE_ONE_PAGE = QT_TRANSLATE_NOOP("kelvane", "%1，共 1 页，1 个存储区");
constexpr const char* RANGE_ONE_BANK = QT_TRANSLATE_NOOP("kelvane", "%1，共 %2 页，1 个存储区");
constexpr const char* RANGE = QT_TRANSLATE_NOOP("kelvane", "%1，共 %2 页，%3 个存储区");
constexpr const char* SEND = QT_TRANSLATE_NOOP("kelvane", "存储区 %1，%2");
constexpr const char* PAGE_PAST_END =
    QT_TRANSLATE_NOOP("kelvane", "第 %1 页超出程序文件末尾，按已擦除的闪存（0xFF）发出");
constexpr const char* PAGES_PAST_END =
    QT_TRANSLATE_NOOP("kelvane", "第 %1 至 %2 页超出程序文件末尾，按已擦除的闪存（0xFF）发出");
// %2 and %3 take finished phrases, BYTES_PAGES and BYTES_CHECKSUMS, so those two are composed
// first.
constexpr const char* BYTES = QT_TRANSLATE_NOOP("kelvane", "%1（%2；%3）");
constexpr const char* BYTES_PAGES = QT_TRANSLATE_NOOP("kelvane", "%1 页，每页 %2 块，每块 %3 字节");
constexpr const char* BYTES_CHECKSUMS = QT_TRANSLATE_NOOP("kelvane", "%1 个校验和，每个 %2 字节");
constexpr const char* TIME =
    QT_TRANSLATE_NOOP("kelvane", "线路上 %1 秒，%2 波特，每字节 %3 位（打印机的编程时间另计）");
constexpr const char* DEVICE_OF_PORT = QT_TRANSLATE_NOOP("kelvane", "%1（port=%2）");
constexpr const char* DEVICE_GIVEN = QT_TRANSLATE_NOOP("kelvane", "%1（--device）");
constexpr const char* MAY_OPEN = QT_TRANSLATE_NOOP("kelvane", "此用户可以以读写方式打开它");
constexpr const char* MAY_NOT_OPEN = QT_TRANSLATE_NOOP("kelvane", "此用户不能以读写方式打开它");
constexpr const char* NO_SUCH_DEVICE = QT_TRANSLATE_NOOP("kelvane", "该设备不存在");
constexpr const char* LOCK_NOT_A_FILE =
    QT_TRANSLATE_NOOP("kelvane", "%1 不是锁文件（而是 FIFO、套接字、目录或链接）");
constexpr const char* LOCK_FREE = QT_TRANSLATE_NOOP("kelvane", "%1 空闲");
constexpr const char* LOCK_HELD_BY = QT_TRANSLATE_NOOP("kelvane", "%1 被占用：%2");
constexpr const char* LOCK_HELD = QT_TRANSLATE_NOOP("kelvane", "%1 被占用（无法读取）");
constexpr const char* IMAGE = QT_TRANSLATE_NOOP("kelvane", "%1，%2 字节");
constexpr const char* LOOKED_FOR = QT_TRANSLATE_NOOP("kelvane", "%1（查找的文件：%2）");
constexpr const char* KEY_READ = QT_TRANSLATE_NOOP("kelvane", "%1 写作“%2”，读作“%3”");
constexpr const char* WRITE_KEYS = QT_TRANSLATE_NOOP(
    "kelvane", "键的值从键名后的第二个字符开始：请写成 键=值，等号前不要有空格");

// The report's lines, in the console's "name: text" form, or (json) kept
// for the document.
class Report : public LogSink {
public:
    Report(std::FILE* out, bool json) : m_out(out), m_json(json) {}

    // Text mode prints at once, so the lines stand in the order of the calls. JSON mode keeps the
    // same order in m_lines and prints nothing yet. Only the text passes through PrintableLine;
    // the name is written as it is, and callers pass fixed words.
    void Line(const std::string& name, const std::string& text) {
        if (m_json)
            m_lines.append(QJsonObject{{"name", JsonText(name)}, {"text", JsonText(text)}});
        else
            std::fprintf(m_out, "%s: %s\n", name.c_str(), PrintableLine(text).c_str());
    }
    void AppendLog(const std::string& line) override { Line("log", Translate(line)); }

    // The text is printed as given, so callers pass it already translated. Reason and text must be
    // stored before End, which copies them into the JSON document.
    int Refused(const std::string& box, const std::string& text, EndReason reason) {
        Line(box, text);
        Line("result", Translate(WOULD_BE_REFUSED));
        m_reason = reason;
        m_text = text;
        return End(EXIT_REFUSED);
    }
    int CanStart(const std::string& device) {
        Line("result", Translate(CAN_START));
        m_device = device;
        return End(EXIT_COMPLETE);
    }
    void Job(const std::string& name) {
        m_job = name;
        Line("job", name);
    }
    // Adds no line: it lets a later refusal still name the device in the JSON document. A job
    // refused earlier leaves it empty.
    void Device(const std::string& device) { m_device = device; }

private:
    // In text mode everything is out already and the status just passes through. In JSON mode this
    // is the one place that writes, so a path that returned without it would print nothing at all.
    // Any status but EXIT_COMPLETE reads as "refused".
    int End(int status) {
        if (!m_json) return status;
        const QJsonObject fields{
            {"job", JsonTextOrNull(m_job)},
            {"device", JsonTextOrNull(m_device)},
            {"result", status == EXIT_COMPLETE ? "can-start" : "refused"},
            {"reason", JsonTextOrNull(ReasonCode(m_reason))},
            {"text", JsonTextOrNull(m_text)},
            {"lines", m_lines},
        };
        std::fputs(JsonDocument("check", fields).c_str(), m_out);
        return status;
    }

    std::FILE* m_out = nullptr;
    bool m_json = false;
    QJsonArray m_lines;
    std::string m_job;
    std::string m_device;
    // Stays None, and m_text empty, unless Refused sets them.
    EndReason m_reason = EndReason::None;
    std::string m_text;
};

// Both ends are inclusive: 5 and 5 give the single-page phrase, 3 and 7 the phrase with two
// numbers.
std::string Pages(std::int64_t first, std::int64_t last) {
    return first == last ? Compose(PAGE, std::to_string(first))
                         : Compose(PAGES, std::to_string(first), std::to_string(last));
}

// The job as read, key by key. A key not written as key=value is shown as
// written beside what was made of it: a space before the '=' moves the
// value by one character, so "file = A.BIN" names the image "=A.BIN".
void ReportKeys(Report& r, const OpenedJob& job, const char* text, std::size_t length) {
    // The numbers are turned back into plain decimal text, so the comparison below also catches a
    // value that was read correctly but written differently, such as "from=05" read as 5.
    const std::pair<const char*, std::string> keys[] = {
        {"file", job.programName},
        {"from", std::to_string(job.fromPage)},
        {"to", std::to_string(job.toPage)},
        {"port", std::to_string(job.portIndex)},
    };
    for (const auto& [key, read] : keys) r.Line(key, read);
    bool spaced = false;
    for (const auto& [key, read] : keys) {
        const std::size_t count = std::strlen(key);
        const std::optional<std::size_t> value = FindKey(text, length, key, count);
        // A key absent from the text has nothing to compare; the value in use for it was already
        // listed above.
        if (!value) continue;
        // The value begins two characters after the key's last one.
        const std::size_t keyEnd = *value - 1;
        // FindKey gives the index of the value, and the key's place is counted back from it. For
        // "file = A.BIN" at the start of the text the value is at 5, so keyEnd is 4, the space,
        // and keyStart is 0. Written as "file=A.BIN", index 4 would be the '='.
        const std::size_t keyStart = keyEnd - count;
        std::size_t end = keyStart;
        // The quotation starts at the key itself, so the operator sees the separator too, and runs
        // to a semicolon, a line end, a NUL or the end of the text.
        while (end < length && text[end] != '\0' && std::strchr(";\n\r", text[end]) == nullptr)
            ++end;
        const std::string written(text + keyStart, end - keyStart);
        if (written == std::string(key) + "=" + read) continue;
        r.Line("read", Compose(KEY_READ, key, written, read));
        // Only a wrong separator earns the advice: "from=05" gets a "read" line but no note. The
        // bound matters for a key that ends the text, where no character follows.
        if (keyEnd < length && text[keyEnd] != '=') spaced = true;
    }
    // One note serves however many keys were written that way.
    if (spaced) r.Line("note", Translate(WRITE_KEYS));
}

// The transfer's figures: the blocks and checksums at the transfer speed.
void ReportTransfer(Report& r, const OpenedJob& job, std::int64_t imageSize) {
    const SendPlan plan(job.fromPage, job.toPage);
    const std::vector<PlannedBank>& banks = plan.Banks();
    const std::int32_t low = plan.LowPage();
    const std::int32_t high = plan.HighPage();
    const std::int32_t pages = plan.Pages();
    const std::string range = Pages(low, high);
    const std::string pageCount = std::to_string(pages);
    // The single page is tested first, as its sentence has both counts fixed at one.
    r.Line("range", pages == 1         ? Compose(RANGE_ONE_PAGE, range)
                    : banks.size() == 1 ? Compose(RANGE_ONE_BANK, range, pageCount)
                                        : Compose(RANGE, range, pageCount,
                                                  std::to_string(banks.size())));
    for (const PlannedBank& b : banks)
        r.Line("send", Compose(SEND, std::to_string(b.bank), Pages(b.firstPage, b.lastPage)));
    // Rounded up, so a partly filled last page counts as present in the image: two full pages and
    // one byte make 3, numbered 0 to 2.
    const std::int64_t imagePages = (imageSize + PAGE_SIZE - 1) / PAGE_SIZE;
    if (high >= imagePages) {
        // The first page with no image data, but not before the range begins. With 3 image pages,
        // a range of 1 to 5 gives 3 to 5, a range of 4 to 5 gives 4 to 5, and a range of 1 to 3
        // gives page 3 alone. The template argument is spelled out because the two operands differ
        // in width.
        const std::int64_t past = std::max<std::int64_t>(low, imagePages);
        r.Line("note", past == high ? Compose(PAGE_PAST_END, std::to_string(high))
                                    : Compose(PAGES_PAST_END, std::to_string(past),
                                              std::to_string(high)));
    }

    const std::int64_t bytes = plan.TransferBytes();
    r.Line("bytes", Compose(BYTES, std::to_string(bytes),
                            Compose(BYTES_PAGES, pageCount, std::to_string(BLOCKS_PER_PAGE),
                                    std::to_string(BLOCK_SIZE)),
                            Compose(BYTES_CHECKSUMS, std::to_string(banks.size()),
                                    std::to_string(CHECKSUM_SIZE))));
    // A floating-point duration keeps the fraction that the one decimal below needs.
    const double seconds = std::chrono::duration<double>(LineTime(bytes, TRANSFER_BAUD)).count();
    char figure[32];
    std::snprintf(figure, sizeof figure, "%.1f", seconds);
    r.Line("time", Compose(TIME, figure, std::to_string(TRANSFER_BAUD),
                           std::to_string(LINE_BITS_PER_BYTE)));
}

// The device the job's port resolves to, and what opening it would meet.
int ReportPort(Report& r, const OpenedJob& job, const std::string& override) {
    // The port control counts from 1.
    const int portNumber = job.portIndex + 1;
    // From here on two numberings are in play: the device line shows port= as the job has it, from
    // 0, while refusals are described with portNumber.
    const std::string device = ResolveDevice(portNumber, override);
    if (device.empty())
        return r.Refused("error",
                         DescribeOpenRefusal(OpenRefusal::NoPortNumber, device, portNumber),
                         detail::ReasonOfOpenRefusal(OpenRefusal::NoPortNumber));
    // Stored before the probe, so that every refusal below carries the device.
    r.Device(device);
    r.Line("device", override.empty()
                         ? Compose(DEVICE_OF_PORT, device, std::to_string(job.portIndex))
                         : Compose(DEVICE_GIVEN, device));
    const PortProbe probe = ProbePort(device);
    // A device that is not there is no question of permission.
    const bool missing = probe.refusal && probe.refusal->why == OpenRefusal::NotFound;
    // The access and lock lines are reported before the refusal is acted on, so the operator sees
    // both even when one alone stops the upgrade. In the lock line, something that is not a lock
    // file is tested ahead of the holder, and a holder of 0 is a lock that could not be read.
    r.Line("access", Translate(missing             ? NO_SUCH_DEVICE
                               : probe.mayReadWrite ? MAY_OPEN
                                                    : MAY_NOT_OPEN));
    // A system without lock files (Windows: the port is opened exclusively)
    // has no lock line to show.
    if (!probe.lockPath.empty())
        r.Line("lock", probe.lockNotAFile  ? Compose(LOCK_NOT_A_FILE, probe.lockPath)
                       : !probe.holder     ? Compose(LOCK_FREE, probe.lockPath)
                       : *probe.holder > 0 ? Compose(LOCK_HELD_BY, probe.lockPath,
                                                     DescribeHolder(*probe.holder))
                                           : Compose(LOCK_HELD, probe.lockPath));
    // The probe's refusal alone decides the result; the lines above only inform.
    if (probe.refusal)
        return r.Refused("error",
                         DescribeOpenRefusal(probe.refusal->why, device, portNumber,
                                             probe.refusal->detail),
                         detail::ReasonOfOpenRefusal(probe.refusal->why));
    return r.CanStart(device);
}

}  // namespace

int RunJobCheck(const std::string& device, bool json, std::FILE* out) {
    Report r(out, json);
    const std::string jobName = FindJobFileName(".");
    // Reported before OpenJob, so that its log lines and any refusal follow the job's name.
    r.Job(jobName);

    LockedFile jobFile;
    LockedFile programFile;
    // OpenJob fills the text and its length through these, and both are used after a success and
    // after a missing image alike.
    char text[JOB_TEXT_SIZE] = {};
    std::int32_t length = 0;
    const Result<OpenedJob, JobRefusal> opened =
        OpenJob(jobName, jobFile, programFile, text, length, r, ImageNameLog::NotLogged);
    if (!opened) {
        const JobRefusal& refusal = opened.Error();
        // The box as the upgrade shows it, in the language in use.
        std::string box = Translate(refusal.text);
        // Compared in the source wording, not the translated box, so it holds in every language.
        // The name before the '::' is looked up as a namespace, passing over the local array.
        if (refusal.text == text::IMAGE_MISSING) {
            // What the name was made of, and the name the image was looked for under.
            const auto textLength = static_cast<std::size_t>(length);
            // A refusal carries no OpenedJob, so the keys are read again from the text to show
            // which name was looked for.
            const OpenedJob read = ReadJobKeys(text, textLength);
            ReportKeys(r, read, text, textLength);
            box = Compose(LOOKED_FOR, box, read.programName);
        }
        return r.Refused(refusal.box == JobRefusal::Box::Error ? "error" : "message", box,
                         EndReason::JobRefused);
    }
    const OpenedJob& job = opened.Value();

    ReportKeys(r, job, text, static_cast<std::size_t>(length));
    const std::int64_t imageSize = programFile.Size();
    r.Line("image", Compose(IMAGE, job.programName, std::to_string(imageSize)));
    ReportTransfer(r, job, imageSize);
    return ReportPort(r, job, device);
}

}  // namespace kelvane
