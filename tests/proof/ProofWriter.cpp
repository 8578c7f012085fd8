// quorvalinth_proof_writer: a second program writing the settings, for the
// crash and race proofs. It inherits the test's XDG folders.
//   save <family> <first> [count]  saves the family's texts through the store,
//                                  numbered from first
//   foreign <family> <first> [count]  writes whole texts by its own atomic
//                                  replace, as another program would
//   publish <count>                publishes to the section only
// With a count it answers "done <count>" on standard output when finished.
// Without one it says "ready", then "saved <n>" after each text it has put in
// place, until its standard input ends; then it answers "done <count>".
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <poll.h>
#include <string>
#include <unistd.h>

#include "ConfigStore.h"
#include "Platform.h"
#include "ProofTexts.h"

namespace {

std::optional<long long> number(const char* text)
{
    long long value = 0;
    const std::string_view view(text);
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (error != std::errc {} || end != view.data() + view.size())
        return std::nullopt;
    return value;
}

// A plain writer's atomic replace: its own temporary name, then rename().
bool writeForeign(const std::filesystem::path& file, const std::string& bytes)
{
    const auto temporary = file.parent_path() / ("config.json.foreign-" + std::to_string(::getpid()));
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    return written && ::rename(temporary.c_str(), file.c_str()) == 0;
}

// Standard input has ended (or spoken): the test wants the loop to stop.
bool stopAsked()
{
    pollfd input { STDIN_FILENO, POLLIN, 0 };
    return ::poll(&input, 1, 0) != 0;
}

// Runs one write per number from first: count times, or until asked to stop
// when count is negative.
template <typename Write> int writeLoop(long long first, long long count, Write write)
{
    const bool untilStopped = count < 0;
    if (untilStopped)
        std::cout << "ready" << std::endl;
    long long written = 0;
    for (long long i = 0; untilStopped ? !stopAsked() : i < count; ++i) {
        const auto n = static_cast<std::int32_t>(first + i);
        if (!write(n))
            continue;
        ++written;
        if (untilStopped)
            std::cout << "saved " << n << std::endl;
    }
    std::cout << "done " << written << std::endl;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if ((mode == "save" || mode == "foreign") && (argc == 4 || argc == 5)) {
        const std::string family = argv[2];
        const auto first = number(argv[3]);
        const auto given = argc == 5 ? number(argv[4]) : std::optional<long long>(-1);
        const auto path = ConfigStore::getConfigPath();
        if (!first || !given || *given < -1 || (mode == "foreign" && !path))
            return 2;
        const long long count = *given;
        if (mode == "save")
            return writeLoop(*first, count, [&](std::int32_t n) {
                ConfigStore::saveConfig(ProofTexts::record(family, n));
                return true;
            });
        return writeLoop(
            *first, count, [&](std::int32_t n) { return writeForeign(*path, ProofTexts::text(family, n)); });
    }
    if (mode == "publish" && argc == 3) {
        const auto count = number(argv[2]);
        if (!count)
            return 2;
        const auto cfg = AppConfig::Default();
        for (long long i = 0; i < *count; ++i)
            ConfigStore::publishSharedConfig(Platform::system(), cfg);
        std::cout << "done " << *count << std::endl;
        return 0;
    }
    std::cerr
        << "usage: quorvalinth_proof_writer save <family> <first> [count] | foreign <family> <first> [count]"
           " | publish <count>\n";
    return 2;
}
