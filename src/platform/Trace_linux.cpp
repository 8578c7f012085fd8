// The diagnostic trace output on Linux: standard error.
#include "Trace.h"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace Platform {

void traceLine(std::string_view utf8Line)
{
    // One write per line, so that lines of several writers do not interleave.
    std::string line(utf8Line);
    line += '\n';
    std::size_t done = 0;
    while (done < line.size()) {
        const auto written = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        done += static_cast<std::size_t>(written);
    }
}

} // namespace Platform
