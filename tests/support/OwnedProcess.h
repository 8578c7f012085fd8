// A process a test has started, ended with its owner however the test ends:
// a failed assertion that returns early, an exception, or a process that never
// ends by itself (its window never shown, its X server gone). Should the test
// process itself die first, the system ends its processes too.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

// In a child just forked: it is killed when the parent's thread that forked it
// ends, however it ends. Async-signal-safe.
inline void endWithParent(pid_t parent)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) // the parent ended before the line above
        ::_exit(127);
}

// A started process's standard input and output: a descriptor of this process,
// or -1 for /dev/null as input and this process's own output; its standard
// error is appended to the log file when one is named.
struct ProcessStreams {
    int input = -1;
    int output = -1;
    std::string errorLog;
};

class OwnedProcess {
public:
    OwnedProcess() = default;

    // Takes over a child this process has forked.
    explicit OwnedProcess(pid_t child)
        : pid_(child)
    { }

    // Starts words[0] (looked up in PATH when it has no slash) with the rest as
    // its arguments, and this process's environment or the one given.
    explicit OwnedProcess(const std::vector<std::string>& words, const ProcessStreams& streams = {},
        const std::vector<std::string>& environment = {})
    {
        if (words.empty()) {
            error_ = "nothing to start";
            return;
        }
        // Everything the child needs is made here: after fork it may only make async-signal-safe calls.
        const std::string program = found(words.front());
        std::vector<std::string> arguments = words;
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        std::vector<std::string> variables = environment;
        std::vector<char*> envp;
        for (auto& variable : variables)
            envp.push_back(variable.data());
        envp.push_back(nullptr);
        char** const childEnvironment = environment.empty() ? environ : envp.data();
        const char* const log = streams.errorLog.empty() ? nullptr : streams.errorLog.c_str();

        int report[2]; // the child's errno when it cannot exec; closed by a good exec
        if (::pipe2(report, O_CLOEXEC) != 0) {
            error_ = "pipe: " + std::string(std::strerror(errno));
            return;
        }
        const pid_t parent = ::getpid();
        const pid_t child = ::fork();
        if (child == 0) {
            endWithParent(parent);
            const int input = streams.input >= 0 ? streams.input : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
            const int errors = log ? ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600) : -1;
            if (input >= 0 && ::dup2(input, STDIN_FILENO) >= 0
                && (streams.output < 0 || ::dup2(streams.output, STDOUT_FILENO) >= 0)
                && (!log || (errors >= 0 && ::dup2(errors, STDERR_FILENO) >= 0)))
                ::execve(program.c_str(), argv.data(), childEnvironment);
            const int failure = errno;
            (void)!::write(report[1], &failure, sizeof failure);
            ::_exit(127);
        }
        const int forkError = errno;
        ::close(report[1]);
        if (child < 0) {
            ::close(report[0]);
            error_ = "fork: " + std::string(std::strerror(forkError));
            return;
        }
        pid_ = child;
        int failure = 0;
        ssize_t got = 0;
        while ((got = ::read(report[0], &failure, sizeof failure)) < 0 && errno == EINTR) { }
        ::close(report[0]);
        if (got > 0) {
            waitForExit(std::chrono::seconds(10));
            error_ = words.front() + ": " + std::strerror(failure);
        }
    }

    ~OwnedProcess() { end(); }

    OwnedProcess(OwnedProcess&& other) noexcept
        : pid_(std::exchange(other.pid_, -1))
        , status_(std::exchange(other.status_, std::nullopt))
        , error_(std::move(other.error_))
    { }
    OwnedProcess& operator=(OwnedProcess&& other) noexcept
    {
        if (this != &other) {
            end();
            pid_ = std::exchange(other.pid_, -1);
            status_ = std::exchange(other.status_, std::nullopt);
            error_ = std::move(other.error_);
        }
        return *this;
    }
    OwnedProcess(const OwnedProcess&) = delete;
    OwnedProcess& operator=(const OwnedProcess&) = delete;

    // Started, and not yet seen to end; -1 otherwise.
    pid_t pid() const { return pid_; }
    // Why it did not start, for a test's failure message.
    const std::string& startError() const { return error_; }

    // True while it has not ended.
    bool running() { return pid_ > 0 && !waitForExit(std::chrono::milliseconds(0)); }

    // The status as waitpid gives it once the process has ended within the
    // bound; nothing while it runs.
    std::optional<int> waitForExit(std::chrono::milliseconds bound)
    {
        const auto deadline = std::chrono::steady_clock::now() + bound;
        while (pid_ > 0) {
            int status = 0;
            const pid_t seen = ::waitpid(pid_, &status, WNOHANG);
            if (seen == pid_ || (seen < 0 && errno == ECHILD)) {
                pid_ = -1;
                if (seen > 0)
                    status_ = status;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline)
                return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return status_;
    }

    // Asks it to end (SIGTERM: a server removes its sockets), and kills it when
    // it is still there after the grace; its status.
    std::optional<int> end(std::chrono::milliseconds grace = std::chrono::seconds(5))
    {
        if (pid_ <= 0)
            return status_;
        ::kill(pid_, SIGTERM);
        if (const auto status = waitForExit(grace))
            return status;
        return kill();
    }

    // Ends it at once, as a crash would; its status.
    std::optional<int> kill()
    {
        if (pid_ > 0)
            ::kill(pid_, SIGKILL);
        return waitForExit(std::chrono::seconds(10));
    }

private:
    static std::string found(const std::string& name)
    {
        if (name.find('/') != std::string::npos)
            return name;
        const char* path = std::getenv("PATH");
        std::string folders = path ? path : "/usr/local/bin:/usr/bin:/bin";
        for (std::size_t start = 0; start <= folders.size();) {
            const auto end = std::min(folders.find(':', start), folders.size());
            const std::string candidate
                = (end > start ? folders.substr(start, end - start) : ".") + "/" + name;
            struct stat status { };
            if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode)
                && ::access(candidate.c_str(), X_OK) == 0)
                return candidate;
            start = end + 1;
        }
        return name; // not found: exec reports it
    }

    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string error_;
};

