// One instance per logon session, and bringing the running one to the front.
#pragma once

namespace Platform {

enum class InstanceRole { First, Later };

// Holds the single-instance mutex (Windows: "Local\Quorvalinth_UI_SingleInstance_Mutex";
// Linux: a lock in the per-user runtime folder) from construction until
// destruction. The role is decided only by whether the mutex already existed.
class SingleInstanceGuard {
public:
    SingleInstanceGuard();
    ~SingleInstanceGuard();
    SingleInstanceGuard(const SingleInstanceGuard&) = delete;
    SingleInstanceGuard& operator=(const SingleInstanceGuard&) = delete;

    InstanceRole role() const { return role_; }

private:
    InstanceRole role_ = InstanceRole::First;
    void* native_ = nullptr;
    int fd_ = -1;
};

// Restores and activates the running instance's main window: the processes
// named "Quorvalinth.UI" first, then the window title. Never fails visibly.
void activateExistingInstance();

} // namespace Platform
