// A helper program in a process of its own, spoken to line by line.
// FakeInputMethodClient runs quorvalinth_fake_im, the input method's side of
// the named objects; the child inherits this process's environment, so it sees
// the same XDG_RUNTIME_DIR (Linux) or the same session (Windows).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "OwnedProcess.h"

#ifndef _WIN32
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

class LineProcess {
public:
    // No answer within this time counts as no answer, so that a test never hangs.
    static constexpr std::chrono::milliseconds AnswerTimeout { 30000 };

    explicit LineProcess(const std::string& program, std::vector<std::string> arguments = {})
    {
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
            startError_ = "socketpair: " + std::string(std::strerror(errno));
            return;
        }
        std::vector<std::string> words { program };
        words.insert(words.end(), arguments.begin(), arguments.end());
        process_ = OwnedProcess(words, { ends[1], ends[1], {} });
        ::close(ends[1]);
        if (process_.pid() <= 0) {
            startError_ = process_.startError();
            ::close(ends[0]);
            return;
        }
        socket_ = ends[0];
    }

    virtual ~LineProcess()
    {
        closeInput();
        waitForExit();
    }

    LineProcess(const LineProcess&) = delete;
    LineProcess& operator=(const LineProcess&) = delete;

    // Started, and not yet waited for.
    bool running() const { return process_.pid() > 0; }
    // Why the process did not start, for a test's failure message.
    const std::string& startError() const { return startError_; }
    pid_t pid() const { return process_.pid(); }

    // Sends one line (the newline is added).
    bool send(const std::string& line)
    {
        if (socket_ < 0)
            return false;
        const std::string whole = line + "\n";
        std::size_t done = 0;
        while (done < whole.size()) {
            const auto sent = ::send(socket_, whole.data() + done, whole.size() - done, MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0)
                return false;
            done += static_cast<std::size_t>(sent);
        }
        return true;
    }

    // The next line, or nothing when none comes within the timeout or the
    // process has closed its output.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout = AnswerTimeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                auto line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return line;
            }
            if (socket_ < 0)
                return std::nullopt;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() < 0)
                return std::nullopt;
            pollfd ready { socket_, POLLIN, 0 };
            const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
            if (polled < 0 && errno == EINTR)
                continue;
            if (polled <= 0)
                return std::nullopt;
            char chunk[4096];
            const auto got = ::recv(socket_, chunk, sizeof chunk, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return std::nullopt;
            buffer_.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // One command, one answer; "" when there is no answer.
    std::string ask(const std::string& command)
    {
        if (!running() && !startError_.empty())
            return "not started: " + startError_;
        if (!send(command))
            return "";
        return readLine().value_or("");
    }

    // Ends the process at once, as a crash would: it cleans nothing up.
    void kill()
    {
        process_.kill();
        waitForExit();
    }

    // The exit status as waitpid reports it, once the process has ended; one
    // that has not ended by itself within the answer timeout is killed.
    std::optional<int> waitForExit()
    {
        auto status = process_.waitForExit(AnswerTimeout);
        if (!status)
            status = process_.kill();
        if (socket_ >= 0) {
            ::close(socket_);
            socket_ = -1;
        }
        return status;
    }

    // End of input: a well-behaved helper then exits.
    void closeInput()
    {
        if (socket_ >= 0)
            ::shutdown(socket_, SHUT_WR);
    }

private:
    OwnedProcess process_;
    int socket_ = -1;
    std::string buffer_;
    std::string startError_;
};

#else
#include <windows.h>

// The same over two anonymous pipes; a relative program name is taken from
// this test's own folder.
class LineProcess {
public:
    static constexpr std::chrono::milliseconds AnswerTimeout { 30000 };

