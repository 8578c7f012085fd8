#include "BusGuard.h"

#include <atomic>
#include <csetjmp>
#include <csignal>
#include <cstdint>

namespace Platform::Linux {
namespace {

struct Guard {
    sigjmp_buf resume;
    std::uintptr_t begin;
    std::uintptr_t end;
};

// One guard per thread at a time; the handler runs on the thread that faulted.
thread_local std::atomic<Guard*> activeGuard { nullptr };

struct sigaction previousAction { };

bool isFault(const siginfo_t* info)
{
    return info->si_code > 0; // raised by the kernel for an access, not sent with kill()
}

// Not ours: whoever handled bus errors before (a sanitizer, the default) gets it.
void passOn(int signal, siginfo_t* info, void* context)
{
    if ((previousAction.sa_flags & SA_SIGINFO) != 0 && previousAction.sa_sigaction != nullptr) {
        previousAction.sa_sigaction(signal, info, context);
        return;
    }
    if (previousAction.sa_handler != SIG_DFL && previousAction.sa_handler != SIG_IGN) {
        previousAction.sa_handler(signal);
        return;
    }
    struct sigaction standard { };
    standard.sa_handler = SIG_DFL;
    ::sigemptyset(&standard.sa_mask);
    ::sigaction(signal, &standard, nullptr);
    // A fault happens again on return and ends the program where it was; a sent signal is raised anew.
    if (!isFault(info))
        ::raise(signal);
}

void onBusError(int signal, siginfo_t* info, void* context)
{
    Guard* guard = activeGuard.load(std::memory_order_relaxed);
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    if (guard != nullptr && isFault(info) && address >= guard->begin && address < guard->end)
        ::siglongjmp(guard->resume, 1);
    passOn(signal, info, context);
}

void installHandler()
{
    static const bool installed = [] {
        struct sigaction action { };
        action.sa_sigaction = onBusError;
        // SA_NODEFER: the jump out of the handler leaves SIGBUS unblocked without a mask call.
        action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
        ::sigemptyset(&action.sa_mask);
        return ::sigaction(SIGBUS, &action, &previousAction) == 0;
    }();
    (void)installed;
}

} // namespace

bool runUnderBusGuard(const void* begin, std::size_t length, void (*access)(void*), void* context)
{
    installHandler();
    Guard guard;
    guard.begin = reinterpret_cast<std::uintptr_t>(begin);
    guard.end = guard.begin + length;
    Guard* const outer = activeGuard.load(std::memory_order_relaxed);
    // No signal mask saved: with SA_NODEFER the jump needs none, and saving it costs a system call.
    if (sigsetjmp(guard.resume, 0) != 0) {
        activeGuard.store(outer, std::memory_order_relaxed);
        std::atomic_signal_fence(std::memory_order_seq_cst);
        return false;
    }
    activeGuard.store(&guard, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    access(context);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    activeGuard.store(outer, std::memory_order_relaxed);
    return true;
}

} // namespace Platform::Linux
