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
#include <iostream>
#include <string>

#include "Platform.h"
#include "Program.h"
#include "SingleInstance.h"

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
    std::cout << "error" << std::endl;
    return 2;
}
