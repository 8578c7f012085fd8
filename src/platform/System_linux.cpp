// The Linux stand-in for the Windows calls: XDG folders, POSIX files, and the
// named objects as held files in the per-user runtime folder.
#include "Platform.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <pwd.h>
#include <random>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "linux/BusGuard.h"
#include "linux/DesktopEntry.h"
#include "linux/EventObject.h"
#include "linux/NamedObjects.h"
#include "linux/PathWalk.h"

namespace Platform {
namespace {

using Linux::Descriptor;
using Linux::Entry;
using Linux::EntryEnd;
using Linux::HeldObject;
using Linux::Presence;
using Linux::Walked;

constexpr char AutostartFileName[] = "Quorvalinth.desktop";

// What a section or event handle stands for. A section handle without a file
// means "something is at the name that cannot be mapped".
struct SectionObject {
    std::shared_ptr<const Linux::RuntimeFolder> folder; // keeps held.folder open
    HeldObject held;
    bool writable = false;
};

struct EventObject {
    std::shared_ptr<const Linux::RuntimeFolder> folder;
    HeldObject held;
    Linux::EventWords* words = nullptr;
};

constexpr std::size_t SectionWords = SectionSize / 4;

// What mapSection hands out: a copy of the section's bytes. Only this backend
// touches the shared mapping, word by word under the bus-error guard, so that
// a file cut short by another process ends the access, never the program.
struct SectionView {
    alignas(4) std::uint8_t bytes[SectionSize]; // the caller's view; first, so that the view leads here
    std::uint32_t published[SectionWords]; // the section's words as last read or written
    std::uint32_t* mapping = nullptr; // kept only for a view mapped for writing
    bool lost = false; // a bus error came: the section counts as absent from then on
};

SectionView* viewOf(std::uint8_t* bytes)
{
    return reinterpret_cast<SectionView*>(bytes);
}

bool loadSection(SectionView& view, const std::uint32_t* mapping)
{
    return Linux::underBusGuard(mapping, SectionSize, [&] {
        for (std::size_t i = 0; i < SectionWords; ++i)
            view.published[i] = __atomic_load_n(mapping + i, __ATOMIC_SEQ_CST);
    });
}

// The mask of the bytes in which two words differ.
std::uint32_t differingBytes(std::uint32_t a, std::uint32_t b)
{
    std::uint32_t mask = 0;
    for (std::uint32_t byte = 0xFF; byte != 0; byte <<= 8)
        mask |= (a & byte) != (b & byte) ? byte : 0;
    return mask;
}

// Puts the bytes the caller stored into the section. Only changed bytes are
// written, each word in one atomic step, so that bytes the caller left alone
// keep what the other process put there meanwhile.
void publishSection(SectionView& view)
{
    if (view.mapping == nullptr || view.lost)
        return;
    std::uint32_t* const mapping = view.mapping;
    view.lost = !Linux::underBusGuard(mapping, SectionSize, [&] {
        for (std::size_t i = 0; i < SectionWords; ++i) {
            std::uint32_t mine = 0;
            std::memcpy(&mine, view.bytes + i * 4, 4);
            const auto mask = differingBytes(mine, view.published[i]);
            if (mask == 0)
                continue;
            auto current = __atomic_load_n(mapping + i, __ATOMIC_SEQ_CST);
            while (!__atomic_compare_exchange_n(mapping + i, &current, (current & ~mask) | (mine & mask),
                false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST)) { }
            view.published[i] = mine;
        }
    });
}

// The section last mapped for reading, kept from one poll to the next: a new
// mapping and its first touch cost more than every check of an open together.
// It is read only while the section is held, and only while the held file is
// the one it maps; the mapping itself holds nothing.
struct ReadMapping {
    ReadMapping(void* mapped, dev_t device, ino_t inode)
        : words(static_cast<const std::uint32_t*>(mapped))
        , device(device)
        , inode(inode)
    { }
    ~ReadMapping() { ::munmap(const_cast<std::uint32_t*>(words), SectionSize); }
    ReadMapping(const ReadMapping&) = delete;
    ReadMapping& operator=(const ReadMapping&) = delete;

