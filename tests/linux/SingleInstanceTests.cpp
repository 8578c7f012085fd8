// One instance per user: the lock in the runtime folder, across real processes.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "FakeInputMethodClient.h"
#include "LinuxTestSupport.h"
#include "SingleInstance.h"
#include "TestFolder.h"

namespace fs = std::filesystem;

namespace {

using Platform::InstanceRole;
using Platform::SingleInstanceGuard;

// Runs the platform probe in "guard" mode as a process of its own, so each lock check below
// happens across real processes and not only inside the test.
class Start : public LineProcess {
public:
    Start()
        : LineProcess(QUORVALINTH_PLATFORM_PROBE, { "guard" })
    { }
    // A process that never started yields "not started: " plus the start error, so a failed
    // assertion shows why. A started process that prints no line yields an empty string.
    std::string role() { return running() ? readLine().value_or("") : "not started: " + startError(); }
};

class SingleInstance : public ::testing::Test {
protected:
    TestFolder folder_;
};

TEST_F(SingleInstance, FirstStartHoldsTheLockAndLaterStartsSeeIt)
{
    // This probe holds the lock for as long as the object lives, so every start inside this scope
    // must read "later".
    Start first;
    ASSERT_EQ(first.role(), "first");
    {
        Start later;
        EXPECT_EQ(later.role(), "later");
    }
    Start stillLater; // a later start that ended took nothing with it
    EXPECT_EQ(stillLater.role(), "later");
    // A guard inside the test process also sees the probe's lock, so the lock is shared by every
    // process of the user.
    SingleInstanceGuard here;
    EXPECT_EQ(here.role(), InstanceRole::Later);
}

TEST_F(SingleInstance, TheLockEndsWithTheProcessHowever)
{
    {
        Start ended;
        ASSERT_EQ(ended.role(), "first");
        // Closing input lets the probe end on its own. Waiting for the exit makes sure the lock is
        // gone before the next start checks it.
        ended.closeInput();
        ended.waitForExit();
    }
    {
        Start crashed;
        ASSERT_EQ(crashed.role(), "first");
        // A kill gives the process no chance to release anything itself, yet the guard below must
        // still come out first.
        crashed.kill();
    }
    {
        SingleInstanceGuard guard;
        EXPECT_EQ(guard.role(), InstanceRole::First);
        Start later;
        EXPECT_EQ(later.role(), "later");
    }
    // The guard left scope just above, so its lock went with it and a new process is first again.
    Start afterGuard;
    EXPECT_EQ(afterGuard.role(), "first");
}

TEST_F(SingleInstance, OfStartsAtTheSameMomentExactlyOneIsFirst)
{
    // Five rounds give the race between eight near-simultaneous starts several chances to show.
    // The vector and its starts are destroyed at the end of each round.
    for (int round = 0; round < 5; ++round) {
        std::vector<std::unique_ptr<Start>> starts;
        for (int i = 0; i < 8; ++i)
            starts.push_back(std::make_unique<Start>());
        int firsts = 0;
        int laters = 0;
        for (auto& start : starts) {
            const auto role = start->role();
            // A role that is neither, such as a start error, counts in neither tally, so both
            // checks below catch it.
            firsts += role == "first";
            laters += role == "later";
        }
        EXPECT_EQ(firsts, 1);
        EXPECT_EQ(laters, 7);
    }
}

TEST_F(SingleInstance, ALaterStartOfTheProgramExitsWithZeroWithoutRunningTheToolkit)
{
    // In "program" mode the probe runs the whole program; its "toolkit" line marks that the
    // toolkit part began.
    LineProcess first(QUORVALINTH_PLATFORM_PROBE, { "program" });
    ASSERT_TRUE(first.running()) << first.startError();
    ASSERT_EQ(first.readLine(), "toolkit") << "the first start runs the toolkit";

    LineProcess later(QUORVALINTH_PLATFORM_PROBE, { "program" });
    ASSERT_TRUE(later.running()) << later.startError();
    later.closeInput(); // a toolkit, if it ran at all, would end at once
    EXPECT_EQ(later.readLine(), std::nullopt) << "a later start shows nothing";
    // A later start must end by a normal exit with status zero, so it counts as success rather
    // than failure.
    const auto laterStatus = later.waitForExit();
    ASSERT_TRUE(laterStatus && WIFEXITED(*laterStatus));
    EXPECT_EQ(WEXITSTATUS(*laterStatus), 0);

    first.closeInput();
    const auto firstStatus = first.waitForExit();
    ASSERT_TRUE(firstStatus && WIFEXITED(*firstStatus));
    EXPECT_EQ(WEXITSTATUS(*firstStatus), 7) << "the first start returns the toolkit's exit code";
    Start afterwards; // its lock went with it
    EXPECT_EQ(afterwards.role(), "first");
}

TEST_F(SingleInstance, SomethingElseAtTheLockNameLetsTheProgramRun)
{
    // A folder stands where the lock would be kept; the guard must still report First rather than
    // refuse to run.
    fs::create_directory(folder_.runtimeDir() / "Quorvalinth_UI_SingleInstance_Mutex");
    SingleInstanceGuard guard;
    EXPECT_EQ(guard.role(), InstanceRole::First);
}

} // namespace
