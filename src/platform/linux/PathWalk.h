// Paths walked one name at a time from "/", by descriptor, with every link on
// the way resolved here rather than by the kernel. What a walk reaches is the
// folder that was checked: a folder renamed or swapped for a link afterwards
// changes nothing for whoever holds the descriptor.
//
// The rules, for a process whose effective user may be root with another
// user's HOME and XDG folders (sudo -E):
// - a link is followed only when it belongs to the effective user or to root;
// - a step from a folder or link of a third user (neither root nor the
//   effective user) to anything of another owner is refused, so that such a
//   user can lead the walk only among that user's own files.
#pragma once

#include <optional>
#include <string>
#include <sys/stat.h>

namespace Platform::Linux {

// An open descriptor, closed with its owner.
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd)
        : fd_(fd)
    { }
    ~Descriptor();
    Descriptor(Descriptor&& other) noexcept
        : fd_(other.release())
    { }
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release()
    {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // close() reports the last write errors of some filesystems.
    bool close();

private:
    int fd_ = -1;
};

enum class Walked {
    Reached, // the folder is open
    Missing, // a name on the way does not exist, or is no folder
    Refused, // a link that may not be followed, or a step out of a third user's hands
    TooManyLinks, // a loop, or a longer chain than the kernel would follow
    Failed, // anything else: access denied, an input/output error
};

enum class MissingFolders { Fail, Make };
enum class LinkAtEnd { Follow, Refuse };

struct FolderWalk {
    Walked result = Walked::Failed;
    Descriptor folder; // O_PATH; only when Reached
};

// Walks the absolute path to a folder. With MissingFolders::Make, a missing
// folder on the way is made (mode 0777, the umask decides), but only where the
// walk would then be allowed into it. With LinkAtEnd::Refuse, a link as the
// path's last name ("a/link", "a/link/.") is refused whoever owns it.
FolderWalk walkToFolder(const std::string& path, MissingFolders missing = MissingFolders::Fail,
    LinkAtEnd atEnd = LinkAtEnd::Follow);

enum class EntryEnd {
    Itself, // no link at the name: the name itself, whatever is there or not
    Through, // links this process may follow end at the place: a file of its own user's,
             // or a missing one in a folder of its own user's
    Dangling, // a link that may be followed into a folder that does not exist
    Refused, // a link that may not be followed, or that ends on another user's file
    TooManyLinks,
    Failed,
};

// A name in a walked folder, with the links at it resolved.
struct Entry {
    EntryEnd end = EntryEnd::Failed;
    Descriptor folder; // O_PATH: the folder of the place (Itself, Through)
    std::string name; // the place's name in it ("." for a link that ends on a folder)
    bool present = false; // something is at the place, and status says what
    struct stat status { };
};

Entry resolveEntry(int folder, const std::string& name);

// The text of the link at the name ("" for the link the descriptor itself
// stands for, opened O_PATH | O_NOFOLLOW), however long.
std::optional<std::string> linkText(int folder, const char* name);

// A descriptor of a walked folder for what an O_PATH one cannot do: locks,
// listing, flushing. -1 on failure.
Descriptor openForUse(int folder);

} // namespace Platform::Linux
