// One change of a typing control (AutoSyncToShared) and one reload of the
// controls, against the bare work of a change, measured in the same run. The
// section is held (as when the input method runs); there is no change event,
// so no 20 ms pulse is in the figures.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <QApplication>

#include <cstring>
#include <fstream>

#include "BareWork.h"
#include "ConfigStore.h"
#include "InputMethodSide.h"
#include "MainWindow.h"
#include "SettingsText.h"
#include "TestFolder.h"

namespace {

struct Environment {
    TestFolder folder;
    std::unique_ptr<Platform::HeldSection> held = Platform::HeldSection::createOrOpen();
    std::filesystem::path sectionFile = folder.runtimeDir() / "Quorvalinth_SharedConfig_v1";
    std::filesystem::path settingsFile = folder.configHome() / "Quorvalinth" / "config.json";
    std::unique_ptr<MainWindow> window;

    Environment()
    {
        ConfigStore::saveConfig(AppConfig::Default());
        window = std::make_unique<MainWindow>(QStringList {});
    }
};

Environment& environment()
{
    static Environment instance;
    return instance;
}

void BM_AutoSyncToShared(benchmark::State& state)
{
    auto& env = environment();
    for (auto _ : state)
        env.window->AutoSyncToShared();
}

void BM_LoadSettings(benchmark::State& state)
{
    auto& env = environment();
    for (auto _ : state)
        env.window->LoadSettings();
}

void BM_loadConfigThenSaveConfig(benchmark::State& state)
{
    environment();
    for (auto _ : state)
        ConfigStore::saveConfig(ConfigStore::loadConfig());
}

// The bare work of one change: read the file, write it anew beside the old
// one, flush, replace, and write the section with its counter.
void BM_bareChange(benchmark::State& state)
{
    auto& env = environment();
    for (auto _ : state) {
        std::string bytes;
        {
            std::ifstream in(env.settingsFile, std::ios::binary);
            bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        bareSave(env.settingsFile, bytes, env.sectionFile);
    }
}

} // namespace

BENCHMARK(BM_AutoSyncToShared);
BENCHMARK(BM_loadConfigThenSaveConfig);
BENCHMARK(BM_bareChange);
BENCHMARK(BM_LoadSettings);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    environment().window.reset();
    return 0;
}
