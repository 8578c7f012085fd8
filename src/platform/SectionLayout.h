// The shared section's layout that the backends themselves rely on: its size
// and where its change counter is. Part of the contract with the input method.
#pragma once

#include <cstddef>

namespace Platform {

inline constexpr std::size_t SectionSize = 64;
// A 32-bit word, aligned, that every writer of the section increments.
inline constexpr std::size_t OffsetStateSequence = 8;

} // namespace Platform
