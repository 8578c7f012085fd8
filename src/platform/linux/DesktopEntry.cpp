#include "DesktopEntry.h"

namespace Platform::Linux {
namespace {

// Inside a quoted argument these four must carry a backslash.
std::string quoteArgument(std::string_view argument)
{
    std::string quoted = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

// A lone % would start a field code, even inside quotes.
std::string escapeFieldCodes(std::string_view text)
{
    std::string escaped;
    for (const char c : text) {
        if (c == '%')
            escaped += '%';
        escaped += c;
    }
    return escaped;
}

// The string-value escapes, undone first by a reader: so every backslash of
// the quoting is doubled again, and line breaks cannot end the value.
std::string escapeStringValue(std::string_view text)
{
    std::string escaped;
    for (const char c : text) {
        switch (c) {
        case '\\':
            escaped += "\\\\";
            break;
        case '\n':
            escaped += "\\n";
            break;
        case '\r':
            escaped += "\\r";
            break;
        case '\t':
            escaped += "\\t";
            break;
        default:
            escaped += c;
        }
    }
    return escaped;
}

} // namespace

std::string desktopExecValue(std::string_view programPath)
{
    return escapeStringValue(escapeFieldCodes(quoteArgument(programPath)));
}

std::string autostartEntry(std::string_view programPath)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quorvalinth\n"
           "Exec="
        + desktopExecValue(programPath)
        + "\n"
          "X-GNOME-Autostart-enabled=true\n";
}

} // namespace Platform::Linux