#else
#include <windows.h>

// The same for a process created with CreateProcessW. Every process started
// here joins one job that ends its processes when its last handle closes,
// which happens when this process ends, however it ends. What those processes
// start themselves stays out of the job: Wine's desktop process, which every
// program of the session shares, may be one of them.
class OwnedProcess {
public:
    OwnedProcess() = default;

    // CreateProcessW with these arguments; the thread's handle is not kept.
    OwnedProcess(const wchar_t* application, std::wstring commandLine, bool inheritHandles = false,
        DWORD flags = 0, STARTUPINFOW* startup = nullptr)
    {
        STARTUPINFOW plain {};
        plain.cb = sizeof plain;
        PROCESS_INFORMATION info {};
        // Suspended until it is in the job, so that it never runs outside it.
        if (!CreateProcessW(application, commandLine.data(), nullptr, nullptr, inheritHandles ? TRUE : FALSE,
                flags | CREATE_SUSPENDED, nullptr, nullptr, startup ? startup : &plain, &info)) {
            error_ = GetLastError();
            return;
        }
        AssignProcessToJobObject(job(), info.hProcess); // without it, the owner alone ends it
        ResumeThread(info.hThread);
        CloseHandle(info.hThread);
        process_ = info.hProcess;
        id_ = info.dwProcessId;
    }

    ~OwnedProcess() { end(); }

    OwnedProcess(OwnedProcess&& other) noexcept
        : process_(std::exchange(other.process_, nullptr))
        , id_(std::exchange(other.id_, 0))
        , error_(other.error_)
    { }
    OwnedProcess& operator=(OwnedProcess&& other) noexcept
    {
        if (this != &other) {
            end();
            process_ = std::exchange(other.process_, nullptr);
            id_ = std::exchange(other.id_, 0);
            error_ = other.error_;
        }
        return *this;
    }
    OwnedProcess(const OwnedProcess&) = delete;
    OwnedProcess& operator=(const OwnedProcess&) = delete;

    bool started() const { return process_ != nullptr; }
    HANDLE handle() const { return process_; }
    DWORD id() const { return id_; }
    // The Windows error of CreateProcessW when it did not start.
    DWORD startError() const { return error_; }

    // The exit code once it has ended within the bound; nothing while it runs.
    std::optional<DWORD> waitForExit(DWORD milliseconds)
    {
        DWORD code = 0;
        if (process_ == nullptr || WaitForSingleObject(process_, milliseconds) != WAIT_OBJECT_0
            || !GetExitCodeProcess(process_, &code))
            return std::nullopt;
        return code;
    }

    // Ends it at once, as a crash or the task manager would; true once it has ended.
    bool terminate(UINT code = 99)
    {
        return process_ != nullptr && TerminateProcess(process_, code)
            && WaitForSingleObject(process_, 10000) == WAIT_OBJECT_0;
    }

    // Ends it if it still runs, and lets the handle go.
    void end()
    {
        if (process_ == nullptr)
            return;
        if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT)
            terminate();
        CloseHandle(process_);
        process_ = nullptr;
    }

private:
    // Never closed here: its last handle goes with this process.
    static HANDLE job()
    {
        static const HANDLE handle = [] {
            HANDLE created = CreateJobObjectW(nullptr, nullptr);
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits {};
            limits.BasicLimitInformation.LimitFlags
                = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_SILENT_BREAKAWAY_OK;
            if (created != nullptr)
                SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits);
            return created;
        }();
        return handle;
    }

    HANDLE process_ = nullptr;
    DWORD id_ = 0;
    DWORD error_ = 0;
};
#endif
