// The change event: created and waited on by the input method in a second
// process, pulsed by every save.
#include <gtest/gtest.h>

#include <csignal>
#include <vector>

#include "AppConfig.h"
#include "ConfigStore.h"
#include "DelegatingSystem.h"
#include "FakeInputMethodClient.h"
#include "LinuxTestSupport.h"
#include "Platform.h"
#include "TestFolder.h"

namespace fs = std::filesystem;

namespace {

// The name of the event's file in the runtime folder. Tests check for it there to see whether the
// event exists.
constexpr char EventFile[] = "Quorvalinth_StateChangedEvent_v1";
// Sent to an input method to make it block on the event. Tests expect the pulse, not this wait
// running out, to end it.
constexpr char LongWait[] = "wait 30000";

// Logs every set, reset and sleep a save makes and passes each on to the real system, so the
// pulse's order can be checked.
class PulseRecorder : public DelegatingSystem {
public:
    void setEvent(Platform::Handle event) override
    {
        calls.push_back("set");
        inner_.setEvent(event);
    }
    void resetEvent(Platform::Handle event) override
    {
        calls.push_back("reset");
        inner_.resetEvent(event);
    }
    void sleepMilliseconds(unsigned milliseconds) override
    {
        calls.push_back("sleep " + std::to_string(milliseconds));
        inner_.sleepMilliseconds(milliseconds);
    }

    std::vector<std::string> calls;
};

// The waiter has read the event's state and sleeps on it.
bool waiting(const LineProcess& im)
{
    // Polls until the process is seen blocked in a futex wait. Saving earlier could pulse before
    // the waiter sleeps and so test nothing.
    return tryUntil([&] { return isInFutexWait(im.pid()); });
}

class Event : public ::testing::Test {
protected:
    TestFolder folder_;
};

// Without an event, no save calls set, reset or sleep.
TEST_F(Event, WithoutTheEventASaveNeitherSignalsNorWaits)
{
    PulseRecorder recorder;
    ConfigStore::saveConfig(recorder, AppConfig::Default());
    EXPECT_TRUE(recorder.calls.empty());

    // An event whose creator died is gone too.
    {
        FakeInputMethodClient im;
        ASSERT_EQ(im.ask("event manual"), "ok");
        im.kill();
    }
    // The dead creator leaves its file behind, yet a save still makes no calls and openEvent finds
    // nothing.
    ASSERT_TRUE(somethingAt(folder_.runtimeDir() / EventFile));
    ConfigStore::saveConfig(recorder, AppConfig::Default());
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(Platform::system().openEvent(), Platform::NoHandle);
}

TEST_F(Event, ASaveSetsWaitsAndResetsAnExistingEvent)
{
    FakeInputMethodClient im;
    ASSERT_EQ(im.ask("event manual"), "ok");
    PulseRecorder recorder;
    ConfigStore::saveConfig(recorder, AppConfig::Default());
    // A pulse is a set, a 20 ms sleep, then a reset; afterwards the event is no longer signalled.
    EXPECT_EQ(recorder.calls, (std::vector<std::string> { "set", "sleep 20", "reset" }));
    EXPECT_EQ(im.ask("signalled"), "no");
}

TEST_F(Event, ManualResetWaiterInAnotherProcessSeesThePulse)
{
    FakeInputMethodClient im;
    ASSERT_EQ(im.ask("event manual"), "ok");
    ASSERT_TRUE(im.send(LongWait));
    ASSERT_TRUE(waiting(im));
    ConfigStore::saveConfig(AppConfig::Default());
    // The waiter wakes, and the manual reset then clears the state, so a zero wait times out.
    EXPECT_EQ(im.readLine(), "signalled");
    EXPECT_EQ(im.ask("signalled"), "no");
    EXPECT_EQ(im.ask("wait 0"), "timeout");
}

// Two processes open one auto-reset event. Each save wakes exactly one of them, and the other
// keeps waiting until the next save.
TEST_F(Event, AutomaticResetPulseWakesOneWaiterOnly)
{
    FakeInputMethodClient first;
    FakeInputMethodClient second;
    ASSERT_EQ(first.ask("event auto"), "ok");
    ASSERT_EQ(second.ask("event auto"), "ok"); // opens the same event
    ASSERT_TRUE(first.send(LongWait));
    ASSERT_TRUE(second.send(LongWait));
    ASSERT_TRUE(waiting(first));
    ASSERT_TRUE(waiting(second));

    ConfigStore::saveConfig(AppConfig::Default());
    LineProcess* woken = nullptr;
    // Zero-timeout reads poll both processes until one of them reports the wake.
    ASSERT_TRUE(tryUntil([&] {
        for (auto* im : { &first, &second }) {
            if (const auto line = im->readLine(std::chrono::milliseconds(0))) {
                EXPECT_EQ(*line, "signalled");
                woken = im;
            }
        }
        return woken != nullptr;
    }));
    LineProcess* other = woken == &first ? &second : &first;
    EXPECT_EQ(woken->ask("signalled"), "no");
    ASSERT_TRUE(waiting(*other)); // still waiting: the one set was taken

    ConfigStore::saveConfig(AppConfig::Default());
    EXPECT_EQ(other->readLine(), "signalled");
    EXPECT_EQ(other->ask("wait 0"), "timeout");
}

TEST_F(Event, AWaiterThatSleptThroughTheWholePulseIsReleased)
{
    // A Windows waiter is released at the set, however late it runs afterwards.
    for (const char* kind : { "manual", "auto" }) {
        SCOPED_TRACE(kind);
        FakeInputMethodClient im;
        ASSERT_EQ(im.ask(std::string("event ") + kind), "ok");
        ASSERT_TRUE(im.send(LongWait));
        ASSERT_TRUE(waiting(im));
        ::kill(im.pid(), SIGSTOP);
        ConfigStore::saveConfig(AppConfig::Default()); // set, 20 ms, reset: all while it is stopped
        ::kill(im.pid(), SIGCONT);
        // Continued only after the reset, the waiter must still report signalled, because the wake
        // was fixed at the set.
        EXPECT_EQ(im.readLine(), "signalled");
        EXPECT_EQ(im.ask("signalled"), "no");
    }
}

// Cuts the event's file to nothing in the middle of a pulse: the input method
// does it, as any process of the same user may.
class CutDuringPulse : public DelegatingSystem {
public:
    // With beforeSet, the file is cut between opening the event and setting it; otherwise it is
    // cut during the sleep between set and reset. cut holds the input method's answer, which is
    // "ok" when the resize succeeded.
    CutDuringPulse(LineProcess& im, bool beforeSet)
        : im_(im)
        , beforeSet_(beforeSet)
    { }
    Platform::Handle openEvent() override
    {
        const auto event = inner_.openEvent();
        if (event != Platform::NoHandle && beforeSet_)
            cut = im_.ask("resize event 0");
        return event;
    }
    void sleepMilliseconds(unsigned milliseconds) override
    {
        if (!beforeSet_)
            cut = im_.ask("resize event 0");
        inner_.sleepMilliseconds(milliseconds);
    }

