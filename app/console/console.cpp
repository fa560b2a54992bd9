#include "app/console/console.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSysInfo>
#include <QTimer>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>
#include <unistd.h>

#include "app/console/abortsignals.h"
#include "app/console/consolelines.h"
#include "app/console/consolesurface.h"
#include "app/console/jsondocument.h"
#include "app/exitstatus.h"
#include "app/console/linetrace.h"
#include "app/console/logfile.h"
#include "app/console/outputwriter.h"
#include "app/console/processstart.h"
#include "app/console/servicerecord.h"
#include "app/console/terminal.h"
#include "app/console/upgradesummary.h"
#include "surface/translate.h"
#include "upgrade/upgrade.h"

namespace kelvane {

namespace {

// The record of the upgrade `upgrade` ended as `outcome`.
ServiceRecord RecordOf(const Upgrade& upgrade, const DisplaySurface& surface, const UpgradeSummary& summary,
                       UpgradeOutcome outcome) {
    ServiceRecord r;
    r.host = QSysInfo::machineHostName().toStdString();
    r.device = upgrade.Device();
    if (const std::optional<SerialPortFacts> facts = upgrade.DeviceFacts()) {
        r.vendorId = facts->vendorId;
        r.productId = facts->productId;
        r.adapterSerial = facts->serialNumber;
    }
    r.job = upgrade.JobFileName();
    r.image = surface.m_programFile;  // set once the image is open
    if (!r.image.empty()) {
        r.fromPage = upgrade.FromPage();
        r.toPage = upgrade.ToPage();
    }
    r.imageSha256 = upgrade.ImageSha256();
    r.sentSha256 = summary.Sha256();
    r.bytesSent = summary.Bytes();
    r.outcome = OutcomeName(outcome);
    r.reason = ReasonCode(upgrade.Reason());
    if (!surface.m_statusText.empty()) r.status = Translate(surface.m_statusText);
    return r;
}

}  // namespace

int RunConsole(int& argc, char** argv, const Options& options) {
    using Clock = std::chrono::steady_clock;
    // Refused before anything goes on the line: a service record that
    // cannot be written is no upgrade to start.
    LogFile log;
    if (!OpenLogOption(log, options.logFile)) return EXIT_REFUSED;
    LogFile record("record file");
    if (!OpenLogOption(record, options.recordFile)) return EXIT_REFUSED;

    QCoreApplication app(argc, argv);
    // The terminal's output never holds up the window thread: a terminal
    // stopped with Ctrl-S would hold the replies and the --timeout with it.
    // Written out at the end, within OUTPUT_CLOSE_WAIT; what went through
    // the standard streams before goes out first.
    std::fflush(nullptr);
    OutputWriter writer;
    ConsoleForm form;
    form.writer = &writer;
    form.quiet = options.quiet;
    if (options.handedJob)
        form.progress = ProgressForm::EveryBlock;  // the kelvane that started us draws it
    else
        form.progress = IsTerminal(stderr) ? ProgressForm::Live : ProgressForm::Steps;
    UpgradeOptions upgradeOptions;
    upgradeOptions.device = options.device;
    upgradeOptions.handedJob = options.handedJob;
    // The log and the record may not be the job file or the image, under
    // any name: their lines would go into the bytes on their way to the
    // printer.
    upgradeOptions.checkJobFiles = [&log, &record](const LockedFile& jobFile,
                                                   const LockedFile& image) -> Result<Done, JobRefusal> {
        for (LogFile* file : {&log, &record}) {
            const Result<Done> beside = file->CheckBesideJob(jobFile, image);
            if (beside) continue;
            file->Close();  // nor does the end go there
            return JobRefusal{JobRefusal::Box::Error, beside.Error().text};
        }
        return Done{};
    };
    // --json: the lines go to standard error, the document alone to standard output.
    ConsoleSurface surface(options.json ? stderr : stdout, stderr, std::move(form));
    std::vector<std::string> shownLines;  // for the document
    if (options.json) surface.m_onLine = [&shownLines](const std::string& line) { shownLines.push_back(line); };
    // Both outlive the port, which still writes what was queued as it closes.
    Clock::time_point start = Clock::now();
    QDateTime startedAt = QDateTime::currentDateTime();  // of the record
    UpgradeSummary summary;
    const bool tracing = options.verbose || log.IsOpen();
    // Trace lines on the terminal come as the bytes go; the summary and the
    // log take a worker's writes at the window thread's next turn, each with
    // its time, so the workers write without it.
    upgradeOptions.traceTiming =
        options.verbose ? CMSComm::TraceTiming::Live : CMSComm::TraceTiming::Batched;
    upgradeOptions.trace = [&](const LineTraceEvent& event) {
        summary.Observe(event);
        if (!tracing) return;
        const std::string line = TraceLine(event, start);
        if (options.verbose) surface.ErrorLine(line);
        log.Append(line);
    };
    QTimer idle;  // the --timeout, below: it outlives the upgrade that restarts it
    Upgrade upgrade(surface, std::move(upgradeOptions));

    // How the upgrade ended, and when; the last report holds (a fault byte in
    // the same answer as the completion reports again).
    std::optional<UpgradeOutcome> ended;
    Clock::time_point endedAt{};
    int exitCode = -1;
    auto finish = [&](int code) {
        if (exitCode >= 0) return;
        exitCode = code;
        surface.FinishLiveLine();
        for (const std::string& line : summary.Lines(*ended, upgrade.Reason(), surface.BanksDone(),
                                                     surface.BanksInJob(), endedAt)) {
            surface.Report(line);
            log.Append(line);
        }
        if (record.IsOpen()) {
            ServiceRecord r = RecordOf(upgrade, surface, summary, *ended);
            r.start = RecordTime(startedAt);
            r.end = RecordTime(QDateTime::currentDateTime());
            record.Append(RecordLine(r));
        }
        if (options.json) {
            PrinterRecord printer = RecordOfLines(shownLines);
            printer.device = options.device.empty() ? upgrade.Device() : options.device;
            printer.blocks = surface.BlocksSent();
            writer.Write(STDOUT_FILENO,
                         UpgradeJson(upgrade.JobFileName(), upgrade.ImageName(), {printer}),
                         OutputWriter::Priority::Kept);
        }
        QCoreApplication::exit(code);
    };
    surface.m_onEnd = [&](UpgradeOutcome outcome) {
        ended = outcome;
        endedAt = Clock::now();
    };
    // Told after the event that ended the upgrade has been handled whole,
    // and its senders have gone.
    upgrade.OnEnded([&](UpgradeOutcome outcome) {
        if (exitCode < 0) finish(ExitStatusOf({outcome}));
    });

    auto abort = [&](EndReason why) {
        if (exitCode < 0) upgrade.Abort(why);
    };

    // A closed standard output (`| head`) must not end an upgrade; SIGINT,
    // SIGTERM and SIGHUP act as Abort.
    AbortSignals abortSignals(&app, [&] { abort(EndReason::Interrupted); });

    // --timeout: Abort after that long without a byte from the printer or a
    // block sent. Wake-up frames are no progress: a printer that never
    // answers is the commonest failure.
    idle.setSingleShot(true);
    if (options.timeout) {
        idle.setInterval(std::chrono::seconds(*options.timeout));
        QObject::connect(&idle, &QTimer::timeout, &app, [&] {
            surface.Report(TimeoutLine(*options.timeout));
            abort(EndReason::NoAnswer);
        });
        upgrade.OnProgress([&] { idle.start(); });
    }

    QMetaObject::invokeMethod(
        &app,
        [&] {
            // Running the tool is pressing Upgrade: the first wake-up frame
            // comes the wake-up interval after the process started, and the
            // trace and the summary count from then too.
            start = ProcessStarted();
            startedAt = QDateTime::currentDateTime();
            summary.Start(start);
            upgrade.Start(start);
            if (ended) return;
            surface.SetJobBlocks(static_cast<long>(upgrade.Plan().Blocks()));
            if (options.timeout) idle.start();
        },
        Qt::QueuedConnection);

    const int code = app.exec();
    const int status = exitCode >= 0 ? exitCode : code;
    // The senders end before the port and the surface go away under them.
    upgrade.Finish(status);
    return status;
}

}  // namespace kelvane