    const std::uint32_t* const words;
    const dev_t device;
    const ino_t inode;
};

std::mutex readMappingLock;
std::shared_ptr<const ReadMapping> readMapping;

void registerForkHandlers()
{
    // A child forked while another thread holds the lock must not inherit it locked.
    static const bool registered = ::pthread_atfork([] { readMappingLock.lock(); },
                                       [] { readMappingLock.unlock(); }, [] { readMappingLock.unlock(); })
        == 0;
    (void)registered;
}

std::shared_ptr<const ReadMapping> mappingForReading(const HeldObject& held)
{
    registerForkHandlers();
    const std::lock_guard lock(readMappingLock);
    if (readMapping && readMapping->device == held.device && readMapping->inode == held.inode)
        return readMapping;
    readMapping.reset();
    // A kept mapping keeps its open file alive, and a holder lock taken through that
    // file would live as long: it is made through a second opening that holds nothing.
    const int unlocked = held.inode != 0
        ? ::open(("/proc/self/fd/" + std::to_string(held.file)).c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC)
        : -1;
    struct stat status { };
    const bool keep = unlocked >= 0 && ::fstat(unlocked, &status) == 0 && status.st_dev == held.device
        && status.st_ino == held.inode;
    void* mapped = ::mmap(nullptr, SectionSize, PROT_READ, MAP_SHARED, keep ? unlocked : held.file, 0);
    if (unlocked >= 0)
        ::close(unlocked);
    if (mapped == MAP_FAILED)
        return nullptr;
    auto mapping = std::make_shared<const ReadMapping>(mapped, held.device, held.inode);
    if (keep)
        readMapping = mapping; // otherwise it ends with this read
    return mapping;
}

// No section at the name: the kept mapping would only keep a removed file alive.
void forgetReadMapping()
{
    registerForkHandlers();
    const std::lock_guard lock(readMappingLock);
    readMapping.reset();
}

SectionObject* sectionOf(Handle handle)
{
    return reinterpret_cast<SectionObject*>(handle);
}
EventObject* eventOf(Handle handle)
{
    return reinterpret_cast<EventObject*>(handle);
}

bool isAbsolute(const char* value)
{
    return value != nullptr && value[0] == '/';
}

std::optional<std::filesystem::path> homeFolder()
{
    if (const char* home = std::getenv("HOME"); isAbsolute(home))
        return std::filesystem::path(home);
    std::array<char, 4096> buffer {};
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr
        && isAbsolute(found->pw_dir))
        return std::filesystem::path(found->pw_dir);
    return std::nullopt;
}

std::optional<std::filesystem::path> configHome()
{
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); isAbsolute(config))
        return std::filesystem::path(config);
    if (auto home = homeFolder())
        return *home / ".config";
    return std::nullopt;
}

std::optional<std::filesystem::path> autostartEntryPath()
{
    if (auto config = configHome())
        return *config / "autostart" / AutostartFileName;
    return std::nullopt;
}

bool writeAll(int fd, std::string_view bytes)
{
    return Linux::writeAll(fd, { reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size() });
}

// Whole file, however large; only regular files (a FIFO would never end).
std::optional<std::string> readWhole(int file)
{
    const Descriptor fd(file);
    struct stat status { };
    if (!fd.valid() || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    // Read straight into the text, sized by the file; a file that grows
    // meanwhile is read on to its end.
    std::string bytes(static_cast<std::size_t>(status.st_size) + 1, '\0');
    std::size_t filled = 0;
    for (;;) {
        if (filled == bytes.size())
            bytes.resize(bytes.size() * 2);
        const auto got = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0) {
            bytes.resize(filled);
            return bytes;
        }
        filled += static_cast<std::size_t>(got);
    }
}

