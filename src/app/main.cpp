// The program's entry: a later start only brings the running window to the
// front and never starts the toolkit.
#include "App.h"
#include "Program.h"

int main(int argc, char* argv[])
{
    return Program::run([&] { return runApp(argc, argv); });
}
