#include "app/station/station.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTimer>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/console/abortsignals.h"
#include "app/console/consolelines.h"
#include "app/console/consolesurface.h"
#include "app/console/jsondocument.h"
#include "app/exitstatus.h"
#include "app/console/logfile.h"
#include "app/console/outputwriter.h"
#include "app/console/progressline.h"
#include "app/reports/portlist.h"
#include "app/station/benchports.h"
#include "app/station/childprocess.h"
#include "app/station/portwatch.h"
#include "app/station/stationjob.h"
#include "app/station/stationview.h"
#include "surface/translate.h"

namespace kelvane {

namespace {

using Clock = PrinterView::Clock;
using Priority = OutputWriter::Priority;

// The live lines are drawn again at most this often: a printer sends about
// eleven blocks a second at 115200 baud, and redrawing for each would cost
// more than the upgrades.
constexpr std::chrono::milliseconds REDRAW_INTERVAL{200};
// A printer's process told to abort has this long to end through its Abort
// before it is killed.
constexpr std::chrono::seconds ABORT_GRACE{15};

// Collects the job's log lines (a file its folder cannot lock) until they
// can be shown.
class JobLog : public LogSink {
public:
    void AppendLog(const std::string& line) override { m_lines.push_back(line); }
    std::vector<std::string> m_lines;
};

// A printer's line as this process shows it: its device in front.
std::string Named(const PrinterView& view, const std::string& line) {
    return view.device + ": " + line;
}

// One printer: its process and what it has said.
struct Printer {
    PrinterView view;
    std::vector<std::string> outLines;  // its standard output's, for the JSON document
    std::unique_ptr<QProcess> process;
};

class Station {
public:
    Station(const Options& options, StationJob& job, LogFile& log, OutputWriter& writer)
        : m_options(options), m_job(job), m_log(log), m_writer(writer), m_live(::isatty(STDERR_FILENO) == 1),
          m_lines(options.json ? stderr : stdout), m_filter(options.watchMatch, options.watchUsb) {
        m_redraw.setSingleShot(true);
        m_redraw.setInterval(REDRAW_INTERVAL);
        QObject::connect(&m_redraw, &QTimer::timeout, [this] { Draw(); });
        m_killGuard.setSingleShot(true);
        QObject::connect(&m_killGuard, &QTimer::timeout, [this] {
            for (Printer& p : m_printers)
                if (!p.view.ended) p.process->kill();
        });
    }

    void Start(const std::vector<std::string>& devices) {
        for (const std::string& device : devices) {
            Printer& p = m_printers.emplace_back();
            p.view.device = device;
            p.view.jobBlocks = m_job.JobBlocks();
        }
        for (std::size_t i = 0; i < m_printers.size(); ++i) StartPrinter(i);
        Draw();
    }

    // The bench: every port that appears from now on gets the job; those
    // present now too with --all-ports.
    void Watch(std::unique_ptr<PortWatch> watch, const std::string& source) {
        m_watch = std::move(watch);
        m_since = LocalTime();
        PrintAndLog("watch: " + source);
        QObject::connect(m_watch.get(), &PortWatch::Appeared, [this](const WatchedPort& port) { Appeared(port); });
        QObject::connect(m_watch.get(), &PortWatch::Gone, [this](const std::string& device) {
            m_ports.Gone(device);
        });
        for (const WatchedPort& port : m_watch->Present()) {
            if (m_options.allPorts)
                Appeared(port);
            else if (m_filter.Allows(port.device, port.vendorId, port.productId))
                m_ports.LeaveAlone(port.device);
        }
        Draw();
    }

    // Ctrl-C, SIGTERM, SIGHUP: every printer's process aborts through its own
    // Abort; the bench takes no new printer.
    void AbortAll() {
        if (Watching()) {
            StopTaking();
            if (Running() == 0) return Finish();
        }
        for (Printer& p : m_printers)
            if (!p.view.ended) m_processes.Abort(*p.process);
        if (!m_killGuard.isActive()) m_killGuard.start(ABORT_GRACE);
    }

    // A printer whose process ended without saying failed. The bench's
    // session: 0 when every printer completed, also when none came.
    int ExitStatus() const {
        if (m_options.watch) {
            for (const Printer& p : m_printers)
                if (!p.view.Completed()) return EXIT_NOT_COMPLETE;
            return EXIT_COMPLETE;
        }
        std::vector<UpgradeOutcome> outcomes;
        for (const Printer& p : m_printers)
            outcomes.push_back(OutcomeNamed(p.view.Outcome()).value_or(UpgradeOutcome::Failed));
        return ExitStatusOf(outcomes);
    }

private:
    bool Watching() const { return m_options.watch && !m_finished; }