constexpr int ReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// A file of ours: its folder walked from "/" and the links at its name
// resolved, by the rules of PathWalk.h. Nothing is done by path after this.
struct Located {
    Walked walked = Walked::Failed;
    Descriptor folder; // the file's own folder
    Entry entry;
    bool found() const { return walked == Walked::Reached; }
};

Located locate(const std::filesystem::path& file)
{
    Located located;
    const auto name = file.filename().string();
    if (name.empty() || name == "." || name == "..") {
        located.walked = Walked::Missing; // a folder's path, not a file's
        return located;
    }
    auto walk = Linux::walkToFolder(file.parent_path().string());
    located.walked = walk.result;
    located.folder = std::move(walk.folder);
    if (located.found())
        located.entry = Linux::resolveEntry(located.folder.get(), name);
    return located;
}

// Where a read finds the file: at the name, or where links that may be
// followed lead. A link that may not be followed is no file at all.
bool readable(const Entry& entry)
{
    return (entry.end == EntryEnd::Itself || entry.end == EntryEnd::Through) && entry.present
        && S_ISREG(entry.status.st_mode);
}

std::string siblingName(const std::string& name)
{
    static std::random_device random;
    return std::string(".").append(name).append(".").append(std::to_string(random())).append(".new");
}

// Siblings of writers killed before their rename would pile up. Each writer
// holds a shared lock on the folder while its sibling exists, so whoever gets
// the folder's lock exclusively knows that every sibling there is a dead one's.
void removeDeadSiblings(int folder, const std::string& name)
{
    if (::flock(folder, LOCK_EX | LOCK_NB) != 0)
        return; // another writer is at work: its sibling is alive
    const auto prefix = std::string(".").append(name).append(".");
    Descriptor listed = Linux::openForUse(folder);
    DIR* listing = listed.valid() ? ::fdopendir(listed.get()) : nullptr;
    if (listing == nullptr)
        return;
    listed.release(); // the listing owns it now
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view found(entry->d_name);
        if (found.size() > prefix.size() + 4 && found.starts_with(prefix) && found.ends_with(".new"))
            ::unlinkat(folder, entry->d_name, 0);
    }
    ::closedir(listing);
}

// The replacement keeps what the user gave the file it replaces: its mode, and
// its owner and group as far as this process may give them away.
void takeOverOwnership(int created, const struct stat& replaced)
{
    if (::fchown(created, replaced.st_uid, replaced.st_gid) != 0)
        (void)::fchown(created, static_cast<uid_t>(-1), replaced.st_gid); // a group of ours, at least
    ::fchmod(created, replaced.st_mode & 07777); // after the owner: a change of owner clears set-id bits
}

// A new sibling, flushed, then renamed over the name; the folder is flushed
// last so that the rename survives a crash. All of it in the one folder that
// was walked: renamed or swapped meanwhile, the file lands in it or nowhere.
bool replaceIn(int walked, const std::string& name, std::string_view bytes)
{
    Descriptor folder = Linux::openForUse(walked);
    if (!folder.valid())
        return false;
    // A link still at the name is one not to follow: it is replaced like a new file.
    struct stat replaced { };
    const bool replacing = ::fstatat(folder.get(), name.c_str(), &replaced, AT_SYMLINK_NOFOLLOW) == 0
        && S_ISREG(replaced.st_mode);
    removeDeadSiblings(folder.get(), name);
    // Held until this function returns. Never blocking: a stranger's lock on
    // the folder must not stall a save; without it the save still goes on.
    for (int attempt = 0; attempt < 200 && ::flock(folder.get(), LOCK_SH | LOCK_NB) != 0; ++attempt) {
        const timespec millisecond { 0, 1000000 };
        ::nanosleep(&millisecond, nullptr);
    }
    std::string sibling;
    int created = -1;
    for (int attempt = 0; attempt < 16 && created < 0; ++attempt) {
        sibling = siblingName(name);
        // A new file: 0666, the umask decides, as for any file the user's programs write.
        // A replacement: private until it has the mode of the file it replaces.
        created = ::openat(folder.get(), sibling.c_str(),
            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, replacing ? 0600 : 0666);
        if (created < 0 && errno != EEXIST)
            return false;
    }
    if (created < 0)
        return false;
    Descriptor fd(created);
    if (replacing)
        takeOverOwnership(fd.get(), replaced);
    if (!writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0 || !fd.close()
        || ::renameat(folder.get(), sibling.c_str(), folder.get(), name.c_str()) != 0) {
        ::unlinkat(folder.get(), sibling.c_str(), 0);
        return false;
    }
    ::fsync(folder.get()); // the file is already replaced: a failure here changes nothing
    return true;
}

