// The change event of this platform: a small shared file whose words behave
// like a Windows event. Set and reset come from any holder; waiters sleep on a
// shared futex.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Platform::Linux {

// The file's layout, 32-bit little-endian words.
struct EventWords {
    std::uint32_t signalled; // 1 while set
    std::uint32_t resetKind; // 0 manual reset, 1 automatic reset; fixed by the creator
    std::uint32_t generation; // one higher after every set; the futex word
    std::uint32_t claimed; // automatic reset: the last generation a waiter took
};

inline constexpr std::size_t EventFileSize = sizeof(EventWords);
inline constexpr std::uint32_t ManualReset = 0;
inline constexpr std::uint32_t AutomaticReset = 1;

void setEventWords(EventWords* event);
void resetEventWords(EventWords* event);
bool eventWordsSignalled(const EventWords* event);
// True when the event is set, or was set while waiting; an automatic-reset
// event is taken by exactly one waiter.
bool waitEventWords(EventWords* event, unsigned timeoutMilliseconds);

} // namespace Platform::Linux