    void Appeared(const WatchedPort& port) {
        if (m_stopping) return;
        if (!m_filter.Allows(port.device, port.vendorId, port.productId)) return;  // never opened
        if (!m_ports.Appeared(port.device)) return;
        Printer& p = m_printers.emplace_back();
        p.view.device = port.device;
        p.view.jobBlocks = m_job.JobBlocks();
        StartPrinter(m_printers.size() - 1);
        Draw();
    }

    // Its notices no longer reach this object; the watch itself lives on,
    // as one of its notices may be what got here.
    void StopTaking() {
        m_stopping = true;
        if (m_watch) QObject::disconnect(m_watch.get(), nullptr, nullptr, nullptr);
    }

    int Running() const {
        int running = 0;
        for (const Printer& p : m_printers) running += p.view.ended ? 0 : 1;
        return running;
    }

    std::string Tally() const {
        int completed = 0;
        int failed = 0;
        for (const Printer& p : m_printers)
            if (p.view.ended) ++(p.view.Completed() ? completed : failed);
        return TallyLine(completed, failed, Running(), m_since);
    }

    static std::string LocalTime() {
        const std::time_t now = std::time(nullptr);
        std::tm local{};
#ifdef _WIN32
        localtime_s(&local, &now);
#else
        localtime_r(&now, &local);
#endif
        char text[16];
        std::strftime(text, sizeof text, "%H:%M:%S", &local);
        return text;
    }

    void PrintAndLog(const std::string& line) {
        m_log.Append(line);
        Print(m_lines, line, Priority::Kept);
    }

    // A printer of the bench has ended: the operator is told, and may unplug it.
    void BenchEnded(const PrinterView& view) {
        m_ports.Ended(view.device);
        const auto reason = view.summary.find(SUMMARY_REASON);
        const std::string why = view.Completed()        ? std::string()
                                : reason != view.summary.end() ? reason->second
                                                               : view.endNote;
        PrintAndLog(DoneLine(view.device, view.Outcome(), why));
        PrintAndLog(Tally());
        if (m_options.bell) Emit(stderr, "\a", Priority::Kept);
        const long ended = static_cast<long>(m_printers.size()) - Running();
        if (m_options.watchMax && ended >= *m_options.watchMax) StopTaking();
        if (m_stopping && Running() == 0) Finish();
    }

    void StartPrinter(std::size_t index) {
        Printer& p = m_printers[index];
        p.process = std::make_unique<QProcess>();
        QProcess& process = *p.process;
        const HandedJob handed = m_job.Handed();
        // The name percent-encoded, so that its bytes cross whatever they are.
        const QByteArray name = QByteArray::fromStdString(handed.jobName).toPercentEncoding();
        QStringList args{"--console", "--device", QString::fromStdString(p.view.device), "--handed-job",
                         QString::fromStdString(std::to_string(handed.jobFd) + ":" +
                                                std::to_string(handed.imageFd) + ":") +
                             QString::fromLatin1(name)};
        if (!m_options.language.empty()) args << "--language" << QString::fromStdString(m_options.language);
        if (m_options.timeout) args << "--timeout" << QString::number(*m_options.timeout);
        if (m_options.verbose || m_log.IsOpen()) args << "--verbose";
        // Each printer's process appends its own record, a whole line in one write.
        if (!m_options.recordFile.empty()) args << "--record" << QString::fromStdString(m_options.recordFile);
        process.setProgram(QCoreApplication::applicationFilePath());
        process.setArguments(args);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.setStandardInputFile(QProcess::nullDevice());
        QObject::connect(&process, &QProcess::readyReadStandardOutput, [this, index] { Read(index, false); });
        QObject::connect(&process, &QProcess::readyReadStandardError, [this, index] { Read(index, true); });
        QObject::connect(&process, &QProcess::finished, [this, index](int code, QProcess::ExitStatus how) {
            Read(index, false);
            Read(index, true);
            Ended(index, how == QProcess::NormalExit ? "exit status " + std::to_string(code)
                                                     : std::string("it crashed or was killed"));
        });
        QObject::connect(&process, &QProcess::errorOccurred, [this, index](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart)
                Ended(index, "could not be started: " + m_processes.StartFailure(*m_printers[index].process));
        });
        m_processes.Start(process, handed);
    }

    void Read(std::size_t index, bool fromErr) {
        Printer& p = m_printers[index];
        QProcess& process = *p.process;
        process.setReadChannel(fromErr ? QProcess::StandardError : QProcess::StandardOutput);
        while (process.canReadLine()) {
            std::string line = process.readLine().toStdString();
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            Take(p, line, fromErr);
        }
    }