// A link (a dotfile manager's, say) that may be followed to a regular file, or
// to a missing one in a folder that is there, is written through, so that the
// link stays a link. Any other link, one to something that is no regular file
// (/dev/null), one into a folder that does not exist, or a loop, gives way to
// the file at the name itself, never written through.
bool replaceWhole(const std::filesystem::path& file, std::string_view bytes)
{
    const auto located = locate(file);
    if (!located.found() || located.entry.end == EntryEnd::Failed)
        return false; // a refused folder: nothing is written anywhere
    const auto& entry = located.entry;
    if (entry.end == EntryEnd::Through && (!entry.present || S_ISREG(entry.status.st_mode)))
        return replaceIn(entry.folder.get(), entry.name, bytes);
    return replaceIn(located.folder.get(), file.filename().string(), bytes);
}

bool makeDirectories(const std::filesystem::path& folder)
{
    return Linux::walkToFolder(folder.string(), Linux::MissingFolders::Make).result == Walked::Reached;
}

Handle sectionHandle(std::shared_ptr<const Linux::RuntimeFolder> folder, HeldObject held, bool writable)
{
    held.folder = folder->fd;
    return reinterpret_cast<Handle>(new SectionObject { std::move(folder), held, writable });
}

class LinuxSystem final : public System {
public:
    // --- Places ---------------------------------------------------------
    std::optional<std::filesystem::path> roamingAppDataFolder() override { return configHome(); }

    std::optional<std::filesystem::path> ownExecutablePath() override
    {
        auto target = Linux::linkText(AT_FDCWD, "/proc/self/exe");
        if (!target)
            return std::nullopt;
        // A binary replaced while it runs (an upgrade) is named with this mark; the
        // path means the new one. A file whose own name ends so is still running.
        constexpr std::string_view Deleted = " (deleted)";
        struct stat running { };
        struct stat named { };
        if (target->ends_with(Deleted)
            && !(::stat("/proc/self/exe", &running) == 0 && ::stat(target->c_str(), &named) == 0
                && running.st_dev == named.st_dev && running.st_ino == named.st_ino))
            target->resize(target->size() - Deleted.size());
        return std::filesystem::path(*target);
    }

    // --- Files ----------------------------------------------------------
    bool ensureDirectory(const std::filesystem::path& folder) override { return makeDirectories(folder); }

    FileState fileState(const std::filesystem::path& file) override
    {
        const auto located = locate(file);
        switch (located.walked) {
        case Walked::Reached:
            break;
        case Walked::Missing:
        case Walked::Refused: // a folder not to be entered holds no file of ours
            return FileState::Absent;
        case Walked::TooManyLinks:
        case Walked::Failed:
            return FileState::Unknown;
        }
        switch (located.entry.end) {
        case EntryEnd::Itself:
        case EntryEnd::Through:
        case EntryEnd::Dangling:
        case EntryEnd::Refused:
            return readable(located.entry) ? FileState::Present : FileState::Absent;
        case EntryEnd::TooManyLinks:
        case EntryEnd::Failed:
            break;
        }
        return FileState::Unknown;
    }

