// Small helpers of the Linux tests: bounded waiting, work in a child process
// (as another user), and a look at what a helper process is doing.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <grp.h>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "OwnedProcess.h"

// Polls until the condition holds; false when it never did within the bound.
template <typename Condition>
bool tryUntil(Condition condition, std::chrono::seconds bound = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Runs the work in a forked child and gives its result (0 to 255), or -1 when
// the child died otherwise (a signal such as SIGBUS) or did not end within two
// minutes. With a uid the child first becomes that user, so that it has a
// fallback folder of its own.
inline int runInChild(const std::function<int()>& work, std::optional<uid_t> uid = std::nullopt)
{
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child == 0) {
        if (uid && (::setgroups(0, nullptr) != 0 || ::setgid(*uid) != 0 || ::setuid(*uid) != 0))
            ::_exit(200);
        endWithParent(parent); // after the change of user, which would clear it
        ::_exit(work());
    }
    if (child < 0)
        return -1;
    OwnedProcess owned(child);
    const auto status = owned.waitForExit(std::chrono::minutes(2));
    return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// A user id that no other test process uses at the same time.
inline uid_t uniqueTestUid()
{
    return 200000 + static_cast<uid_t>(::getpid());
}

inline std::filesystem::path fallbackFolderOf(uid_t uid)
{
    return "/tmp/quorvalinth-" + std::to_string(uid);
}

// True while the process sleeps in a futex wait (the event's wait).
inline bool isInFutexWait(pid_t pid)
{
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    long number = -1;
    return static_cast<bool>(syscall >> number) && number == SYS_futex;
}

inline std::set<std::string> namesIn(const std::filesystem::path& folder)
{
    std::set<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error))
        names.insert(entry.path().filename().string());
    return names;
}

inline std::string contentOf(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

inline void writeBytes(const std::filesystem::path& file, const std::string& bytes)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A symbolic link that another user planted: root makes it and gives it away.
inline bool plantLinkOf(uid_t owner, const std::filesystem::path& target, const std::filesystem::path& link)
{
    std::error_code error;
    std::filesystem::create_symlink(target, link, error);
    return !error && ::lchown(link.c_str(), owner, owner) == 0;
}

// Anything at the path, a dangling link included.
inline bool somethingAt(const std::filesystem::path& path)
{
    struct stat status { };
    return ::lstat(path.c_str(), &status) == 0;
}

// A second process that holds the file at the path with a shared flock, as
// the holder of a named object does, until this ends.
class FileHolder {
public:
    explicit FileHolder(const std::filesystem::path& file)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        const pid_t parent = ::getpid();
        const pid_t child = ::fork();
        if (child == 0) {
            endWithParent(parent);
            const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK);
            const char answer = fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) == 0 ? '1' : '0';
            (void)!::write(ready[1], &answer, 1);
            for (;;)
                ::pause();
        }
        ::close(ready[1]);
        if (child > 0)
            process_ = OwnedProcess(child);
        char answer = '0';
        held_ = child > 0 && ::read(ready[0], &answer, 1) == 1 && answer == '1';
        ::close(ready[0]);
    }
    ~FileHolder() { process_.kill(); }
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;

    bool held() const { return held_; }

private:
    OwnedProcess process_;
    bool held_ = false;
};
