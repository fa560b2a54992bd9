// The printers' processes on Windows. Each is started suspended, put in a
// job object that ends every process in it when the watcher's last handle
// of it closes (the watcher ending, however), and only then let run. It
// inherits its standard streams and the job's two read-only copies, nothing
// else of this process. It has a console process group of its own, so a
// Ctrl-C at the console reaches this process alone, and its Abort is a
// Ctrl-Break sent to that group over the console they share.
#include "app/station/childprocess.h"

#include <windows.h>

#include <algorithm>
#include <vector>

namespace kelvane {

namespace {

HANDLE AsHandle(NativeFile file) { return reinterpret_cast<HANDLE>(file); }

// Whether this process has a console the printers' processes can share.
bool HasConsole() {
    DWORD process = 0;
    return ::GetConsoleProcessList(&process, 1) != 0;
}

// A handle of this process a child may inherit for the length of a start.
class InheritedForNow {
public:
    explicit InheritedForNow(HANDLE handle) : m_handle(handle) {
        ::SetHandleInformation(m_handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    ~InheritedForNow() { ::SetHandleInformation(m_handle, HANDLE_FLAG_INHERIT, 0); }
    InheritedForNow(const InheritedForNow&) = delete;
    InheritedForNow& operator=(const InheritedForNow&) = delete;

private:
    HANDLE m_handle;
};

// The list of the only handles a child inherits, in the form CreateProcess
// takes it; it must live until the process is created.
class HandleList {
public:
    explicit HandleList(std::vector<HANDLE> handles) : m_handles(std::move(handles)) {
        SIZE_T size = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        m_buffer.resize(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_buffer.data());
        if (!::InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
        m_list = list;
        if (!::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, m_handles.data(),
                                         m_handles.size() * sizeof(HANDLE), nullptr, nullptr)) {
            ::DeleteProcThreadAttributeList(m_list);
            m_list = nullptr;
        }
    }
    ~HandleList() {
        if (m_list) ::DeleteProcThreadAttributeList(m_list);
    }
    HandleList(const HandleList&) = delete;
    HandleList& operator=(const HandleList&) = delete;

    LPPROC_THREAD_ATTRIBUTE_LIST List() const { return m_list; }

private:
    std::vector<HANDLE> m_handles;
    std::vector<char> m_buffer;
    LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
};

}  // namespace

struct PrinterProcesses::System {
    HANDLE job = nullptr;  // ends the printers' processes when this one ends
};

PrinterProcesses::PrinterProcesses() : m_system(std::make_unique<System>()) {
    // Started without a console (by a program, over pipes), this process
    // makes one, hidden, for its printers to share: a Ctrl-Break goes only
    // over a console. Its standard handles stay what they were.
    if (!HasConsole()) {
        const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
        const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
        const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
        if (::AllocConsole())
            if (const HWND window = ::GetConsoleWindow()) ::ShowWindow(window, SW_HIDE);
        ::SetStdHandle(STD_INPUT_HANDLE, in);
        ::SetStdHandle(STD_OUTPUT_HANDLE, out);
        ::SetStdHandle(STD_ERROR_HANDLE, err);
    }
    m_system->job = ::CreateJobObjectW(nullptr, nullptr);
    if (!m_system->job) return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(m_system->job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        ::CloseHandle(m_system->job);
        m_system->job = nullptr;
    }
}

// Closing the job's last handle ends whatever is left in it.
PrinterProcesses::~PrinterProcesses() {
    if (m_system->job) ::CloseHandle(m_system->job);
}

void PrinterProcesses::Start(QProcess& process, const HandedJob& job) {
    const HANDLE files[] = {AsHandle(job.jobFd), AsHandle(job.imageFd)};
    const InheritedForNow jobFile(files[0]);
    const InheritedForNow imageFile(files[1]);
    std::unique_ptr<HandleList> inherited;
    STARTUPINFOEXW startup{};
    PROCESS_INFORMATION* created = nullptr;
    process.setCreateProcessArgumentsModifier([&](QProcess::CreateProcessArguments* args) {
        std::vector<HANDLE> handles;
        const STARTUPINFOW& qt = *args->startupInfo;
        for (const HANDLE h : {qt.hStdInput, qt.hStdOutput, qt.hStdError, files[0], files[1]})
            if (h && h != INVALID_HANDLE_VALUE && std::find(handles.begin(), handles.end(), h) == handles.end())
                handles.push_back(h);
        inherited = std::make_unique<HandleList>(std::move(handles));
        if (inherited->List()) {
            startup.StartupInfo = qt;
            startup.StartupInfo.cb = sizeof startup;
            startup.lpAttributeList = inherited->List();
            args->startupInfo = &startup.StartupInfo;
            args->flags |= EXTENDED_STARTUPINFO_PRESENT;
        }
        args->flags |= CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP;
        // Qt gives a child a console of its own when this process's console
        // has no window; one shared is what a Ctrl-Break is sent over.
        if (HasConsole()) args->flags &= ~static_cast<unsigned long>(CREATE_NO_WINDOW);
        created = args->processInformation;
    });
    process.start();
    // What the modifier holds is gone with this call.
    process.setCreateProcessArgumentsModifier({});
    // Qt keeps the process's information while it runs, and it runs only
    // once resumed here.
    if (process.state() == QProcess::NotRunning || !created) return;
    if (m_system->job) ::AssignProcessToJobObject(m_system->job, created->hProcess);
    ::ResumeThread(created->hThread);
}

// The process shares this process's console, where it is a group of its own.
bool PrinterProcesses::Abort(QProcess& process) {
    const auto group = static_cast<DWORD>(process.processId());
    return group != 0 && ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, group) != 0;
}

std::string PrinterProcesses::StartFailure(const QProcess& process) const {
    return process.errorString().toStdString();
}

}  // namespace kelvane
