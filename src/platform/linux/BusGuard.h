// Access to memory mapped from a file that another process may cut short. A
// page past the file's end raises SIGBUS on the first touch; under this guard
// that touch ends the access instead of the program.
#pragma once

#include <cstddef>
#include <type_traits>

namespace Platform::Linux {

// Runs access(context); false when it touched [begin, begin + length) and the
// system raised a bus error there. The access must own nothing that needs a
// destructor: a bus error leaves it in the middle.
bool runUnderBusGuard(const void* begin, std::size_t length, void (*access)(void*), void* context);

template <typename Access> bool underBusGuard(const void* begin, std::size_t length, Access&& access)
{
    using Function = std::remove_reference_t<Access>;
    return runUnderBusGuard(
        begin, length, [](void* context) { (*static_cast<Function*>(context))(); },
        const_cast<void*>(static_cast<const void*>(&access)));
}

} // namespace Platform::Linux