    void Take(Printer& p, const std::string& line, bool fromErr) {
        p.view.Take(line, fromErr, Clock::now());
        if (!fromErr && m_options.json) p.outLines.push_back(line);
        const std::string named = Named(p.view, line);
        const LineKind kind = ParseConsoleLine(line).kind;
        if (fromErr && kind == LineKind::Progress) {
            if (m_live) {
                Dirty();
            } else if (!m_options.quiet) {
                while (const auto step = NextProgressStep(p.view))
                    Print(stderr, Named(p.view, *step), Priority::Droppable);
            }
            return;
        }
        if (fromErr) {  // the trace
            m_log.Append(named);
            if (m_options.verbose) Print(stderr, named, Priority::Droppable);
            return;
        }
        const bool summary = kind == LineKind::Summary;
        if (summary) m_log.Append(named);
        // On a terminal the live lines show the rest; what went wrong is kept.
        const bool shown = m_live ? KeptWhenQuiet(line) && !summary
                                  : !m_options.quiet || KeptWhenQuiet(line);
        if (shown) Print(m_lines, named, Priority::Kept);
        if (m_live) Dirty();
    }

    void Ended(std::size_t index, const std::string& how) {
        PrinterView& view = m_printers[index].view;
        if (view.ended) return;
        view.ended = true;
        if (view.summary.count(SUMMARY_OUTCOME) == 0) {
            view.endNote = "ended without a summary (" + how + ")";
            Print(m_lines, Named(view, ErrorBoxLine(view.endNote)), Priority::Kept);
        }
        Draw();
        if (m_options.watch) return BenchEnded(view);
        for (const Printer& p : m_printers)
            if (!p.view.ended) return;
        Finish();
    }

    void Finish() {
        if (m_finished) return;
        m_finished = true;
        StopTaking();
        Emit(stderr, ClearDrawn(), Priority::Kept);
        const bool wasLive = m_live;
        m_live = false;
        // The live lines go; why a printer did not complete stays in sight.
        if (wasLive)
            for (const Printer& p : m_printers)
                if (!p.view.Completed() && !p.view.status.empty())
                    Print(m_lines, Named(p.view, StatusLine(p.view.status)), Priority::Kept);
        // The log keeps the whole hashes; a terminal gets rows that fit it.
        for (const std::string& line : StationTable(Views(), TableHash::Whole)) m_log.Append(line);
        if (m_options.json) {
            std::vector<PrinterRecord> records;
            for (const Printer& p : m_printers) {
                PrinterRecord record = RecordOfLines(p.outLines);
                record.device = p.view.device;
                record.outcome = p.view.Outcome();
                record.blocks = p.view.blocksSent;
                record.note = p.view.endNote;
                records.push_back(std::move(record));
            }
            Emit(stdout, UpgradeJson(m_job.JobName(), m_job.ImageName(), records), Priority::Kept);
        } else {
            for (const std::string& line : StationTable(Views(), TableHash::Shortened))
                Emit(stdout, line + "\n", Priority::Kept);
        }
        QCoreApplication::exit(ExitStatus());
    }

    std::vector<PrinterView> Views() const {
        std::vector<PrinterView> views;
        for (const Printer& p : m_printers) views.push_back(p.view);
        return views;
    }

    void Dirty() {
        if (!m_redraw.isActive()) m_redraw.start();
    }

    // The terminal's output never holds up the reading of the printers' pipes.
    void Emit(std::FILE* stream, std::string text, Priority priority) {
        m_writer.Write(fileno(stream), std::move(text), priority);
    }

    // A line above the live lines, which step aside for it and come back
    // under it; one piece, so a dropped line leaves the terminal as it was.
    void Print(std::FILE* stream, const std::string& line, Priority priority) {
        std::string clear = ClearDrawn();
        const std::string text = PrintableLine(line) + "\n";
        if (stream == stderr) {
            Emit(stderr, clear + text + DrawnLines(), priority);
            return;
        }
        Emit(stderr, std::move(clear), priority);
        Emit(stream, text, priority);
        Emit(stderr, DrawnLines(), priority);
    }

    // What takes the live lines away.
    std::string ClearDrawn() {
        if (m_drawn == 0) return {};
        std::string text = "\r";
        if (m_drawn > 1) text += "\033[" + std::to_string(m_drawn - 1) + "A";
        text += "\033[J";
        m_drawn = 0;
        return text;
    }

    void Draw() {
        if (!m_live) return;
        std::string clear = ClearDrawn();
        Emit(stderr, clear + DrawnLines(), Priority::Droppable);
    }