    std::string cut;

private:
    LineProcess& im_;
    bool beforeSet_;
};

TEST_F(Event, AnEventCutShortDuringThePulseEndsNoSave)
{
    for (const bool beforeSet : { false, true }) {
        SCOPED_TRACE(beforeSet ? "between opening and setting" : "during the 20-ms wait");
        FakeInputMethodClient im;
        ASSERT_EQ(im.ask("event manual"), "ok");
        // The saves run in a child whose return code reports the outcome: 0 means the cut happened
        // and the event no longer opens, 1 means the cut failed, and 2 means the cut event still
        // opens. Both saves must return after the cut.
        const int result = runInChild([&] {
            CutDuringPulse cutter(im, beforeSet);
            ConfigStore::saveConfig(cutter, AppConfig::Default());
            if (cutter.cut != "ok")
                return 1;
            // Still held, but cut short: an event that cannot be mapped is no event.
            ConfigStore::saveConfig(AppConfig::Default());
            return Platform::system().openEvent() == Platform::NoHandle ? 0 : 2;
        });
        EXPECT_EQ(result, 0);
    }
}

// The event lasts while anyone holds it. Once this process closes its handle and the input method
// ends with its block, the file is gone and openEvent finds nothing.
TEST_F(Event, EventEndsWithItsLastHolder)
{
    {
        FakeInputMethodClient im;
        ASSERT_EQ(im.ask("event auto"), "ok");
        ASSERT_TRUE(somethingAt(folder_.runtimeDir() / EventFile));
        const auto event = Platform::system().openEvent();
        EXPECT_NE(event, Platform::NoHandle);
        Platform::system().closeEvent(event);
    }
    EXPECT_FALSE(somethingAt(folder_.runtimeDir() / EventFile));
    EXPECT_EQ(Platform::system().openEvent(), Platform::NoHandle);
}

} // namespace
