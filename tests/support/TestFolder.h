// A temporary folder for one test, removed with everything in it afterwards.
// On Linux it also becomes this process's XDG config and runtime folder, so
// that every test process has settings and named objects of its own.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

class TestFolder {
public:
    TestFolder()
    {
        std::random_device random;
        auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0; attempt < 100; ++attempt) {
            auto candidate = base / ("quorvalinth-test-" + std::to_string(random()));
            std::error_code error;
            if (std::filesystem::create_directory(candidate, error)) {
                path_ = candidate;
                break;
            }
        }
#ifndef _WIN32
        config_ = path_ / "config";
        runtime_ = path_ / "runtime";
        std::filesystem::create_directories(config_);
        std::filesystem::create_directories(runtime_);
        std::filesystem::permissions(
            runtime_, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
        ::setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
#endif
    }

    ~TestFolder()
    {
        std::error_code error;
        std::filesystem::permissions(
            path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, error);
        std::filesystem::remove_all(path_, error);
    }

    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    const std::filesystem::path& path() const
    {
        return path_;
    }
    // Linux only: the folders the environment now points at.
    const std::filesystem::path& configHome() const
    {
        return config_;
    }
    const std::filesystem::path& runtimeDir() const
    {
        return runtime_;
    }

private:
    std::filesystem::path path_;
    std::filesystem::path config_;
    std::filesystem::path runtime_;
};
