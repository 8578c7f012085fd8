// The diagnostic trace output: where toolkit warnings go, one line each.
#pragma once

#include <string_view>

namespace Platform {

// Windows: OutputDebugStringW; Linux: standard error.
void traceLine(std::string_view utf8Line);

} // namespace Platform
