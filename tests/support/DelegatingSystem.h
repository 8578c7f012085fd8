// A System that forwards every call to another one. Tests derive from it and
// override the one call whose failure they need.
#pragma once

#include "Platform.h"

class DelegatingSystem : public Platform::System {
public:
    // Holds a reference, not ownership, so the wrapped System must outlive this object. By default
    // it wraps the process-wide Platform::system(). Being explicit, it never turns a System into a
    // DelegatingSystem without being asked.
    explicit DelegatingSystem(Platform::System& inner = Platform::system())
        : inner_(inner)
    { }

    std::optional<std::filesystem::path> roamingAppDataFolder() override
    {
        return inner_.roamingAppDataFolder();
    }
    std::optional<std::filesystem::path> ownExecutablePath() override { return inner_.ownExecutablePath(); }
    bool ensureDirectory(const std::filesystem::path& folder) override
    {
        return inner_.ensureDirectory(folder);
    }
    Platform::FileState fileState(const std::filesystem::path& file) override
    {
        return inner_.fileState(file);
    }
    std::optional<std::string> readFile(const std::filesystem::path& file) override
    {
        return inner_.readFile(file);
    }
    // Returns whatever the inner system reports. An override that returns false without calling
    // inner_ makes a save fail while the file on disk stays as it was.
    bool replaceFile(const std::filesystem::path& file, std::string_view bytes) override
    {
        return inner_.replaceFile(file, bytes);
    }
    // Handles from openSection and createSection come from inner_ and go back to inner_ through
    // mapSection and closeSection. So an override that makes up its own handle must also take over
    // the calls that receive it.
    Platform::Handle openSection(Platform::SectionAccess access) override
    {
        return inner_.openSection(access);
    }
    Platform::Handle createSection() override { return inner_.createSection(); }
    std::uint8_t* mapSection(Platform::Handle section, Platform::SectionAccess access) override
    {
        return inner_.mapSection(section, access);
    }
    void unmapSection(std::uint8_t* view) override { inner_.unmapSection(view); }
    void closeSection(Platform::Handle section) override { inner_.closeSection(section); }
    // Passes the mapped view through unchanged. The view must be one that mapSection returned,
    // since the inner system does the increment at its own offset within it.
    void incrementCounter(std::uint8_t* view) override { inner_.incrementCounter(view); }
    Platform::Handle openEvent() override { return inner_.openEvent(); }
    void setEvent(Platform::Handle event) override { inner_.setEvent(event); }
    void resetEvent(Platform::Handle event) override { inner_.resetEvent(event); }
    void closeEvent(Platform::Handle event) override { inner_.closeEvent(event); }
    void sleepMilliseconds(unsigned milliseconds) override { inner_.sleepMilliseconds(milliseconds); }
    bool autostartPresent() override { return inner_.autostartPresent(); }
    void setAutostart(bool enable) override { inner_.setAutostart(enable); }
    Platform::VersionInfo readVersionInfo(const std::filesystem::path& executable) override
    {
        return inner_.readVersionInfo(executable);
    }
    std::vector<std::string> processCommandLine() override { return inner_.processCommandLine(); }

protected:
    // Protected, so a subclass can still reach the real behaviour from its override, for example
    // to fail only on the first call and forward the rest.
    Platform::System& inner_;
};
