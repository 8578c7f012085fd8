// The program's entry: one instance per logon session.
#pragma once

#include <functional>

namespace Program {

// The first instance runs the toolkit and returns its exit code; a later one
// brings the running window to the front and returns 0 without starting the
// toolkit or touching the settings. The mutex is held until this returns.
int run(const std::function<int()>& runToolkit);

} // namespace Program
