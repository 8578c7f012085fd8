/*
 * Turns the running executable's version information into the version text. currentVersionStr asks
 * the system for its own path and version resource. fromVersionInfo then takes the product
 * version, the file version or the built-in numbers, in that order, and fromBuiltIn formats those
 * numbers. Any exception from the system yields the fallback text.
 */
#include "VersionText.h"

#include <exception>
#include <vector>

#include "Unicode.h"

namespace VersionText {
namespace {

constexpr const char* FallbackVersion = "1.1.0";

std::string trimmed(const std::string& text)
{
    const auto units = Unicode::fromUtf8(text);
    const auto inner = Unicode::trimWhiteSpace(units);
    return Unicode::toUtf8(inner);
}

std::string fromBuiltIn(std::optional<BuiltInVersion> builtIn)
{
    if (!builtIn)
        return FallbackVersion;
    // A negative build becomes 0, so {2, 3, -1} gives "2.3.0".
    const int build = builtIn->build < 0 ? 0 : builtIn->build;
    return std::to_string(builtIn->major) + "." + std::to_string(builtIn->minor) + "."
        + std::to_string(build);
}

} // namespace

std::string fromVersionInfo(const Platform::VersionInfo& info, std::optional<BuiltInVersion> builtIn)
{
    if (info.state == Platform::VersionResource::Unreadable)
        return FallbackVersion;
    const auto& product = info.strings.productVersion;
    // "1.4.2+abc" gives "1.4.2"; without a "+", find returns npos and substr keeps the whole text.
    if (product && !product->empty())
        return trimmed(product->substr(0, product->find('+')));
    const auto& file = info.strings.fileVersion;
    if (file && !file->empty()) {
        std::vector<std::string> parts;
        std::size_t begin = 0;
        for (;;) {
            const auto dot = file->find('.', begin);
            parts.push_back(file->substr(begin, dot == std::string::npos ? std::string::npos : dot - begin));
            if (dot == std::string::npos)
                break;
            begin = dot + 1;
        }
        if (parts.size() >= 3)
            return parts[0] + "." + parts[1] + "." + parts[2];
        return *file;
    }
    return fromBuiltIn(builtIn);
}

std::string currentVersionStr(Platform::System& system)
{
    try {
        const auto executable = system.ownExecutablePath();
        // A missing path falls back to the built-in numbers, not to the fixed fallback text.
        if (!executable || executable->empty())
            return fromBuiltIn(BuiltIn);
        return fromVersionInfo(system.readVersionInfo(*executable));
    } catch (const std::exception&) {
        return FallbackVersion;
    }
}

std::string currentVersionStr()
{
    return currentVersionStr(Platform::system());
}

} // namespace VersionText
