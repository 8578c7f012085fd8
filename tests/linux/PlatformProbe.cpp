// quorvalinth_platform_probe <command>: one platform operation in a process of
// its own, answered on standard output.
//   guard         takes the single-instance lock, prints "first" or "later" and
//                 holds it until standard input ends
//   autostart-on  writes the autostart entry for this program's own path
//   exe           prints this program's own path
//   cmdline       prints each argument of the command line on a line, then "end"
//   activate      brings the running instance forward, then prints "done"
//   program       the real entry with a stand-in toolkit, which prints "toolkit",
//                 waits for the end of standard input and returns 7
//   later <command>  waits for one line on standard input, then runs the command
//   bus-error <source> <before>
//                 a bus error inside the bus-error guard that is no fault of the
//                 guarded range: sent with kill() ("kill") or to the thread
//                 ("tgkill"), or a fault just past the range of a mapping cut short
//                 ("outside"). Before the guard's first use, <before> leaves the
//                 default action ("default") or installs a handler that exits
//                 with 42 ("handler"). Exits with 3 when the guard ended the
//                 access instead, with 0 when the access went on to its end
#include <csignal>
#include <iostream>
#include <string>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "Platform.h"
#include "Program.h"
#include "SingleInstance.h"
#include "linux/BusGuard.h"

namespace {

void exitWith42(int)
{
    ::_exit(42);
}

int busErrorInGuard(const std::string& source, const std::string& before)
{
    if (source != "kill" && source != "tgkill" && source != "outside")
        return 2;
    // Also takes the signal back from a sanitizer that owns it.
    struct sigaction action { };
    action.sa_handler = before == "handler" ? exitWith42 : SIG_DFL;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, nullptr);

    constexpr std::size_t Size = Platform::SectionSize;
    const int file = ::memfd_create("section", MFD_CLOEXEC);
    if (file < 0 || ::ftruncate(file, Size) != 0)
        return 2;
    void* mapped = ::mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    if (mapped == MAP_FAILED || ::ftruncate(file, 0) != 0)
        return 2;
    auto* bytes = static_cast<volatile unsigned char*>(mapped);
    const bool ended = !Platform::Linux::underBusGuard(mapped, Size / 2, [&] {
        if (source == "kill")
            ::kill(::getpid(), SIGBUS);
        else if (source == "tgkill")
            ::syscall(SYS_tgkill, ::getpid(), ::gettid(), SIGBUS);
        else
            (void)bytes[Size / 2];
    });
    return ended ? 3 : 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 2 && std::string(argv[1]) == "later") {
        std::string line;
        std::getline(std::cin, line);
        ++argv;
        --argc;
    }
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "guard") {
        Platform::SingleInstanceGuard guard;
        std::cout << (guard.role() == Platform::InstanceRole::First ? "first" : "later") << std::endl;
        for (std::string line; std::getline(std::cin, line);) { }
        return 0;
    }
    if (command == "autostart-on") {
        Platform::system().setAutostart(true);
        std::cout << "ok" << std::endl;
        return 0;
    }
    if (command == "exe") {
        std::cout << Platform::system().ownExecutablePath().value_or("").string() << std::endl;
        return 0;
    }
    if (command == "cmdline") {
        for (const auto& argument : Platform::system().processCommandLine())
            std::cout << argument << "\n";
        std::cout << "end" << std::endl;
        return 0;
    }
    if (command == "activate") {
        Platform::activateExistingInstance();
        std::cout << "done" << std::endl;
        return 0;
    }
    if (command == "program") {
        return Program::run([] {
            std::cout << "toolkit" << std::endl;
            for (std::string line; std::getline(std::cin, line);) { }
            return 7;
        });
    }
    if (command == "bus-error" && argc == 4)
        return busErrorInGuard(argv[2], argv[3]);
    std::cout << "error" << std::endl;
    return 2;
}
