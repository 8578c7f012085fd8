// The store's operations against the bare system work they stand for,
// measured in the same run so that the ratio holds on a busy machine.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "BareWork.h"
#include "ConfigStore.h"
#include "InputMethodSide.h"
#include "SettingsText.h"
#include "TestFolder.h"

namespace {

// One environment for the whole run: a held section (as when the input
// method runs) and a settings file, but no change event (no 20 ms pulse).
struct Environment {
    TestFolder folder;
    std::unique_ptr<Platform::HeldSection> held = Platform::HeldSection::createOrOpen();
    std::filesystem::path sectionFile = folder.runtimeDir() / "Quorvalinth_SharedConfig_v1";
    std::filesystem::path settingsFile = folder.configHome() / "Quorvalinth" / "config.json";
    std::string settingsText = SettingsText::write(AppConfig::Default());

    Environment() { ConfigStore::saveConfig(AppConfig::Default()); }
};

Environment& environment()
{
    static Environment instance;
    return instance;
}

void BM_getStateSequence(benchmark::State& state)
{
    environment();
    for (auto _ : state)
        benchmark::DoNotOptimize(ConfigStore::getStateSequence());
}

// The floor: open, lock, map the section, one 32-bit load, unmap, unlock, close.
void BM_bareCounterRead(benchmark::State& state)
{
    const auto path = environment().sectionFile;
    for (auto _ : state) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ::flock(fd, LOCK_SH | LOCK_NB);
        void* view = ::mmap(nullptr, Platform::SectionSize, PROT_READ, MAP_SHARED, fd, 0);
        // A volatile load: the compiler may not drop it, so the page is really touched.
        const std::uint32_t value = *reinterpret_cast<const volatile std::uint32_t*>(
            static_cast<const char*>(view) + Platform::OffsetStateSequence);
        benchmark::DoNotOptimize(value);
        ::munmap(view, Platform::SectionSize);
        ::close(fd);
    }
}

void BM_loadConfig(benchmark::State& state)
{
    environment();
    for (auto _ : state)
        benchmark::DoNotOptimize(ConfigStore::loadConfig());
}

// The floor of a load: read the whole settings file.
void BM_bareFileRead(benchmark::State& state)
{
    const auto path = environment().settingsFile;
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        benchmark::DoNotOptimize(bytes);
    }
}

// The floor of everything a load has to ask of the system: whether the
// autostart entry exists, the bytes of the held section, whether the
// settings folder is there, and the whole settings file.
void BM_bareLoadWork(benchmark::State& state)
{
    auto& env = environment();
    const auto autostart = env.folder.configHome() / "autostart" / "Quorvalinth.desktop";
    const auto settingsFolder = env.settingsFile.parent_path();
    for (auto _ : state) {
        struct stat status { };
        benchmark::DoNotOptimize(::stat(autostart.c_str(), &status));
        const int sfd = ::open(env.sectionFile.c_str(), O_RDONLY | O_CLOEXEC);
        ::flock(sfd, LOCK_SH | LOCK_NB);
        void* view = ::mmap(nullptr, Platform::SectionSize, PROT_READ, MAP_SHARED, sfd, 0);
        char copy[Platform::SectionSize];
        std::memcpy(copy, view, Platform::SectionSize);
        benchmark::DoNotOptimize(copy);
        ::munmap(view, Platform::SectionSize);
        ::close(sfd);
        benchmark::DoNotOptimize(::stat(settingsFolder.c_str(), &status));
        std::ifstream in(env.settingsFile, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        benchmark::DoNotOptimize(bytes);
    }
}

void BM_saveConfigWithoutPulse(benchmark::State& state)
{
    environment();
    const auto cfg = AppConfig::Default();
    for (auto _ : state)
        ConfigStore::saveConfig(cfg);
}

// The floor of a save: the same bytes to a new file, flushed, renamed over
// the old one, and the section write.
void BM_bareFileReplaceAndSectionWrite(benchmark::State& state)
{
    auto& env = environment();
    for (auto _ : state)
        bareSave(env.settingsFile, env.settingsText, env.sectionFile);
}

} // namespace

BENCHMARK(BM_getStateSequence);
BENCHMARK(BM_bareCounterRead);
BENCHMARK(BM_loadConfig);
BENCHMARK(BM_bareFileRead);
BENCHMARK(BM_bareLoadWork);
BENCHMARK(BM_saveConfigWithoutPulse);
BENCHMARK(BM_bareFileReplaceAndSectionWrite);
BENCHMARK_MAIN();
