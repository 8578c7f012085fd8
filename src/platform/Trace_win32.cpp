// The diagnostic trace output on Windows: the debugger's output string.
#include "Trace.h"

#include <windows.h>

#include "win32/Win32Text.h"

namespace Platform {

void traceLine(std::string_view utf8Line)
{
    std::wstring line = Win32::fromUtf8(utf8Line);
    line += L'\n';
    OutputDebugStringW(line.c_str());
}

} // namespace Platform
