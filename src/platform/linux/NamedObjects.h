// The named objects of this platform: files in the per-user runtime folder
// that exist only while some process holds them with a shared flock, the way a
// Windows kernel object lives only while a handle to it is open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <sys/types.h>

namespace Platform::Linux {

inline constexpr char SectionFileName[] = "Quorvalinth_SharedConfig_v1";
inline constexpr char EventFileName[] = "Quorvalinth_StateChangedEvent_v1";
inline constexpr char InstanceLockFileName[] = "Quorvalinth_UI_SingleInstance_Mutex";

// An open descriptor of the per-user runtime folder: $XDG_RUNTIME_DIR when it
// is safe, else a private /tmp/quorvalinth-<uid>. -1 when neither is safe.
// The environment is read on every call.
int openRuntimeFolder();

// The runtime folder kept open between operations, as openRuntimeFolder would
// choose it now: every call reads the environment again and checks, with one
// look at the path, that it still leads to the same folder, still safe. Null
// when no folder is safe. A holder of the result may use it after another
// call has moved on to another folder.
struct RuntimeFolder {
    explicit RuntimeFolder(int descriptor);
    ~RuntimeFolder();
    RuntimeFolder(const RuntimeFolder&) = delete;
    RuntimeFolder& operator=(const RuntimeFolder&) = delete;
    const int fd;
};
std::shared_ptr<const RuntimeFolder> keptRuntimeFolder();

enum class Presence {
    Held, // opened, and its holder lock taken
    Absent, // nothing there, or a leftover of a holder that died
    Unusable, // something is at the name that is no such object
};

// A held object: its folder (kept to remove the object later) and its file.
struct HeldObject {
    int folder = -1;
    int file = -1;
    bool created = false;
    // The file's identity, when it was opened rather than created.
    dev_t device = 0;
    ino_t inode = 0;
};

// Opens the object at the name and takes its holder lock; it must be a regular
// file of at least minimumSize bytes, all of them allocated. A regular file
// that nobody holds is a dead holder's leftover, whatever its size: it is
// removed and counts as absent. Never blocks.
Presence openHeld(int folder, const char* name, bool writable, std::size_t minimumSize, HeldObject& object);

// Opens the object, or creates it with the given first bytes when it is absent.
// A new object is complete and held before it appears at its name.
Presence createOrOpenHeld(
    int folder, const char* name, std::span<const std::uint8_t> initialBytes, HeldObject& object);

// Drops the holder lock and closes the file; with removeWhenUnheld the object
// is removed when no other process holds it. Leaves the folder open.
void releaseHeld(HeldObject& object, const char* name, bool removeWhenUnheld);

// Writes every byte, going on after interrupted and partial writes.
bool writeAll(int file, std::span<const std::uint8_t> bytes);

} // namespace Platform::Linux
