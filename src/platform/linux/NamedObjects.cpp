#include "NamedObjects.h"

#include "PathWalk.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pthread.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Platform::Linux {
namespace {

// How often a create looks again when the name is taken and freed in turn.
constexpr int CreateAttempts = 200;

bool isSafeStatus(const struct stat& status, uid_t user)
{
    return S_ISDIR(status.st_mode) && status.st_uid == user && (status.st_mode & 0777) == 0700;
}

bool isSafeFolder(int folder, struct stat& status, uid_t user)
{
    return ::fstat(folder, &status) == 0 && isSafeStatus(status, user);
}

// $XDG_RUNTIME_DIR when it is absolute; empty otherwise.
std::string xdgRuntimePath()
{
    const char* value = std::getenv("XDG_RUNTIME_DIR");
    if (value == nullptr || value[0] != '/')
        return {};
    return value;
}

constexpr char FallbackParent[] = "/tmp";

std::string fallbackName(uid_t user)
{
    return "quorvalinth-" + std::to_string(user);
}

struct OpenedFolder {
    int fd = -1;
    std::string path;
    struct stat status { };
};

// The folder at the path when the walk reaches it without a link at its end,
// opened for every use, and safe.
int openSafeFolder(const std::string& path, struct stat& status, uid_t user)
{
    const auto walk = walkToFolder(path, MissingFolders::Fail, LinkAtEnd::Refuse);
    if (walk.result != Walked::Reached)
        return -1;
    auto folder = openForUse(walk.folder.get());
    return folder.valid() && isSafeFolder(folder.get(), status, user) ? folder.release() : -1;
}

OpenedFolder openXdgRuntimeFolder(uid_t user)
{
    OpenedFolder opened;
    opened.path = xdgRuntimePath();
    if (!opened.path.empty())
        opened.fd = openSafeFolder(opened.path, opened.status, user);
    return opened;
}

OpenedFolder openFallbackRuntimeFolder(uid_t user)
{
    OpenedFolder opened;
    const auto name = fallbackName(user);
    opened.path = std::string(FallbackParent) + "/" + name;
    const auto parent = walkToFolder(FallbackParent);
    if (parent.result != Walked::Reached)
        return opened;
    const bool made = ::mkdirat(parent.folder.get(), name.c_str(), 0700) == 0;
    // O_NOFOLLOW: a link in the folder's place is never taken for the folder.
    const int folder
        = ::openat(parent.folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return opened;
    if (made)
        ::fchmod(folder, 0700); // the umask may have taken bits the folder needs
    if (!isSafeFolder(folder, opened.status, user)) {
        ::close(folder);
        return opened;
    }
    opened.fd = folder;
    return opened;
}

OpenedFolder openSafeRuntimeFolder(uid_t user)
{
    auto opened = openXdgRuntimeFolder(user);
    return opened.fd >= 0 ? opened : openFallbackRuntimeFolder(user);
}

// The folder kept open, and what it was when it was checked in full.
struct KeptFolder {
    std::shared_ptr<const RuntimeFolder> folder;
    std::string path;
    bool fromXdg = false;
    dev_t device = 0;
    ino_t inode = 0;
    uid_t user = 0;
};

std::mutex keptLock;
KeptFolder kept;

// A forked child starts afresh: it may become another user before its first operation.
void forgetInChild()
{
    kept = KeptFolder {};
    keptLock.unlock();
}

void registerForkHandlers()
{
    static const bool registered
        = ::pthread_atfork([] { keptLock.lock(); }, [] { keptLock.unlock(); }, forgetInChild) == 0;
    (void)registered;
}

bool pathIsStill(const std::string& path, const KeptFolder& folder)
{
    struct stat status { };
    return ::lstat(path.c_str(), &status) == 0 && isSafeStatus(status, folder.user)
        && status.st_dev == folder.device && status.st_ino == folder.inode;
}

// The same choice that a fresh open would make, with one look at the path.
bool stillChosen(const KeptFolder& folder)
{
    const auto xdg = xdgRuntimePath();
    if (folder.fromXdg)
        return xdg == folder.path && pathIsStill(folder.path, folder);
    struct stat status { };
    // A look at the path first; the walk only when that look finds it safe.
    if (!xdg.empty() && ::lstat(xdg.c_str(), &status) == 0 && isSafeStatus(status, folder.user)) {
        const int safe = openSafeFolder(xdg, status, folder.user);
        if (safe >= 0) {
            ::close(safe);
            return false; // $XDG_RUNTIME_DIR has become safe: it is chosen now
        }
    }
    return pathIsStill(folder.path, folder);
}

// Long enough, and without holes: a mapped hole that the filesystem cannot
// fill when it is touched (a full tmpfs) raises SIGBUS.
bool isWholeObject(const struct stat& opened, std::size_t minimumSize)
{
    return opened.st_size >= static_cast<off_t>(minimumSize)
        && static_cast<off_t>(opened.st_blocks) * 512 >= opened.st_size;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when the name still leads to the file that was opened.
bool nameLeadsTo(int folder, const char* name, const struct stat& opened)
{
    struct stat current { };
    return ::fstatat(folder, name, &current, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(current, opened);
}

// Only with the exclusive lock held: nobody else can remove or replace the
// name meanwhile, so the check and the removal cannot be overtaken.
void removeIfStillNamed(int folder, const char* name, const struct stat& opened)
{
    if (nameLeadsTo(folder, name, opened))
        ::unlinkat(folder, name, 0);
}

void pauseBriefly()
{
    const timespec millisecond { 0, 1000000 };
    ::nanosleep(&millisecond, nullptr);
}

enum class Creation { Created, NameTaken, Failed };

// A new object under a private name, filled and held, then linked to the name:
// link() never replaces, so whoever sees the name sees a held, complete object.
Creation createHeld(
    int folder, const char* name, std::span<const std::uint8_t> initialBytes, int attempt, HeldObject& object)
{
    static std::atomic<unsigned> serial = 0;
    const std::string privateName = std::string(".") + name + "." + std::to_string(::getpid()) + "."
        + std::to_string(attempt) + "." + std::to_string(++serial);
    const int file
        = ::openat(folder, privateName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (file < 0)
        return Creation::Failed;
    // Real bytes, not a hole: a mapped hole on a full filesystem would fault on the first store.
    bool ready = writeAll(file, initialBytes) && ::flock(file, LOCK_SH | LOCK_NB) == 0;
    int linkError = 0;
    if (ready && ::linkat(folder, privateName.c_str(), folder, name, 0) != 0) {
        linkError = errno;
        ready = false;
    }
    ::unlinkat(folder, privateName.c_str(), 0);
    if (!ready) {
        ::close(file);
        return linkError == EEXIST ? Creation::NameTaken : Creation::Failed;
    }
    object.folder = folder;
    object.file = file;
    object.created = true;
    return Creation::Created;
}

} // namespace

bool writeAll(int file, std::span<const std::uint8_t> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto written = ::write(file, bytes.data() + done, bytes.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

int openRuntimeFolder()
{
    return openSafeRuntimeFolder(::geteuid()).fd;
}

RuntimeFolder::RuntimeFolder(int descriptor)
    : fd(descriptor)
{ }

RuntimeFolder::~RuntimeFolder()
{
    ::close(fd);
}

std::shared_ptr<const RuntimeFolder> keptRuntimeFolder()
{
    registerForkHandlers();
    const std::lock_guard lock(keptLock);
    if (kept.folder && stillChosen(kept))
        return kept.folder;
    const uid_t user = ::geteuid();
    kept = KeptFolder {};
    const auto xdg = openXdgRuntimeFolder(user);
    const auto opened = xdg.fd >= 0 ? xdg : openFallbackRuntimeFolder(user);
    if (opened.fd < 0)
        return nullptr; // nothing kept: the next call looks again
    kept.folder = std::make_shared<const RuntimeFolder>(opened.fd);
    kept.path = opened.path;
    kept.fromXdg = xdg.fd >= 0;
    kept.device = opened.status.st_dev;
    kept.inode = opened.status.st_ino;
    kept.user = user;
    return kept.folder;
}

Presence openHeld(int folder, const char* name, bool writable, std::size_t minimumSize, HeldObject& object)
{
    for (int attempt = 0; attempt < CreateAttempts; ++attempt) {
        // O_NONBLOCK: a FIFO at the name must not stall the open.
        const int file = ::openat(
            folder, name, (writable ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (file < 0)
            return errno == ENOENT ? Presence::Absent : Presence::Unusable;
        struct stat opened { };
        if (::fstat(file, &opened) != 0 || !S_ISREG(opened.st_mode)) {
            ::close(file);
            return Presence::Unusable;
        }
        if (::flock(file, LOCK_EX | LOCK_NB) == 0) {
            // Nobody holds it, whatever its size: a holder died without removing it.
            removeIfStillNamed(folder, name, opened);
            ::close(file);
            return Presence::Absent;
        }
        if (!isWholeObject(opened, minimumSize)) {
            ::close(file);
            return Presence::Unusable;
        }
        if (::flock(file, LOCK_SH | LOCK_NB) != 0) {
            // Another process holds it exclusively: it is removing it right now.
            ::close(file);
            return Presence::Absent;
        }
        if (nameLeadsTo(folder, name, opened)) {
            object.folder = folder;
            object.file = file;
            object.created = false;
            object.device = opened.st_dev;
            object.inode = opened.st_ino;
            return Presence::Held;
        }
        // Removed (and perhaps made anew) between our open and our lock: look again.
        ::close(file);
    }
    return Presence::Absent;
}

Presence createOrOpenHeld(
    int folder, const char* name, std::span<const std::uint8_t> initialBytes, HeldObject& object)
{
    for (int attempt = 0; attempt < CreateAttempts; ++attempt) {
        const auto presence = openHeld(folder, name, true, initialBytes.size(), object);
        if (presence != Presence::Absent)
            return presence;
        switch (createHeld(folder, name, initialBytes, attempt, object)) {
        case Creation::Created:
            return Presence::Held;
        case Creation::Failed:
            return Presence::Absent;
        case Creation::NameTaken:
            // Someone else's object appeared, or a dying one is still being removed.
            if (attempt > 0)
                pauseBriefly();
            break;
        }
    }
    return Presence::Absent;
}

void releaseHeld(HeldObject& object, const char* name, bool removeWhenUnheld)
{
    if (object.file < 0)
        return;
    // The exclusive lock is granted only when no other process holds the object.
    // A refused conversion drops our shared lock too; we are closing anyway.
    struct stat opened { };
    if (removeWhenUnheld && ::fstat(object.file, &opened) == 0
        && ::flock(object.file, LOCK_EX | LOCK_NB) == 0)
        removeIfStillNamed(object.folder, name, opened);
    ::close(object.file);
    object.file = -1;
}

} // namespace Platform::Linux