    std::optional<std::string> readFile(const std::filesystem::path& file) override
    {
        const auto located = locate(file);
        if (!readable(located.entry))
            return std::nullopt;
        const auto& entry = located.entry;
        return readWhole(::openat(entry.folder.get(), entry.name.c_str(), ReadFlags | O_NOFOLLOW));
    }

    bool replaceFile(const std::filesystem::path& file, std::string_view bytes) override
    {
        return replaceWhole(file, bytes);
    }

    // --- Shared section -------------------------------------------------
    Handle openSection(SectionAccess access) override
    {
        auto folder = Linux::keptRuntimeFolder();
        const bool writable = access == SectionAccess::ReadWrite;
        HeldObject held;
        // No safe place for named objects means that none exist.
        const auto presence = folder
            ? Linux::openHeld(folder->fd, Linux::SectionFileName, writable, SectionSize, held)
            : Presence::Absent;
        if (presence != Presence::Held)
            forgetReadMapping();
        if (presence == Presence::Absent)
            return NoHandle;
        return sectionHandle(std::move(folder), held, writable); // an unusable one opens, but will not map
    }

    Handle createSection() override
    {
        auto folder = Linux::keptRuntimeFolder();
        if (!folder)
            return NoHandle;
        const std::array<std::uint8_t, SectionSize> zeros {};
        HeldObject held;
        switch (Linux::createOrOpenHeld(folder->fd, Linux::SectionFileName, zeros, held)) {
        case Presence::Held:
        case Presence::Unusable:
            return sectionHandle(std::move(folder), held, true);
        case Presence::Absent:
            break;
        }
        return NoHandle;
    }

    std::uint8_t* mapSection(Handle section, SectionAccess access) override
    {
        const auto* object = sectionOf(section);
        if (object == nullptr || object->held.file < 0)
            return nullptr;
        const bool writable = access == SectionAccess::ReadWrite;
        if (writable && !object->writable)
            return nullptr;
        auto* view = new SectionView;
        if (!writable) {
            const auto mapping = mappingForReading(object->held);
            // A file cut short since it was opened fails here, as a failed map.
            if (mapping && loadSection(*view, mapping->words)) {
                std::memcpy(view->bytes, view->published, SectionSize);
                return view->bytes;
            }
            delete view;
            return nullptr;
        }
        void* mapped = ::mmap(nullptr, SectionSize, PROT_READ | PROT_WRITE, MAP_SHARED, object->held.file, 0);
        auto* mapping = static_cast<std::uint32_t*>(mapped);
        if (mapped == MAP_FAILED || !loadSection(*view, mapping)) {
            if (mapped != MAP_FAILED)
                ::munmap(mapped, SectionSize);
            delete view;
            return nullptr;
        }
        std::memcpy(view->bytes, view->published, SectionSize);
        view->mapping = mapping;
        return view->bytes;
    }

    void unmapSection(std::uint8_t* bytes) override
    {
        if (bytes == nullptr)
            return;
        auto* view = viewOf(bytes);
        publishSection(*view);
        if (view->mapping != nullptr)
            ::munmap(view->mapping, SectionSize);
        delete view;
    }

    void closeSection(Handle section) override
    {
        auto* object = sectionOf(section);
        if (object == nullptr)
            return;
        // A Windows section dies with its last handle; the Linux file has to be
        // removed, by the one who made it, when no one else holds it.
        Linux::releaseHeld(object->held, Linux::SectionFileName, object->held.created);
        delete object; // the runtime folder stays open for the next operation
    }

    void incrementCounter(std::uint8_t* bytes) override
    {
        auto* view = viewOf(bytes);
        // The stores before it first: whoever sees the new counter sees them.
        publishSection(*view);
        if (view->mapping == nullptr || view->lost)
            return;
        std::uint32_t* const counter = view->mapping + OffsetStateSequence / sizeof(std::uint32_t);
        view->lost = !Linux::underBusGuard(
            view->mapping, SectionSize, [&] { __atomic_add_fetch(counter, 1, __ATOMIC_SEQ_CST); });
    }

