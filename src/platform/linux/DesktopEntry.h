// The XDG autostart entry that stands for the autostart value on this platform.
#pragma once

#include <string>
#include <string_view>

namespace Platform::Linux {

// The Exec= value that runs exactly this program: the path quoted and escaped
// by the Desktop Entry rules, so that no character of it can change the command.
std::string desktopExecValue(std::string_view programPath);

// The whole autostart entry for the program.
std::string autostartEntry(std::string_view programPath);

} // namespace Platform::Linux
