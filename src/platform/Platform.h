// The one interface between the portable code and the operating system.
// Two backends implement it: System_win32.cpp (the real Windows calls) and
// System_linux.cpp (the Linux stand-in). Nothing above this header includes an
// OS header or sees an OS error code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "SectionLayout.h"

namespace Platform {

// An opaque kernel-object handle; 0 is "none" (a null handle).
using Handle = std::intptr_t;
inline constexpr Handle NoHandle = 0;

enum class SectionAccess { Read, ReadWrite };

enum class FileState { Present, Absent, Unknown };

struct VersionStrings {
    std::optional<std::string> productVersion; // UTF-8, the resource's ProductVersion
    std::optional<std::string> fileVersion; // UTF-8, the resource's FileVersion
};

enum class VersionResource { Read, Missing, Unreadable };

struct VersionInfo {
    VersionResource state = VersionResource::Missing;
    VersionStrings strings;
};

// Everything the store asks of the system. The store takes a System& so that a
// test can wrap the real one and make a single call fail.
class System {
public:
    virtual ~System() = default;

    // --- Places ---------------------------------------------------------
    // The user's roaming application data folder (Windows: the RoamingAppData
    // known folder; Linux: $XDG_CONFIG_HOME or ~/.config). Neither verified nor
    // created. Empty when the system cannot say.
    virtual std::optional<std::filesystem::path> roamingAppDataFolder() = 0;
    // The full path of the running executable.
    virtual std::optional<std::filesystem::path> ownExecutablePath() = 0;

    // --- Files ----------------------------------------------------------
    // Creates the folder and its missing parents. False when it cannot (a file
    // stands in the way, access denied).
    virtual bool ensureDirectory(const std::filesystem::path& folder) = 0;
    // Present only for an existing regular file (not a folder).
    virtual FileState fileState(const std::filesystem::path& file) = 0;
    // The whole file as bytes, or empty on any failure.
    virtual std::optional<std::string> readFile(const std::filesystem::path& file) = 0;
    // Writes the bytes to a new sibling file and replaces the target with it in
    // one step; the target never holds a partial text. False on failure, with
    // the target as it was and no sibling left behind.
    virtual bool replaceFile(const std::filesystem::path& file, std::string_view bytes) = 0;

    // --- Shared section "Quorvalinth_SharedConfig_v1" (SectionSize bytes) --
    virtual Handle openSection(SectionAccess access) = 0; // NoHandle when absent/refused
    virtual Handle createSection() = 0; // opens it when another made it meanwhile
    virtual std::uint8_t* mapSection(Handle section, SectionAccess access) = 0; // SectionSize bytes or null
    virtual void unmapSection(std::uint8_t* view) = 0;
    virtual void closeSection(Handle section) = 0;
    // Interlocked 32-bit increment of the counter at OffsetStateSequence; full barrier.
    virtual void incrementCounter(std::uint8_t* view) = 0;

    // --- Change event "Quorvalinth_StateChangedEvent_v1" (opened, never created)
    virtual Handle openEvent() = 0; // NoHandle when the event does not exist
    virtual void setEvent(Handle event) = 0;
    virtual void resetEvent(Handle event) = 0;
    virtual void closeEvent(Handle event) = 0;
    virtual void sleepMilliseconds(unsigned milliseconds) = 0;

    // --- Autostart value "Quorvalinth" ----------------------------------
    // True when the value exists, whatever it holds; false on any failure.
    virtual bool autostartPresent() = 0;
    // Writes (the quoted own path) or removes the value; never creates the
    // Run key itself (Windows). Absorbs every failure.
    virtual void setAutostart(bool enable) = 0;

    // --- Program --------------------------------------------------------
    // The version resource of the given executable (Linux has none: Missing).
    virtual VersionInfo readVersionInfo(const std::filesystem::path& executable) = 0;
    // The process's own command line split by the system's usual rules, the
    // program's path first. UTF-8.
    virtual std::vector<std::string> processCommandLine() = 0;
};

// The real system of this build.
System& system();

} // namespace Platform
