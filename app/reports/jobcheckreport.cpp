#include "app/reports/jobcheckreport.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include <QJsonArray>
#include <QJsonObject>

#include "app/console/consolesurface.h"
#include "app/console/jsondocument.h"
#include "app/exitstatus.h"
#include "job/jobfile.h"
#include "job/lockedfile.h"
#include "serial/configureport.h"
#include "serial/linetime.h"
#include "serial/portdevice.h"
#include "serial/portlock.h"
#include "serial/portprobe.h"
#include "upgrade/endupgrade.h"
#include "upgrade/openjob.h"
#include "upgrade/sendplan.h"

namespace kelvane {

namespace {

// The report's lines, in the console's "name: text" form, or (json) kept
// for the document.
class Report : public LogSink {
public:
    Report(std::FILE* out, bool json) : m_out(out), m_json(json) {}

    void Line(const std::string& name, const std::string& text) {
        if (m_json)
            m_lines.append(QJsonObject{{"name", JsonText(name)}, {"text", JsonText(text)}});
        else
            std::fprintf(m_out, "%s: %s\n", name.c_str(), PrintableLine(text).c_str());
    }
    void AppendLog(const std::string& line) override { Line("log", line); }

    int Refused(const std::string& box, const std::string& text, EndReason reason) {
        Line(box, text);
        Line("result", "an upgrade would be refused");
        m_reason = reason;
        m_text = text;
        return End(EXIT_REFUSED);
    }
    int CanStart(const std::string& device) {
        Line("result", "an upgrade can start");
        m_device = device;
        return End(EXIT_COMPLETE);
    }
    void Job(const std::string& name) {
        m_job = name;
        Line("job", name);
    }
    void Device(const std::string& device) { m_device = device; }

private:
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
    EndReason m_reason = EndReason::None;
    std::string m_text;
};

std::string Pages(std::int32_t first, std::int32_t last) {
    return first == last ? "page " + std::to_string(first)
                         : "pages " + std::to_string(first) + " to " + std::to_string(last);
}

// The transfer's figures: the blocks and checksums at the transfer speed.
void ReportTransfer(Report& r, const OpenedJob& job, std::int64_t imageSize) {
    const SendPlan plan(job.fromPage, job.toPage);
    const std::vector<PlannedBank>& banks = plan.Banks();
    const std::int32_t low = plan.LowPage();
    const std::int32_t high = plan.HighPage();
    const std::int32_t pages = plan.Pages();
    r.Line("range", Pages(low, high) + ", " + std::to_string(pages) +
                        (pages == 1 ? " page" : " pages") + " in " + std::to_string(banks.size()) +
                        (banks.size() == 1 ? " bank" : " banks"));
    for (const PlannedBank& b : banks)
        r.Line("send", "bank " + std::to_string(b.bank) + ", " + Pages(b.firstPage, b.lastPage));
    const std::int64_t imagePages = (imageSize + PAGE_SIZE - 1) / PAGE_SIZE;
    if (high >= imagePages)
        r.Line("note", Pages(std::max<std::int64_t>(low, imagePages), high) +
                           " lie past the image's end and go out as erased flash (0xFF)");

    const std::int64_t bytes = plan.TransferBytes();
    r.Line("bytes", std::to_string(bytes) + " (" + std::to_string(pages) + " pages of " +
                        std::to_string(BLOCKS_PER_PAGE) + " blocks of " +
                        std::to_string(BLOCK_SIZE) + " bytes, " + std::to_string(banks.size()) +
                        " checksums of " + std::to_string(CHECKSUM_SIZE) + " bytes)");
    const double seconds = std::chrono::duration<double>(LineTime(bytes, TRANSFER_BAUD)).count();
    char time[160];
    std::snprintf(time, sizeof time,
                  "%.1f s on the line at %d baud, %d bits a byte (the printer's programming time "
                  "comes on top)",
                  seconds, static_cast<int>(TRANSFER_BAUD), static_cast<int>(LINE_BITS_PER_BYTE));
    r.Line("time", time);
}

// The device the job's port resolves to, and what opening it would meet.
int ReportPort(Report& r, const OpenedJob& job, const std::string& override) {
    // The port control counts from 1.
    const int portNumber = job.portIndex + 1;
    const std::string device = ResolveDevice(portNumber, override);
    if (device.empty())
        return r.Refused("error",
                         DescribeOpenRefusal(OpenRefusal::NoPortNumber, device, portNumber),
                         detail::ReasonOfOpenRefusal(OpenRefusal::NoPortNumber));
    r.Device(device);
    r.Line("device",
           device + (override.empty() ? " (port=" + std::to_string(job.portIndex) + ")"
                                      : " (--device)"));
    const PortProbe probe = ProbePort(device);
    r.Line("access", probe.mayReadWrite ? "this user may open it for reading and writing"
                                        : "this user may not open it for reading and writing");
    r.Line("lock",
           probe.lockPath + (probe.lockNotAFile  ? " is not a lock file (a FIFO, socket, directory or link)"
                             : !probe.holder     ? " free"
                             : *probe.holder > 0 ? " held by " + DescribeHolder(*probe.holder)
                                                 : " held (it cannot be read)"));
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
    r.Job(jobName);

    LockedFile jobFile;
    LockedFile programFile;
    char text[JOB_TEXT_SIZE] = {};
    std::int32_t length = 0;
    const Result<OpenedJob, JobRefusal> opened =
        OpenJob(jobName, jobFile, programFile, text, length, r, ImageNameLog::NotLogged);
    if (!opened)
        return r.Refused(opened.Error().box == JobRefusal::Box::Error ? "error" : "message",
                         opened.Error().text, EndReason::JobRefused);
    const OpenedJob& job = opened.Value();

    r.Line("file", job.programName);
    r.Line("from", std::to_string(job.fromPage));
    r.Line("to", std::to_string(job.toPage));
    r.Line("port", std::to_string(job.portIndex));
    const std::int64_t imageSize = programFile.Size();
    r.Line("image", job.programName + ", " + std::to_string(imageSize) + " bytes");
    ReportTransfer(r, job, imageSize);
    return ReportPort(r, job, device);
}

}  // namespace kelvane