    // One live line a printer, as many as the terminal has rows for; drawn
    // where the cursor is, the lines before cleared.
    std::string DrawnLines() {
        if (!m_live) return {};
        const TerminalSize size = TerminalSizeOf(stderr);
        // The bench shows the printers being flashed, and its tally last.
        const bool bench = m_options.watch;
        std::vector<const PrinterView*> views;
        for (const Printer& p : m_printers)
            if (!bench || !p.view.ended) views.push_back(&p.view);
        const int room = std::max(1, size.rows - 1 - (bench ? 1 : 0));
        const int count = static_cast<int>(views.size());
        const int shown = count <= room ? count : room - 1;
        std::string text;
        const auto now = Clock::now();
        for (int i = 0; i < shown; ++i) {
            if (i > 0) text += "\n";
            text += PrintableLine(LiveLine(*views[static_cast<std::size_t>(i)], now, size.columns));
        }
        if (shown < count) text += (shown > 0 ? "\n" : "") + FitToWidth("... and " + std::to_string(count - shown) + " more", size.columns);
        m_drawn = shown < count ? shown + 1 : shown;
        if (bench) {
            text += (m_drawn > 0 ? "\n" : "") + FitToWidth(Tally(), size.columns);
            ++m_drawn;
        }
        return text;
    }

    const Options& m_options;
    StationJob& m_job;
    LogFile& m_log;
    OutputWriter& m_writer;
    bool m_live;
    std::FILE* m_lines;  // the printers' lines: standard output, or standard error beside JSON
    PrinterProcesses m_processes;  // outlives every printer's process
    std::vector<Printer> m_printers;
    QTimer m_redraw;
    QTimer m_killGuard;
    int m_drawn = 0;  // live lines on the terminal now
    // The bench (--watch): the ports' notices, and what it knows of them.
    PortFilter m_filter;
    std::unique_ptr<PortWatch> m_watch;
    BenchPorts m_ports;
    std::string m_since;      // when it started watching, as the tally says
    bool m_stopping = false;  // takes no new printer: Ctrl-C, or --watch-max reached
    bool m_finished = false;
};

}  // namespace

int RunStation(int& argc, char** argv, const Options& options) {
    LogFile log;
    if (!OpenLogOption(log, options.logFile)) return EXIT_REFUSED;
    // Opened here to be refused before any printer is touched; the printers'
    // processes open it again and write it.
    LogFile record("record file");
    if (!OpenLogOption(record, options.recordFile)) return EXIT_REFUSED;
    QCoreApplication app(argc, argv);
    // The bench finds its printers as they are plugged in.
    const Result<std::vector<std::string>> devices =
        options.watch ? Result<std::vector<std::string>>(std::vector<std::string>{})
                      : PrinterDevices(options.devices, options.allPorts);
    if (!devices) {
        std::fprintf(stderr, "kelvane: %s\n", PrintableLine(devices.Error().text).c_str());
        return EXIT_REFUSED;
    }
    // Refused here, no printer is touched.
    StationJob job;
    JobLog jobLog;
    Result<Done, JobRefusal> opened = job.Open(jobLog);
    std::FILE* lines = options.json ? stderr : stdout;
    if (!options.quiet)
        for (const std::string& line : jobLog.m_lines)
            std::fprintf(lines, "%s\n", LogLine(Translate(line)).c_str());
    // Nor may the log or the record be the job file or the image, by
    // whatever name: their lines would go into the bytes the printers are sent.
    for (const LogFile* file : {&log, &record}) {
        if (!opened) break;
        if (const Result<Done> beside = file->CheckBesideJob(job.JobFile(), job.ImageFile()); !beside)
            opened = JobRefusal{JobRefusal::Box::Error, beside.Error().text};
    }
    record.Close();
    if (!opened) {
        const JobRefusal& refusal = opened.Error();
        const std::string text = Translate(refusal.text);
        const bool error = refusal.box == JobRefusal::Box::Error;
        std::fprintf(lines, "%s\n", (error ? ErrorBoxLine(text) : MessageBoxLine(text)).c_str());
        return EXIT_REFUSED;
    }

    std::unique_ptr<PortWatch> watch;
    if (options.watch) {
        std::string error;
        watch = MakePortWatch(options.watchDir, &error);
        if (!watch) {
            std::fprintf(stderr, "kelvane: cannot watch for printers plugged in: %s\n", PrintableLine(error).c_str());
            return EXIT_REFUSED;
        }
    }
    const std::string source =
        watch ? watch->Source() + (watch->Source() == "folder" ? " " + options.watchDir : std::string()) : "";

    // Written out at the end, within OUTPUT_CLOSE_WAIT; what went through
    // the standard streams before goes out first.
    std::fflush(nullptr);
    OutputWriter writer;
    Station station(options, job, log, writer);
    AbortSignals abortSignals(&app, [&station] { station.AbortAll(); });
    QMetaObject::invokeMethod(
        &app,
        [&] {
            if (watch)
                station.Watch(std::move(watch), source);
            else
                station.Start(devices.Value());
        },
        Qt::QueuedConnection);
    return app.exec();
}

}  // namespace kelvane
