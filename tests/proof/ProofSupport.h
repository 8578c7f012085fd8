// Helpers of the proofs: bounded waiting, the settings places of a test
// folder, and small filesystems of our own (full, read-only).
#pragma once

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <thread>
#include <vector>

#include "FakeInputMethodClient.h"
#include "TestFolder.h"

// Polls until the condition holds; false when it never did within the bound.
template <typename Condition>
bool tryUntil(Condition condition, std::chrono::seconds bound = std::chrono::seconds(60))
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline std::filesystem::path settingsFolder(const TestFolder& folder)
{
    return folder.configHome() / "Quorvalinth";
}
inline std::filesystem::path settingsFile(const TestFolder& folder)
{
    return settingsFolder(folder) / "config.json";
}

inline std::optional<std::string> fileBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void putFile(const std::filesystem::path& file, std::string_view bytes)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Everything in the folder but the names given.
inline std::vector<std::string> othersIn(
    const std::filesystem::path& folder, std::vector<std::string> expected)
{
    std::vector<std::string> others;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const auto name = entry.path().filename().string();
        if (std::find(expected.begin(), expected.end(), name) == expected.end())
            others.push_back(name);
    }
    return others;
}

// A tmpfs of its own at a folder, unmounted again at the end. Needs the right
// to mount (root in a container that allows it); mounted() says whether it is.
class SmallFilesystem {
public:
    SmallFilesystem(const std::filesystem::path& at, std::size_t bytes)
        : at_(at)
    {
        std::filesystem::create_directories(at_);
        const auto options = "size=" + std::to_string(bytes) + ",mode=0700";
        mounted_ = ::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallFilesystem()
    {
        if (mounted_)
            ::umount2(at_.c_str(), MNT_DETACH);
    }
    SmallFilesystem(const SmallFilesystem&) = delete;
    SmallFilesystem& operator=(const SmallFilesystem&) = delete;

    bool mounted() const { return mounted_; }

    // Fills the filesystem until no byte is left.
    void fill()
    {
        std::ofstream filler(at_ / "filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())))
            filler.flush();
    }

    bool makeReadOnly()
    {
        return ::mount(nullptr, at_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
    }

private:
    std::filesystem::path at_;
    bool mounted_ = false;
};