    explicit LineProcess(const std::string& program, std::vector<std::string> arguments = {})
    {
        SECURITY_ATTRIBUTES inheritable { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
        HANDLE childInput = nullptr;
        HANDLE childOutput = nullptr;
        if (!CreatePipe(&childInput, &input_, &inheritable, 0)) {
            startError_ = "CreatePipe failed with Windows error " + std::to_string(GetLastError());
            return;
        }
        if (!CreatePipe(&output_, &childOutput, &inheritable, 0)) {
            startError_ = "CreatePipe failed with Windows error " + std::to_string(GetLastError());
            CloseHandle(childInput);
            return;
        }
        SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
        std::wstring path = wide(program);
        if (path.find(L'\\') == std::wstring::npos && path.find(L'/') == std::wstring::npos)
            path = ownFolder() + path;
        std::wstring commandLine = L"\"" + path + L"\"";
        for (const auto& argument : arguments)
            commandLine += L" \"" + wide(argument) + L"\"";
        STARTUPINFOW startup {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = childInput;
        startup.hStdOutput = childOutput;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        process_ = OwnedProcess(path.c_str(), commandLine, true, CREATE_NO_WINDOW, &startup);
        CloseHandle(childInput);
        CloseHandle(childOutput);
        if (!process_.started()) {
            startError_ = "CreateProcessW " + program + " failed with Windows error "
                + std::to_string(process_.startError());
            closeHandle(input_);
            closeHandle(output_);
            return;
        }
    }

    virtual ~LineProcess()
    {
        closeInput();
        waitForExit();
    }

    LineProcess(const LineProcess&) = delete;
    LineProcess& operator=(const LineProcess&) = delete;

    bool running() const { return process_.started(); }
    // Why the process did not start, for a test's failure message.
    const std::string& startError() const { return startError_; }
    DWORD pid() const { return process_.id(); }

    bool send(const std::string& line)
    {
        if (input_ == nullptr)
            return false;
        const std::string whole = line + "\n";
        std::size_t done = 0;
        while (done < whole.size()) {
            DWORD written = 0;
            if (!WriteFile(
                    input_, whole.data() + done, static_cast<DWORD>(whole.size() - done), &written, nullptr)
                || written == 0)
                return false;
            done += written;
        }
        return true;
    }

    std::optional<std::string> readLine(std::chrono::milliseconds timeout = AnswerTimeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (const auto end = buffer_.find('\n'); end != std::string::npos) {
                auto line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return line;
            }
            if (output_ == nullptr)
                return std::nullopt;
            // Anonymous pipes have no timed read: look, and read only what is there.
            DWORD ready = 0;
            if (!PeekNamedPipe(output_, nullptr, 0, nullptr, &ready, nullptr))
                return std::nullopt;
            if (ready == 0) {
                if (std::chrono::steady_clock::now() > deadline)
                    return std::nullopt;
                Sleep(2);
                continue;
            }
            char chunk[4096];
            DWORD got = 0;
            if (!ReadFile(output_, chunk, ready < sizeof chunk ? ready : DWORD(sizeof chunk), &got, nullptr)
                || got == 0)
                return std::nullopt;
            buffer_.append(chunk, got);
        }
    }

    std::string ask(const std::string& command)
    {
        if (!running() && !startError_.empty())
            return "not started: " + startError_;
        if (!send(command))
            return "";
        return readLine().value_or("");
    }

    // Ends the process at once, as a crash would: it cleans nothing up.
    void kill()
    {
        process_.terminate(137);
        waitForExit();
    }

    // The exit code once the process has ended; one that has not ended by
    // itself within the answer timeout is ended.
    std::optional<int> waitForExit()
    {
        if (process_.started()) {
            auto code = process_.waitForExit(static_cast<DWORD>(AnswerTimeout.count()));
            if (!code && process_.terminate(137))
                code = process_.waitForExit(0);
            if (code)
                status_ = static_cast<int>(*code);
            process_.end();
        }
        closeHandle(input_);
        closeHandle(output_);
        return status_;
    }

    void closeInput() { closeHandle(input_); }

private:
    static std::wstring wide(const std::string& utf8)
    {
        std::wstring text(utf8.size(), L'\0');
        const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
            text.data(), static_cast<int>(text.size()));
        text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
        return text;
    }
    static std::wstring ownFolder()
    {
        std::wstring buffer(32768, L'\0');
        buffer.resize(GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
        return buffer.substr(0, buffer.find_last_of(L'\\') + 1);
    }
    static void closeHandle(HANDLE& handle)
    {
        if (handle != nullptr)
            CloseHandle(handle);
        handle = nullptr;
    }

    HANDLE input_ = nullptr;
    HANDLE output_ = nullptr;
    OwnedProcess process_;
    std::string buffer_;
    std::string startError_;
    std::optional<int> status_;
};
#endif

#ifdef QUORVALINTH_FAKE_IM
inline constexpr char FakeInputMethodProgram[] = QUORVALINTH_FAKE_IM;
#endif

class FakeInputMethodClient : public LineProcess {
public:
#ifdef QUORVALINTH_FAKE_IM
    FakeInputMethodClient()
        : LineProcess(FakeInputMethodProgram)
    { }
#endif
    explicit FakeInputMethodClient(const std::string& program)
        : LineProcess(program)
    { }

    ~FakeInputMethodClient() override
    {
        if (running() && send("quit"))
            readLine();
    }
};
