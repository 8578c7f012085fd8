#include "Program.h"

#include "SingleInstance.h"

namespace Program {

int run(const std::function<int()>& runToolkit)
{
    // The guard closes its handle however this function ends.
    Platform::SingleInstanceGuard guard;
    if (guard.role() == Platform::InstanceRole::Later) {
        Platform::activateExistingInstance();
        return 0;
    }
    return runToolkit();
}

} // namespace Program
