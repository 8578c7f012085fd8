// The bare system work of one save: the same bytes to a new file beside the
// old one, flushed, renamed over it, and the section write with its
// counter increment. The floor that the store's figures are divided by.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "SectionLayout.h"

inline void bareSave(
    const std::filesystem::path& target, std::string_view bytes, const std::filesystem::path& sectionFile)
{
    const auto sibling = target.string() + ".new";
    const int fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    benchmark::DoNotOptimize(::write(fd, bytes.data(), bytes.size()));
    ::fsync(fd);
    ::close(fd);
    ::rename(sibling.c_str(), target.c_str());
    const int sfd = ::open(sectionFile.c_str(), O_RDWR | O_CLOEXEC);
    void* view = ::mmap(nullptr, Platform::SectionSize, PROT_READ | PROT_WRITE, MAP_SHARED, sfd, 0);
    std::memset(view, 1, 8);
    __atomic_add_fetch(
        reinterpret_cast<std::uint32_t*>(static_cast<char*>(view) + Platform::OffsetStateSequence), 1, __ATOMIC_SEQ_CST);
    ::munmap(view, Platform::SectionSize);
    ::close(sfd);
}
