// The program's version text, as the about tab shows it.
#pragma once

#include <string>

#include "Platform.h"

namespace VersionText {

// The built-in version of this build.
inline constexpr int BuiltInMajor = 1;
inline constexpr int BuiltInMinor = 1;
inline constexpr int BuiltInBuild = 2;

// The text from an executable's version information: the product version up to
// its first "+", trimmed; else the first three parts of the file version; else
// the built-in version. "1.1.0" when the information cannot be read.
std::string fromVersionInfo(const Platform::VersionInfo& info);

// The running program's version text.
std::string currentVersionStr(Platform::System& system);
std::string currentVersionStr();

} // namespace VersionText