    // --- Change event ---------------------------------------------------
    Handle openEvent() override
    {
        auto folder = Linux::keptRuntimeFolder();
        if (!folder)
            return NoHandle;
        HeldObject held;
        if (Linux::openHeld(folder->fd, Linux::EventFileName, true, Linux::EventFileSize, held)
            != Presence::Held)
            return NoHandle;
        void* words = ::mmap(nullptr, Linux::EventFileSize, PROT_READ | PROT_WRITE, MAP_SHARED, held.file, 0);
        if (words == MAP_FAILED) {
            Linux::releaseHeld(held, Linux::EventFileName, false);
            return NoHandle;
        }
        return reinterpret_cast<Handle>(
            new EventObject { std::move(folder), held, static_cast<Linux::EventWords*>(words) });
    }

    // A bus error (the event's file cut short meanwhile) drops the set or reset, as for an absent event.
    void setEvent(Handle event) override
    {
        if (auto* object = eventOf(event)) {
            auto* words = object->words;
            Linux::underBusGuard(words, Linux::EventFileSize, [words] { Linux::setEventWords(words); });
        }
    }

    void resetEvent(Handle event) override
    {
        if (auto* object = eventOf(event)) {
            auto* words = object->words;
            Linux::underBusGuard(words, Linux::EventFileSize, [words] { Linux::resetEventWords(words); });
        }
    }

    void closeEvent(Handle event) override
    {
        auto* object = eventOf(event);
        if (object == nullptr)
            return;
        ::munmap(object->words, Linux::EventFileSize);
        Linux::releaseHeld(object->held, Linux::EventFileName, false); // the creator's to remove
        delete object;
    }

    void sleepMilliseconds(unsigned milliseconds) override
    {
        timespec remaining { static_cast<time_t>(milliseconds / 1000),
            static_cast<long>(milliseconds % 1000) * 1000000 };
        while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) { }
    }

    // --- Autostart value ------------------------------------------------
    bool autostartPresent() override
    {
        const auto path = autostartEntryPath();
        if (!path)
            return false;
        // A link that may not be followed is not this user's entry (a save replaces it).
        const auto located = locate(*path);
        const auto& entry = located.entry;
        switch (entry.end) {
        case EntryEnd::Itself:
            return entry.present && !S_ISDIR(entry.status.st_mode);
        case EntryEnd::Through:
        case EntryEnd::Dangling:
            return true;
        case EntryEnd::Refused:
        case EntryEnd::TooManyLinks:
        case EntryEnd::Failed:
            break;
        }
        return false;
    }

    void setAutostart(bool enable) override
    {
        const auto entry = autostartEntryPath();
        if (!entry)
            return;
        if (!enable) {
            // Whatever is at the name goes, a link itself and never its target; a
            // missing entry is the ordinary case.
            const auto folder = Linux::walkToFolder(entry->parent_path().string());
            if (folder.result == Walked::Reached)
                ::unlinkat(folder.folder.get(), AutostartFileName, 0);
            return;
        }
        const auto program = ownExecutablePath();
        if (!program || !makeDirectories(entry->parent_path()))
            return;
        replaceWhole(*entry, Linux::autostartEntry(program->string()));
    }

    // --- Program --------------------------------------------------------
    VersionInfo readVersionInfo(const std::filesystem::path&) override
    {
        return { VersionResource::Missing, {} }; // executables here carry no version resource
    }

    std::vector<std::string> processCommandLine() override
    {
        std::vector<std::string> arguments;
        const auto bytes = readWhole(::open("/proc/self/cmdline", ReadFlags));
        if (!bytes)
            return arguments;
        std::size_t start = 0;
        while (start < bytes->size()) {
            auto end = bytes->find('\0', start);
            if (end == std::string::npos)
                end = bytes->size();
            arguments.emplace_back(*bytes, start, end - start);
            start = end + 1;
        }
        return arguments;
    }
};

} // namespace

System& system()
{
    static LinuxSystem real;
    return real;
}

} // namespace Platform
