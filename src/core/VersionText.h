// The program's version text, as the about tab shows it.
#pragma once

#include <optional>
#include <string>

#include "Platform.h"

namespace VersionText {

struct BuiltInVersion {
    int major;
    int minor;
    int build; // negative when undefined
};

// The version built into this program.
inline constexpr BuiltInVersion BuiltIn { QUORVALINTH_VERSION_MAJOR, QUORVALINTH_VERSION_MINOR,
    QUORVALINTH_VERSION_PATCH };

// The text from an executable's version information: the product version up to
// its first "+", trimmed; else the first three parts of the file version; else
// the built-in version. "1.1.0" when the information cannot be read.
std::string fromVersionInfo(
    const Platform::VersionInfo& info, std::optional<BuiltInVersion> builtIn = BuiltIn);

// The running program's version text.
std::string currentVersionStr(Platform::System& system);
std::string currentVersionStr();

} // namespace VersionText
