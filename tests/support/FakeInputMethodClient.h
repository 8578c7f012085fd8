// A helper program in a process of its own, spoken to line by line (Linux).
// FakeInputMethodClient runs quorvalinth_fake_im, the input method's side of
// the named objects; the child inherits this process's environment, so it sees
// the same XDG_RUNTIME_DIR.
#pragma once

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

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
        std::vector<char*> argv;
        for (auto& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
        ::posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
        pid_t child = -1;
        const int spawned = ::posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        if (spawned != 0) {
            startError_ = "posix_spawn " + program + ": " + std::strerror(spawned);
            ::close(ends[0]);
            return;
        }
        socket_ = ends[0];
        pid_ = child;
    }

    virtual ~LineProcess()
    {
        closeInput();
        waitForExit();
    }

    LineProcess(const LineProcess&) = delete;
    LineProcess& operator=(const LineProcess&) = delete;

    bool running() const { return pid_ > 0; }
    // Why the process did not start, for a test's failure message.
    const std::string& startError() const { return startError_; }
    pid_t pid() const { return pid_; }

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
        if (pid_ > 0)
            ::kill(pid_, SIGKILL);
        waitForExit();
    }

    // The exit status as waitpid reports it, once the process has ended.
    std::optional<int> waitForExit()
    {
        if (pid_ > 0) {
            int status = 0;
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) { }
            status_ = status;
            pid_ = -1;
        }
        if (socket_ >= 0) {
            ::close(socket_);
            socket_ = -1;
        }
        return status_;
    }

    // End of input: a well-behaved helper then exits.
    void closeInput()
    {
        if (socket_ >= 0)
            ::shutdown(socket_, SHUT_WR);
    }

private:
    int socket_ = -1;
    pid_t pid_ = -1;
    std::string buffer_;
    std::string startError_;
    std::optional<int> status_;
};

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
