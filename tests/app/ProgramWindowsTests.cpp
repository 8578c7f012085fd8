// The real Quorvalinth.UI.exe under Wine's X11 driver, with the Qt DLLs and
// plugins beside it: what it shows, what clicking it stores, and how a second
// start and the about option behave. Pictures are read back from the window's
// own device context; clicks go through SendInput as a user's would.
#include <gtest/gtest.h>

#include <windows.h>

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FakeInputMethodClient.h"
#include "MainWindow.h"
#include "TestFolder.h"
#include "Win32TestSupport.h"
#include "WindowTestSupport.h"

namespace {

namespace fs = std::filesystem;

// Name of the value under the current user's Run key; runValuePresent and removeRunValue open the
// key by this path, and reg.exe is asked for the same key under HKCU.
constexpr wchar_t RunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t ValueName[] = L"Quorvalinth";

bool haveDisplay()
{
    // With no buffer the call returns the size the value needs, including its terminator, and 0
    // when DISPLAY is unset, so a DISPLAY set to an empty string still counts as present.
    return GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) > 0;
}

fs::path programPath()
{
    return Win32Test::helper(L"Quorvalinth.UI.exe");
}

std::wstring windowTitle(HWND window)
{
    std::wstring text(512, L'\0');
    // The buffer holds 512 characters, so a longer title comes back cut to 511; resizing to the
    // returned length drops the unused tail.
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

// The top-level windows with the settings window's title, of one process or of any.
std::vector<HWND> titledWindows(DWORD processId = 0)
{
    // EnumWindows takes a plain function pointer, so the lambda cannot capture; the filter and the
    // results travel to it through the LPARAM instead. A processId of 0 matches windows of every
    // process.
    struct Search {
        DWORD processId;
        std::vector<HWND> found;
    } search { processId, {} };
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if ((s.processId == 0 || owner == s.processId)
                && windowTitle(window) == Win32Test::settingsWindowTitle())
                s.found.push_back(window);
            // Returning TRUE keeps the enumeration going, so every matching window is collected,
            // not only the first.
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

int countColour(const QImage& image, QRect area, QColor expected)
{
    int count = 0;
    // QRect's bottom and right are inclusive, so the loops cover exactly width × height pixels;
    // any pixel outside the image is skipped and never counted.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += image.valid(x, y) && QColor(image.pixel(x, y)) == expected ? 1 : 0;
    return count;
}

bool colourAt(const QImage& image, QPoint at, QColor expected)
{
    // Single-pixel form of countColour: a point outside the image is never a match.
    return image.valid(at) && QColor(image.pixel(at)) == expected;
}

// Pixels that differ between the same area of two pictures.
int differences(const QImage& a, const QImage& b, QRect area)
{
    int count = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += a.valid(x, y) && b.valid(x, y) && a.pixel(x, y) == b.pixel(x, y) ? 0 : 1;
    return count;
}

// The client area as the window's device context holds it.
QImage grabClient(HWND window)
{
    RECT client {};
    // A client area that cannot be read, or has no width or height, gives a null image, which
    // callers treat as 'not painted yet'.
    if (!GetClientRect(window, &client) || client.right <= 0 || client.bottom <= 0)
        return {};
    const int width = client.right;
    const int height = client.bottom;
    HDC source = GetDC(window);
    HDC memory = CreateCompatibleDC(source);
    BITMAPINFO info {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height; // top row first, as QImage has it
    info.bmiHeader.biPlanes = 1;
    // 32 bits per pixel makes each row exactly width * 4 bytes with no padding, which is the
    // stride handed to QImage below.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    QImage image;
    if (bitmap != nullptr) {
        HGDIOBJ previous = SelectObject(memory, bitmap);
        if (BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY))
            image = QImage(static_cast<const uchar*>(bits), width, height, width * 4, QImage::Format_RGB32)
                        .copy();
        // The old bitmap is put back first, because a bitmap still selected into a DC cannot be
        // deleted.
        SelectObject(memory, previous);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    ReleaseDC(window, source);
    return image;
}

// One mouse event at the pointer's position, which it carries along, so that
// the window never sees it anywhere else.
void sendMouse(DWORD flags, DWORD data = 0)
{
    POINT at {};
    GetCursorPos(&at);
    const int width = GetSystemMetrics(SM_CXSCREEN);
    const int height = GetSystemMetrics(SM_CYSCREEN);
    INPUT input {};
    input.type = INPUT_MOUSE;
    // Absolute input wants 0..65535 across the screen; the width / 2 term rounds. On a 1920-wide
    // screen, x = 0 gives 960 / 1919 = 0 and x = 1919 gives (1919 * 65535 + 960) / 1919 = 65535.
    input.mi.dx = static_cast<LONG>((at.x * 65535LL + width / 2) / (width - 1));
    input.mi.dy = static_cast<LONG>((at.y * 65535LL + height / 2) / (height - 1));
    // MOVE and ABSOLUTE are always added, so a flags value of 0 sends a bare move to the current
    // pointer position.
    input.mi.dwFlags = flags | MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    input.mi.mouseData = data;
    SendInput(1, &input, sizeof input);
}

// What a second process (Wine's reg.exe) reads as our Run value; nothing when it finds none.
std::optional<std::string> runValueSeenByRegExe(const fs::path& folder)
{
    const auto outputFile = folder / "reg-output.txt";
    // The handle is made inheritable so reg.exe can use it as its standard output and standard
    // error.
    SECURITY_ATTRIBUTES inheritable { sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE };
    HANDLE output = CreateFileW(outputFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
        CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (output == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::wstring commandLine = L"reg.exe query \"HKCU\\" + std::wstring(RunKey) + L"\" /v " + ValueName;
    STARTUPINFOW startup {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = output;
    startup.hStdError = output;
    OwnedProcess reg(nullptr, commandLine, true, CREATE_NO_WINDOW, &startup);
    // Once the process has been started, this process's copy of the handle is no longer needed.
    CloseHandle(output);
    // Only an exit code of zero within 60 seconds lets the output be read; otherwise the function
    // returns nothing, the same result as when reg.exe finds no value.
    if (reg.waitForExit(60000) != 0u)
        return std::nullopt;
    return readWholeFile(outputFile);
}

bool runValuePresent()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, RunKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    const bool present
        = RegQueryValueExW(key, ValueName, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return present;
}

void removeRunValue()
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, RunKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        // A missing key or value is not an error here; SetUp and TearDown call this whatever state
        // the registry is in.
        RegDeleteValueW(key, ValueName);
        RegCloseKey(key);
    }
}

std::optional<std::wstring> productVersionOf(const fs::path& file)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    std::vector<BYTE> block(size);
    // A size of 0 means the file has no version resource. The vector is empty in that case, so the
    // size is tested before its data is used.
    if (size == 0 || !GetFileVersionInfoW(file.c_str(), 0, size, block.data()))
        return std::nullopt;
    void* value = nullptr;
    UINT length = 0;
    // Only the ProductVersion in the 040904B0 string table is read, so a resource with only
    // another language block yields nothing.
    if (!VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\ProductVersion", &value, &length))
        return std::nullopt;
    return std::wstring(static_cast<const wchar_t*>(value));
}

class ProgramUnderWine : public ::testing::Test {
protected:
    // Without an X display every test is skipped. Any Run value left behind is removed first, so
    // each test starts with none.
    void SetUp() override
    {
        if (!haveDisplay())
            GTEST_SKIP() << "no X display for Wine's windows";
        testApplication();
        removeRunValue();
        ASSERT_TRUE(im.running());
        ASSERT_EQ(im.ask("hold"), "ok");
    }

    void TearDown() override
    {
        // The child process is released before the Run value is removed, so the value is cleared
        // after the program is gone.
        program.reset();
        removeRunValue();
    }

    void startProgram(std::vector<std::wstring> args = {}, const fs::path& file = programPath())
    {
        // Replaces any earlier child and window; the wait that follows accepts only a visible,
        // titled top-level window owned by this child's process id.
        program = std::make_unique<Win32Test::ChildProcess>(file, args);
        ASSERT_TRUE(program->started()) << file.string();
        ASSERT_TRUE(Win32Test::tryUntil([&] {
            for (HWND candidate : titledWindows(program->id()))
                if (IsWindowVisible(candidate)) {
                    window = candidate;
                    return true;
                }
            return false;
        })) << "the program's window did not appear";
        // The same window built in this process, not shown on the screen: where each control is.
        layout = std::make_unique<MainWindow>(QStringList());
        layout->setAttribute(Qt::WA_DontShowOnScreen);
        layout->show();
        // Lets the hidden copy handle its pending show and layout events before rectOf reads any
        // geometry from it.
        QCoreApplication::processEvents();
    }

    // Waits up to 60 seconds; an empty result means the program had not exited by then.
    std::optional<DWORD> exitCode() { return program->waitForExit(60000); }

    void showTab(int index)
    {
        // The real tab is clicked and the tab widget's area is watched for a change; only then is
        // the hidden copy switched to the same page, so rectOf matches what the real window shows.
        auto* tabs = layout->findChild<QTabWidget*>(QStringLiteral("MainTabs"));
        clickAndSee(tabs->tabBar()->mapTo(layout.get(), tabs->tabBar()->tabRect(index).center()),
            QRect(tabs->mapTo(layout.get(), QPoint(0, 0)), tabs->size()));
        tabs->setCurrentIndex(index);
        QCoreApplication::processEvents();
    }

    QRect rectOf(const char* name)
    {
        auto* control = layout->findChild<QWidget*>(QString::fromUtf8(name));
        // Mapped to the top-level widget, the rectangle is in client coordinates of the real
        // window. An unknown name gives an empty QRect.
        return control ? QRect(control->mapTo(layout.get(), QPoint(0, 0)), control->size()) : QRect();
    }

    QPoint centreOf(const char* name) { return rectOf(name).center(); }

    // A check box takes clicks on its box and its text only, not on the rest of its row.
    QPoint boxOf(const char* name)
    {
        const QRect row = rectOf(name);
        // Assumes a square box at the row's left end. A row at left 20 with height 24 gives x = 20
        // + 12 = 32, the box's middle.
        return QPoint(row.left() + row.height() / 2, row.center().y());
    }

    void pointAt(QPoint at)
    {
        // Two steps: the window sees the pointer come in and then rest there.
        moveTo(at + QPoint(3, 3));
        moveTo(at);
    }

    void moveTo(QPoint at)
    {
        POINT screen { at.x(), at.y() };
        ClientToScreen(window, &screen);
        // Waits until the system reports the pointer at the new spot, then sends a move-only input
        // there so the window receives the move as input.
        SetCursorPos(screen.x, screen.y);
        Win32Test::tryUntil([&] {
            POINT now {};
            return GetCursorPos(&now) && now.x == screen.x && now.y == screen.y;
        });
        sendMouse(0);
    }

    void activate()
    {
        // A click on a window that is not yet active only activates it.
        Win32Test::tryUntil([&] {
            // Repeated until the window really is in the foreground, so that the clicks which
            // follow reach its controls.
            SetForegroundWindow(window);
            return GetForegroundWindow() == window;
        });
    }

    void click(QPoint at)
    {
        activate();
        pointAt(at);
        // Button down and up both carry the same position, so the press and release land on the
        // same control.
        sendMouse(MOUSEEVENTF_LEFTDOWN);
        sendMouse(MOUSEEVENTF_LEFTUP);
    }

    // Clicks, then waits until the window shows the click's effect in the area,
    // so that the next click finds the window ready for it.
    void clickAndSee(QPoint at, QRect area)
    {
        const QImage before = grabClient(window);
        click(at);
        // Only the given area is compared, so changes elsewhere, such as the pointer's hover, do
        // not count as the click's effect.
        EXPECT_TRUE(Win32Test::tryUntil([&] { return differences(grabClient(window), before, area) > 0; }))
            << "the click at " << at.x() << "," << at.y() << " changed nothing";
    }

    // The start-up box sits at the end of the first page: wheel down to there.
    void scrollFirstPageToTheEnd()
    {
        auto* scroll = layout->findChild<QScrollArea*>(QStringLiteral("keyboardScroll"));
        ASSERT_NE(scroll, nullptr);
        activate();
        pointAt(scroll->mapTo(layout.get(), scroll->rect().center()));
        // Twenty notches of negative WHEEL_DELTA scroll downward. The hidden copy is then set
        // straight to the end, so the start-up box's rectangle matches the scrolled page.
        for (int notch = 0; notch < 20; ++notch)
            sendMouse(MOUSEEVENTF_WHEEL, static_cast<DWORD>(-WHEEL_DELTA));
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QCoreApplication::processEvents();
        // Wheel turns arrive one by one; the page is still once two pictures agree.
        QImage previous;
        Win32Test::tryUntil([&] {
            Sleep(100);
            const QImage now = grabClient(window);
            // The first comparison is against a null picture and never counts as still, so at
            // least two grabs 100 ms apart must match.
            const bool still = !now.isNull() && now == previous;
            previous = now;
            return still;
        });
    }

    // A picture of the client area once the condition holds for it (painting
    // is asynchronous), or the last one taken.
    template <typename Condition> QImage grabUntil(Condition condition)
    {
        QImage image;
        Win32Test::tryUntil([&] {
            image = grabClient(window);
            // A null grab never satisfies the condition. The result of tryUntil is ignored, so the
            // last picture is returned even if the condition never held.
            return !image.isNull() && condition(image);
        });
        return image;
    }

    // std::stoul throws if the answer is not a number, and the test then fails with an exception.
    std::uint32_t counter() { return static_cast<std::uint32_t>(std::stoul(im.ask("counter"))); }
    int byte(int offset) { return std::stoi(im.ask("getbyte " + std::to_string(offset))); }

    TestFolder folder;
    FakeInputMethodClient im;
    std::unique_ptr<Win32Test::ChildProcess> program;
    HWND window = nullptr;
    std::unique_ptr<MainWindow> layout;
};

TEST_F(ProgramUnderWine, ShowsTheWindowWithItsTitleClientSizeAndColours)
{
    startProgram();
    EXPECT_EQ(windowTitle(window), Win32Test::settingsWindowTitle());
    RECT client {};
    ASSERT_TRUE(GetClientRect(window, &client));
    EXPECT_EQ(client.right, 580);
    EXPECT_EQ(client.bottom, 540);

    const QRect save = rectOf("BtnSave");
    const QRect reset = rectOf("BtnDefault");
    const QImage image = grabUntil([&](const QImage& shot) {
        // More than half of the button's area must have this colour; for a 100 × 30 button that
        // means over 1500 pixels.
        return countColour(shot, save, QColor(0x16, 0xA3, 0x4A)) > save.width() * save.height() / 2;
    });
    // The picture is saved into the test folder, where it can be looked at after a failure.
    image.save(QString::fromStdWString((folder.path() / "window.png").wstring()));
    ASSERT_EQ(image.size(), QSize(580, 540));
    EXPECT_TRUE(colourAt(image, QPoint(4, 4), QColor(0xF8, 0xFA, 0xFC)));
    // (575, 535) lies inside the 580 × 540 picture near its far corner, so the background colour
    // is checked at both ends.
    EXPECT_TRUE(colourAt(image, QPoint(575, 535), QColor(0xF8, 0xFA, 0xFC)));
    EXPECT_GT(countColour(image, save, QColor(0x16, 0xA3, 0x4A)), save.width() * save.height() / 2);
    EXPECT_GT(countColour(image, save, QColor(0xFF, 0xFF, 0xFF)), 20) << "white text on the primary button";
    EXPECT_GT(countColour(image, reset, QColor(0xF1, 0xF5, 0xF9)), reset.width() * reset.height() / 2);
    EXPECT_GT(countColour(image, reset, QColor(0xCB, 0xD5, 0xE1)), reset.width()) << "the secondary border";
    EXPECT_GT(countColour(image, QRect(0, 0, 300, 60), QColor(0x16, 0xA3, 0x4A)), 50) << "the green title";

    // Pointer over the primary button.
    pointAt(save.center());
    // Waits for the hover colour to cover the button, since repainting after the move is
    // asynchronous.
    const QImage hovered = grabUntil([&](const QImage& shot) {
        return countColour(shot, save, QColor(0x15, 0x80, 0x3D)) > save.width() * save.height() / 2;
    });
    EXPECT_GT(countColour(hovered, save, QColor(0x15, 0x80, 0x3D)), save.width() * save.height() / 2);
}

TEST_F(ProgramUnderWine, AboutOptionOpensTheAboutTab)
{
    startProgram({ L"--about" });
    // The hidden copy is put on the page at index 3, which the test takes as the about page, so
    // that BtnGithub is laid out where the program shows it.
    layout->findChild<QTabWidget*>(QStringLiteral("MainTabs"))->setCurrentIndex(3);
    QCoreApplication::processEvents();
    const QRect github = rectOf("BtnGithub");
    const QImage image = grabUntil([&](const QImage& shot) {
        return countColour(shot, github, QColor(0xF1, 0xF5, 0xF9)) > github.width() * github.height() / 2;
    });
    EXPECT_GT(countColour(image, github, QColor(0xF1, 0xF5, 0xF9)), github.width() * github.height() / 2);
}

TEST_F(ProgramUnderWine, AboutTabShowsTheVersionOfTheProgramsOwnResource)
{
    const fs::path probe = Win32Test::helper(L"quorvalinth_version_probe.exe");
    // L"" before the macro joins it into a wide string literal, so the program's resource is
    // compared with the build's version string.
    ASSERT_EQ(productVersionOf(programPath()), L"" QUORVALINTH_VERSION);
    ASSERT_EQ(productVersionOf(probe), L"7.3.9");

    // The version line as this process draws it for either version.
    const auto drawn = [&](const QString& version) {
        layout->findChild<QLabel*>(QStringLiteral("TxtVersionInfo"))
            ->setText(QStringLiteral("Phiên bản ") + version + QStringLiteral(" (Bản phát hành ổn định)"));
        QCoreApplication::processEvents();
        // The hidden copy's own rendering, converted to RGB32 so its pixels compare directly with
        // grabClient's pictures.
        return layout->grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    const auto shownBy = [&](const fs::path& file) {
        startProgram({ L"--about" }, file);
        layout->findChild<QTabWidget*>(QStringLiteral("MainTabs"))->setCurrentIndex(3);
        QCoreApplication::processEvents();
        const QRect github = rectOf("BtnGithub");
        const QImage shot = grabUntil([&](const QImage& image) {
            return countColour(image, github, QColor(0xF1, 0xF5, 0xF9))
                > github.width() * github.height() / 2;
        });
        // Each child ends before the next starts, so the probe's window is not confused with the
        // real program's window.
        program.reset();
        return shot;
    };

    const QImage real = shownBy(programPath());
    const QImage probed = shownBy(probe);
    const QRect line = rectOf("TxtVersionInfo");
    ASSERT_FALSE(line.isEmpty());
    const QImage ownVersion = drawn(QStringLiteral(QUORVALINTH_VERSION));
    const QImage otherVersion = drawn(QStringLiteral("7.3.9"));
    // If both versions drew the same line, the comparisons below could not tell which version was
    // shown, so the test stops here.
    ASSERT_GT(differences(ownVersion, otherVersion, line), 0) << "the two versions look alike";

    EXPECT_GT(differences(real, probed, line), 0) << "the version line does not follow the resource";
    // Each program's line should be nearer to the drawing of its own resource's version than to
    // the other one.
    EXPECT_LT(differences(real, ownVersion, line), differences(real, otherVersion, line));
    EXPECT_LT(differences(probed, otherVersion, line), differences(probed, ownVersion, line));
    const QRect github = rectOf("BtnGithub");
    EXPECT_EQ(differences(real, probed, github), 0) << "only the version line differs";
}

TEST_F(ProgramUnderWine, ChangesReachTheInputMethodProcess)
{
    // A second input method process waits on the event while the first answers for the section.
    FakeInputMethodClient waiter;
    // Sets up a second client, waiter, separate from the fixture's; the reply "ok" is required
    // before the program starts.
    ASSERT_EQ(waiter.ask("event auto"), "ok");
    startProgram();
    const auto start = counter();
    std::uint32_t stored = 0;

    // The waiter may not be inside its wait yet when a change pulses the event:
    // each further change, stored before the next, pulses again until it has woken.
    const auto changeUntilWoken = [&](const std::function<bool(int)>& change) -> std::string {
        if (!waiter.send("wait 90000"))
            return "the waiter took no command";
        std::optional<std::string> woke;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Each round applies one more change and then listens for 200 ms. The loop ends once the
        // waiter answers or after 60 seconds, and any change that is not stored ends it at once.
        for (int n = 0; !woke && std::chrono::steady_clock::now() < deadline; ++n) {
            if (!change(n))
                return "change " + std::to_string(n + 1) + " was not stored";
            woke = waiter.readLine(std::chrono::milliseconds(200));
        }
        return woke.value_or("no pulse woke the waiter");
    };

    showTab(1);
    EXPECT_EQ(changeUntilWoken([&](int n) {
        click(boxOf("ChkPreedit"));
        ++stored;
        const bool on = n % 2 == 0;
        // Each click flips the box: round 0 expects byte 21 to read 1, round 1 expects 0, and so
        // on. The counter must also have grown by one for each click.
        return Win32Test::tryUntil([&] { return counter() == start + stored && byte(21) == (on ? 1 : 0); });
    }),
        "signalled");

    // Each choice stores the old button's change and the new one's.
    showTab(0);
    EXPECT_EQ(changeUntilWoken([&](int n) {
        const bool vni = n % 2 == 0;
        // Even rounds choose RbVni and expect byte 5 to read 1, odd rounds RbTelex with 0, so
        // every click switches the choice.
        click(centreOf(vni ? "RbVni" : "RbTelex"));
        stored += 2;
        return Win32Test::tryUntil([&] { return counter() == start + stored && byte(5) == (vni ? 1 : 0); });
    }),
        "signalled");
    // The choice's second pulse may still be under way when the waiter answers.
    EXPECT_TRUE(Win32Test::tryUntil([&] { return waiter.ask("signalled") == "no"; }))
        << "the event ends reset";
}

TEST_F(ProgramUnderWine, ApplyAndCloseWritesTheRunValueAndUncheckingRemovesIt)
{
    startProgram();
    scrollFirstPageToTheEnd();
    // The box sits at the end of the page, reached by the scrolling above; the click must visibly
    // change the box before the check that follows.
    clickAndSee(boxOf("ChkStartup"), rectOf("ChkStartup"));
    EXPECT_FALSE(runValuePresent()) << "the box alone writes nothing";
    click(centreOf("BtnSave"));
    // Clicking save is expected to end the program with exit code 0, after which another process
    // can read what it stored.
    ASSERT_EQ(exitCode(), 0u);

    const auto seen = runValueSeenByRegExe(folder.path());
    ASSERT_TRUE(seen) << "reg.exe finds no Run value";
    // The value must hold the program's full path inside double quotes.
    const std::string expected = "\"" + programPath().string() + "\"";
    EXPECT_NE(seen->find("REG_SZ"), std::string::npos) << *seen;
    EXPECT_NE(seen->find(expected), std::string::npos) << *seen << "\nexpected " << expected;

    startProgram();
    scrollFirstPageToTheEnd();
    // The same click now clears the box that the first round stored as checked; saving must remove
    // the value, so neither reg.exe nor the direct check finds it.
    clickAndSee(boxOf("ChkStartup"), rectOf("ChkStartup"));
    click(centreOf("BtnSave"));
    ASSERT_EQ(exitCode(), 0u);
    EXPECT_FALSE(runValueSeenByRegExe(folder.path()));
    EXPECT_FALSE(runValuePresent());
}

TEST_F(ProgramUnderWine, SecondStartRestoresTheMinimisedWindowAndEndsWithZero)
{
    startProgram();
    ShowWindow(window, SW_MINIMIZE);
    ASSERT_TRUE(Win32Test::tryUntil([&] { return IsIconic(window) != FALSE; }));
    // Under another title the window can only be found through its process's name.
    ASSERT_TRUE(SetWindowTextW(window, L"Quorvalinth (another title)"));

    Win32Test::ChildProcess second(programPath(), {});
    ASSERT_TRUE(second.started());
    // The second start must end by itself with exit code 0.
    EXPECT_EQ(second.waitForExit(60000), 0u);
    EXPECT_TRUE(Win32Test::tryUntil([&] { return IsIconic(window) == FALSE && IsWindowVisible(window); }))
        << "the first window stays minimised";
    const auto windows = titledWindows();
    EXPECT_EQ(
        std::count_if(windows.begin(), windows.end(), [](HWND w) { return IsWindowVisible(w) != FALSE; }), 0)
        << "the second start showed a window of its own";
    // waitForExit(0) returns nothing while the process is still running, so an empty result
    // passes.
    EXPECT_FALSE(program->waitForExit(0)) << "the first program still runs";
}

} // namespace
