#include "EventObject.h"

#include <chrono>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace Platform::Linux {
namespace {

std::uint32_t load(const std::uint32_t* word)
{
    return __atomic_load_n(word, __ATOMIC_SEQ_CST);
}

void store(std::uint32_t* word, std::uint32_t value)
{
    __atomic_store_n(word, value, __ATOMIC_SEQ_CST);
}

bool exchange(std::uint32_t* word, std::uint32_t& expected, std::uint32_t desired)
{
    return __atomic_compare_exchange_n(word, &expected, desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

// Generations wrap; "later" is judged by the signed distance.
bool isLater(std::uint32_t a, std::uint32_t b)
{
    return static_cast<std::int32_t>(a - b) > 0;
}

// Not FUTEX_PRIVATE_FLAG: the waiters are other processes sharing the file.
void futexWait(std::uint32_t* word, std::uint32_t expected, std::chrono::nanoseconds timeout)
{
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    timespec relative {};
    relative.tv_sec = static_cast<time_t>(seconds.count());
    relative.tv_nsec = static_cast<long>((timeout - seconds).count());
    ::syscall(SYS_futex, word, FUTEX_WAIT, expected, &relative, nullptr, 0);
}

void futexWakeAll(std::uint32_t* word)
{
    ::syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
}

// Marks the generation as taken unless a later one already is.
void claim(EventWords* event, std::uint32_t generation)
{
    auto claimed = load(&event->claimed);
    while (isLater(generation, claimed) && !exchange(&event->claimed, claimed, generation)) { }
}

// An automatic-reset event is taken either in its set state, or, when the set
// came while this waiter slept and a reset followed before it woke, through the
// set's generation: the waiter was waiting when it was set, as a Windows waiter
// would have been released then. Either way only one waiter takes one set.
bool takeAutomatic(EventWords* event, std::uint32_t& waitingSince)
{
    std::uint32_t set = 1;
    if (exchange(&event->signalled, set, 0)) {
        claim(event, load(&event->generation));
        return true;
    }
    const auto generation = load(&event->generation);
    if (!isLater(generation, waitingSince))
        return false;
    auto claimed = load(&event->claimed);
    while (isLater(generation, claimed)) {
        if (exchange(&event->claimed, claimed, generation))
            return true;
    }
    waitingSince = generation; // another waiter took it; wait for a newer set
    return false;
}

} // namespace

void setEventWords(EventWords* event)
{
    store(&event->signalled, 1);
    __atomic_add_fetch(&event->generation, 1, __ATOMIC_SEQ_CST);
    futexWakeAll(&event->generation);
}

void resetEventWords(EventWords* event)
{
    store(&event->signalled, 0);
}

bool eventWordsSignalled(const EventWords* event)
{
    return load(&event->signalled) != 0;
}

bool waitEventWords(EventWords* event, unsigned timeoutMilliseconds)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMilliseconds);
    const bool automatic = load(&event->resetKind) == AutomaticReset;
    auto waitingSince = load(&event->generation);
    for (;;) {
        if (automatic) {
            if (takeAutomatic(event, waitingSince))
                return true;
        } else if (load(&event->signalled) != 0 || load(&event->generation) != waitingSince) {
            return true; // set now, or set and reset while this waiter slept
        }
        const auto remaining = deadline - Clock::now();
        if (remaining <= Clock::duration::zero())
            return false;
        // Sleeps only while no set has come since the generation was read.
        futexWait(&event->generation, waitingSince, remaining);
    }
}

} // namespace Platform::Linux
