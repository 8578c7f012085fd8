/*
 * Resolves paths by hand: each name is opened with openat from a descriptor that starts at "/",
 * and each folder and link passed is checked by owner before the next step. walkNames does the
 * walking. It takes names from the front of a deque, puts the names of each link's text in front
 * of the ones left, and restarts at "/" for an absolute link. linksLeft is passed by reference, so
 * nested links share one budget of 40. walkToFolder drives it for a folder path, and resolveEntry
 * for the links at one final name. Failures come back as Walked or EntryEnd values.
 */
#include "PathWalk.h"

#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace Platform::Linux {
namespace {

// As many links as the kernel follows in one path.
constexpr int MostLinks = 40;
// How often a folder is made again when it vanishes between its making and its opening.
constexpr int MakeAttempts = 16;

// A descriptor together with the stat of what it names, so owner checks use the object actually
// held rather than a path.
struct Position {
    Descriptor fd;
    struct stat status { };
};

bool openRoot(Position& at)
{
    // O_PATH gives a handle for openat and fstat without needing read permission on the folder.
    at.fd = Descriptor(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    return at.fd.valid() && ::fstat(at.fd.get(), &at.status) == 0;
}

// The step from one object to the next: what root or this process's own user
// leads to is their choice; anyone else may lead only to their own.
bool unsafeStep(uid_t from, uid_t to, uid_t self)
{
    // Example with self 1000: from root or from 1000, any step is allowed; from 1001 to 1001 is
    // allowed; from 1001 to 0 or to 1000 is refused.
    return from != 0 && from != self && from != to;
}

bool mayFollow(const struct stat& link, uid_t self)
{
    // A link owned by any other user is never followed, even where the step check would let it
    // through.
    return link.st_uid == self || link.st_uid == 0;
}

// Splits at every '/' and keeps empty names. "/a" gives "", "a"; "a/" gives "a", "" because start
// <= size lets one more round run after a final slash; an empty path gives one "".
std::deque<std::string> namesOf(std::string_view path)
{
    std::deque<std::string> names;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        names.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    return names;
}

// True when what is left stays at the current place, so the link just met is the path's last name.
bool onlyDotsLeft(const std::deque<std::string>& names)
{
    for (const auto& name : names)
        if (!name.empty() && name != ".")
            return false;
    return true;
}

Walked fromErrno()
{
    // Reads errno as left by the failing call, so it must be called before anything else can
    // change it.
    return errno == ENOENT || errno == ENOTDIR ? Walked::Missing : Walked::Failed;
}

// Where the link's text leads from: "/" for an absolute one, checked as a step
// of the link's; the link's own folder otherwise, where the walk stands.
Walked startOfLink(Position& at, const struct stat& link, const std::string& text, uid_t self)
{
    // Callers reject an empty text first, so front() always has a character. A relative link
    // leaves the position at the link's own folder, since the walk never moves onto a link.
    if (text.front() != '/')
        return Walked::Reached;
    Position root;
    if (!openRoot(root))
        return Walked::Failed;
    if (unsafeStep(link.st_uid, root.status.st_uid, self))
        return Walked::Refused;
    at = std::move(root);
    return Walked::Reached;
}

// Walks the names from the position, which it moves along; every link met is
// read and its names walked in turn.
Walked walkNames(Position& at, std::deque<std::string> names, int& linksLeft, MissingFolders missing,
    LinkAtEnd atEnd, uid_t self)
{
    // Counts folder makings over the whole walk, not per folder, so a folder that keeps vanishing
    // ends the walk after 16 tries.
    int makes = 0;
    while (!names.empty()) {
        const std::string name = std::move(names.front());
        names.pop_front();
        // Empty and "." names come from doubled, leading or trailing slashes and change nothing.
        if (name.empty() || name == ".")
            continue;
        Position next;
        if (name == "..") {
            // ".." is opened from the held descriptor, so it leads to the parent of the folder
            // actually reached, not to a trimmed path text.
            next.fd = Descriptor(::openat(at.fd.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (!next.fd.valid() || ::fstat(next.fd.get(), &next.status) != 0)
                return Walked::Failed;
            if (unsafeStep(at.status.st_uid, next.status.st_uid, self))
                return Walked::Refused;
            at = std::move(next);
            continue;
        }
        // O_NOFOLLOW with O_PATH opens a link itself instead of failing, so its owner and text can
        // be read.
        next.fd = Descriptor(::openat(at.fd.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!next.fd.valid()) {
            if (errno != ENOENT || missing != MissingFolders::Make || ++makes > MakeAttempts)
                return fromErrno();
            // The new folder is ours: never make what the walk would refuse to enter.
            if (unsafeStep(at.status.st_uid, self, self))
                return Walked::Refused;
            // EEXIST means someone made the name meanwhile; pushing the name back makes whatever
            // is there now, link or folder of any owner, pass the same checks.
            if (::mkdirat(at.fd.get(), name.c_str(), 0777) != 0 && errno != EEXIST)
                return fromErrno();
            names.push_front(name); // and look at whatever is there now
            continue;
        }
        if (::fstat(next.fd.get(), &next.status) != 0)
            return Walked::Failed;
        // Ownership is checked before type, so a third user's non-folder is Refused rather than
        // Missing.
        if (unsafeStep(at.status.st_uid, next.status.st_uid, self))
            return Walked::Refused;
        if (S_ISLNK(next.status.st_mode)) {
            // With Refuse, "a/link/." is refused as well, because only dots follow the link.
            if ((atEnd == LinkAtEnd::Refuse && onlyDotsLeft(names)) || !mayFollow(next.status, self))
                return Walked::Refused;
            if (--linksLeft < 0)
                return Walked::TooManyLinks;
            // The empty name reads the link the descriptor stands for, so the text is that of the
            // very link just stat'ed.
            const auto text = linkText(next.fd.get(), "");
            if (!text)
                return Walked::Failed;
            if (text->empty())
                return Walked::Missing;
            if (const auto start = startOfLink(at, next.status, *text, self); start != Walked::Reached)
                return start;
            auto linked = namesOf(*text);
            // Example: walking "/x/l/c" where l's text is "p/q" goes on with p, q, c from x.
            names.insert(names.begin(), linked.begin(), linked.end());
            continue;
        }
        // A non-folder on the way counts as Missing, like ENOTDIR.
        if (!S_ISDIR(next.status.st_mode))
            return Walked::Missing;
        at = std::move(next);
    }
    return Walked::Reached;
}

// Failed falls out of the switch to EntryEnd::Failed.
EntryEnd entryEndOf(Walked walked)
{
    switch (walked) {
    case Walked::Reached:
        return EntryEnd::Through;
    case Walked::Missing:
        return EntryEnd::Dangling;
    case Walked::Refused:
        return EntryEnd::Refused;
    case Walked::TooManyLinks:
        return EntryEnd::TooManyLinks;
    case Walked::Failed:
        break;
    }
    return EntryEnd::Failed;
}

// Moves the descriptor out of the position, leaving it empty.
Entry endedAt(EntryEnd end, Position& at, std::string name, bool present, const struct stat& status)
{
    Entry entry;
    entry.end = end;
    entry.folder = std::move(at.fd);
    entry.name = std::move(name);
    entry.present = present;
    entry.status = status;
    return entry;
}

Entry endedWith(EntryEnd end)
{
    Entry entry;
    entry.end = end;
    return entry;
}

} // namespace

Descriptor::~Descriptor()
{
    if (fd_ >= 0)
        ::close(fd_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept
{
    // Without the self-move check, fd_ would be closed and then kept.
    if (this != &other) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

bool Descriptor::close()
{
    // Releases first, so the object stops owning the number whether or not close succeeds; an
    // empty Descriptor gives ::close(-1) and false.
    return ::close(release()) == 0;
}

FolderWalk walkToFolder(const std::string& path, MissingFolders missing, LinkAtEnd atEnd)
{
    FolderWalk walk;
    Position at;
    // An empty or relative path returns the default result, Failed.
    if (path.empty() || path.front() != '/' || !openRoot(at))
        return walk;
    int linksLeft = MostLinks;
    // Owners are compared with the effective user, so under sudo the rules judge for root.
    walk.result = walkNames(at, namesOf(path), linksLeft, missing, atEnd, ::geteuid());
    if (walk.result == Walked::Reached)
        walk.folder = std::move(at.fd);
    return walk;
}

Entry resolveEntry(int folder, const std::string& name)
{
    const uid_t self = ::geteuid();
    Position at;
    // A duplicate, so the caller keeps its own descriptor and the Entry owns a separate one.
    at.fd = Descriptor(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!at.fd.valid() || ::fstat(at.fd.get(), &at.status) != 0)
        return endedWith(EntryEnd::Failed);
    std::string current = name;
    bool linked = false;
    int linksLeft = MostLinks;
    for (;;) {
        // Reset each round, so an absent place reports a zeroed stat.
        struct stat status { };
        Descriptor fd(::openat(at.fd.get(), current.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        // ENOENT is an answer here, not an error: the place may be absent.
        if (!fd.valid() && errno != ENOENT)
            return endedWith(EntryEnd::Failed);
        const bool present = fd.valid();
        if (present && ::fstat(fd.get(), &status) != 0)
            return endedWith(EntryEnd::Failed);
        if (!present || !S_ISLNK(status.st_mode)) {
            // With no link met, the name is returned as it is, with no owner check.
            if (!linked)
                return endedAt(EntryEnd::Itself, at, current, present, status);
            // What a link leads this process to write must be its own user's;
            // a file still to be made, the folder it would be made in.
            const uid_t owner = present ? status.st_uid : at.status.st_uid;
            if (owner != self)
                return endedWith(EntryEnd::Refused);
            return endedAt(EntryEnd::Through, at, current, present, status);
        }
        // Here each link must pass both the step check from its folder and the rule on whose links
        // may be followed.
        if (unsafeStep(at.status.st_uid, status.st_uid, self) || !mayFollow(status, self))
            return endedWith(EntryEnd::Refused);
        if (--linksLeft < 0)
            return endedWith(EntryEnd::TooManyLinks);
        const auto text = linkText(fd.get(), "");
        if (!text)
            return endedWith(EntryEnd::Failed);
        // An empty text is Refused here, while walkNames treats it as Missing.
        if (text->empty())
            return endedWith(EntryEnd::Refused);
        if (const auto start = startOfLink(at, status, *text, self); start != Walked::Reached)
            return endedWith(entryEndOf(start));
        linked = true;
        auto names = namesOf(*text);
        // Example: text "/srv/d/" ends in "", so "." is added; the walk goes into /srv/d and the
        // place is "." there. "a/.." likewise ends at "." in a's parent.
        if (const auto& end = names.back(); end.empty() || end == "." || end == "..")
            names.emplace_back("."); // the link names a folder: the place is the folder itself
        // The last name is kept back: the folders before it are walked without making any, and the
        // next round resolves the last name, which may be another link.
        std::string last = std::move(names.back());
        names.pop_back();
        const auto walked
            = walkNames(at, std::move(names), linksLeft, MissingFolders::Fail, LinkAtEnd::Follow, self);
        // Missing becomes Dangling through entryEndOf.
        if (walked != Walked::Reached)
            return endedWith(entryEndOf(walked));
        current = std::move(last);
    }
}

std::optional<std::string> linkText(int folder, const char* name)
{
    // readlinkat writes no terminator and truncates silently, so a length equal to the buffer may
    // be cut; the buffer doubles until the text is shorter. Example: 300 characters fill 256, then
    // fit in 512.
    std::string target(256, '\0');
    for (;;) {
        const auto length = ::readlinkat(folder, name, target.data(), target.size());
        if (length < 0)
            return std::nullopt;
        if (static_cast<std::size_t>(length) < target.size()) {
            target.resize(static_cast<std::size_t>(length));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

Descriptor openForUse(int folder)
{
    // Opening "." through the O_PATH descriptor reopens that same folder with real read access,
    // with no path lookup.
    return Descriptor(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

} // namespace Platform::Linux
