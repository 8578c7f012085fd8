/*
 * Loads and saves the settings record through three stores: the autostart entry, a settings file
 * in the roaming folder, and a memory section shared with another process. A load starts from the
 * defaults, takes start-up from autostart and the typing options from the section, then applies
 * the file, passing it whether the section was read. A save writes autostart, then the file, then
 * the section. In the section the counter is raised last and a short event pulse follows. Each
 * stage catches its own exceptions, so a failing store never stops the next, and no save reports
 * failure.
 */
#include "ConfigStore.h"

#include <cstring>
#include <exception>

#include "Platform.h"
#include "SettingsText.h"
#include "Unicode.h"

namespace ConfigStore {
namespace {

using Platform::OffsetStateSequence;
using Platform::SectionAccess;

// Offsets of the shared section; the change counter's is the platform's.
constexpr std::size_t OffsetIsVietnameseMode = 0;
// Byte 2 and bytes 8 to 11 are not among these offsets; the words at 12 and 16 start on 4-byte
// boundaries, as storeWord needs.
constexpr std::size_t OffsetToneStyle = 1;
constexpr std::size_t OffsetAllowRepeatKeyUndo = 3;
constexpr std::size_t OffsetAllowLeadingWAsU = 4;
constexpr std::size_t OffsetInputMethod = 5;
constexpr std::size_t OffsetCharset = 6;
constexpr std::size_t OffsetToggleHotkey = 7;
constexpr std::size_t OffsetHotkeyVKey = 12;
constexpr std::size_t OffsetHotkeyModifiers = 16;
constexpr std::size_t OffsetAllowFreeTonePlacement = 20;
constexpr std::size_t OffsetEnablePreedit = 21;
constexpr std::size_t OffsetEnableVietnameseDictionary = 22;
constexpr std::size_t OffsetEnableEnglishBacktracking = 23;

// Written into the section on every save, and put into every record read from it, whatever the
// record holds.
constexpr std::uint32_t FixedHotkeyVKey = 192;
constexpr std::uint32_t FixedHotkeyModifiers = 1;
// How long the change event stays set before it is reset.
constexpr unsigned PulseMilliseconds = 20;

// The section is shared with another process: every access goes through a
// volatile pointer so that each store and load really happens, in order.
std::uint8_t loadByte(const std::uint8_t* view, std::size_t offset)
{
    return *reinterpret_cast<const volatile std::uint8_t*>(view + offset);
}

void storeByte(std::uint8_t* view, std::size_t offset, std::uint8_t value)
{
    *reinterpret_cast<volatile std::uint8_t*>(view + offset) = value;
}

void storeWord(std::uint8_t* view, std::size_t offset, std::uint32_t value)
{
    // Aligned 32-bit store; the section is little-endian, as is every Windows target.
    *reinterpret_cast<volatile std::uint32_t*>(view + offset) = value;
}

std::uint32_t loadWord(const std::uint8_t* view, std::size_t offset)
{
    return *reinterpret_cast<const volatile std::uint32_t*>(view + offset);
}

// Flags are stored as 0 or 1; readSharedConfig treats any non-zero byte as true.
std::uint8_t flagByte(bool value)
{
    return value ? 1 : 0;
}

// Set, wait, reset: a listener waiting on the event during the pulse wakes, while one that starts
// waiting afterwards finds it reset. The calling thread sleeps for the pulse.
void pulseChangeEvent(Platform::System& system)
{
    const auto event = system.openEvent();
    if (event == Platform::NoHandle)
        return; // nobody listens: no signal and no wait
    system.setEvent(event);
    system.sleepMilliseconds(PulseMilliseconds);
    system.resetEvent(event);
    system.closeEvent(event);
}

void writeAutostartStage(Platform::System& system, const AppConfig& cfg)
{
    try {
        setStartWithWindows(system, cfg.StartWithWindows);
    } catch (const std::exception&) {
        // Silent: a save never reports, and the next stage still runs.
    }
}

// With no settings folder the file is not written; otherwise the whole serialised record replaces
// the file.
void writeFileStage(Platform::System& system, const AppConfig& cfg)
{
    try {
        const auto path = getConfigPath(system);
        if (!path)
            return;
        system.replaceFile(*path, SettingsText::write(cfg));
    } catch (const std::exception&) {
        // Silent: the section stage still publishes the change.
    }
}

void writeSectionStage(Platform::System& system, const AppConfig& cfg)
{
    try {
        publishSharedConfig(system, cfg);
    } catch (const std::exception&) {
        // Silent: nothing is reported from a save.
    }
}

// Returns whether the section supplied the typing options; false on any exception.
bool readSectionStage(Platform::System& system, AppConfig& r)
{
    try {
        return readSharedConfig(system, r);
    } catch (const std::exception&) {
        // Silent: the settings file then supplies the typing options.
        return false;
    }
}

void readFileStage(Platform::System& system, AppConfig& r, bool sectionRead)
{
    try {
        const auto path = getConfigPath(system);
        if (!path)
            return; // no settings folder: as if there were no file
        // Only a file reported present is read; any other state leaves the record as it is.
        if (system.fileState(*path) != Platform::FileState::Present)
            return;
        const auto bytes = system.readFile(*path);
        if (!bytes)
            return;
        // The raw bytes are decoded before parsing, and sectionRead is passed on unchanged.
        SettingsText::apply(r, Unicode::decode(*bytes), sectionRead);
    } catch (const std::exception&) {
        // Silent: the fields applied so far stay.
    }
}

} // namespace

// A missing or empty roaming folder, or a folder that cannot be created, gives no path. Otherwise
// the result is <roaming>/<AppName>/config.json, and the folder is created on the way, even when
// the caller only loads.
std::optional<std::filesystem::path> getConfigPath(Platform::System& system)
{
    const auto roaming = system.roamingAppDataFolder();
    if (!roaming || roaming->empty())
        return std::nullopt;
    const auto folder = *roaming / std::u16string(AppName);
    if (!system.ensureDirectory(folder))
        return std::nullopt;
    return folder / u"config.json";
}

std::optional<std::filesystem::path> getConfigPath()
{
    return getConfigPath(Platform::system());
}

bool readSharedConfig(Platform::System& system, AppConfig& r)
{
    const auto section = system.openSection(SectionAccess::Read);
    // A missing section or a failed map returns false and leaves r untouched.
    if (section == Platform::NoHandle)
        return false;
    const auto* view = system.mapSection(section, SectionAccess::Read);
    if (view == nullptr) {
        system.closeSection(section);
        return false;
    }
    r.IsVietnameseMode = loadByte(view, OffsetIsVietnameseMode) != 0;
    r.ToneStyle = loadByte(view, OffsetToneStyle);
    r.AllowRepeatKeyUndo = loadByte(view, OffsetAllowRepeatKeyUndo) != 0;
    r.AllowLeadingWAsU = loadByte(view, OffsetAllowLeadingWAsU) != 0;
    r.AllowFreeTonePlacement = loadByte(view, OffsetAllowFreeTonePlacement) != 0;
    r.EnablePreedit = loadByte(view, OffsetEnablePreedit) != 0;
    r.EnableVietnameseDictionary = loadByte(view, OffsetEnableVietnameseDictionary) != 0;
    r.EnableEnglishBacktracking = loadByte(view, OffsetEnableEnglishBacktracking) != 0;
    r.InputMethod = loadByte(view, OffsetInputMethod);
    r.Charset = loadByte(view, OffsetCharset);
    // The section's hotkey places are not read: the hotkey is fixed.
    r.ToggleHotkey = 0;
    r.HotkeyVKey = FixedHotkeyVKey;
    r.HotkeyModifiers = FixedHotkeyModifiers;
    r.HotkeyDisplay = DefaultHotkeyDisplay;
    // The const_cast only matches the unmap signature; the view was mapped read-only.
    system.unmapSection(const_cast<std::uint8_t*>(view));
    system.closeSection(section);
    return true;
}

// Consumes the view: it is unmapped here, and the caller must not use or unmap it afterwards.
void writeSharedConfig(Platform::System& system, const AppConfig& cfg, std::uint8_t* view)
{
    storeByte(view, OffsetIsVietnameseMode, flagByte(cfg.IsVietnameseMode));
    storeByte(view, OffsetToneStyle, cfg.ToneStyle);
    storeByte(view, OffsetAllowRepeatKeyUndo, flagByte(cfg.AllowRepeatKeyUndo));
    storeByte(view, OffsetAllowLeadingWAsU, flagByte(cfg.AllowLeadingWAsU));
    storeByte(view, OffsetAllowFreeTonePlacement, flagByte(cfg.AllowFreeTonePlacement));
    storeByte(view, OffsetEnablePreedit, flagByte(cfg.EnablePreedit));
    storeByte(view, OffsetEnableVietnameseDictionary, flagByte(cfg.EnableVietnameseDictionary));
    storeByte(view, OffsetEnableEnglishBacktracking, flagByte(cfg.EnableEnglishBacktracking));
    storeByte(view, OffsetInputMethod, cfg.InputMethod);
    storeByte(view, OffsetCharset, cfg.Charset);
    storeByte(view, OffsetToggleHotkey, 0);
    storeWord(view, OffsetHotkeyVKey, FixedHotkeyVKey);
    storeWord(view, OffsetHotkeyModifiers, FixedHotkeyModifiers);
    // Last, and atomically: whoever sees the new counter sees the bytes above.
    system.incrementCounter(view);
    system.unmapSection(view);
    // The pulse comes after the unmap, so listeners that wake read the finished bytes.
    pulseChangeEvent(system);
}

void publishSharedConfig(Platform::System& system, const AppConfig& cfg)
{
    auto section = system.openSection(SectionAccess::ReadWrite);
    // Opens the existing section for writing, or creates one; if both fail, the save skips the
    // section without a word.
    if (section == Platform::NoHandle)
        section = system.createSection();
    if (section == Platform::NoHandle)
        return;
    // A failed map writes nothing and raises no counter, but the section is still closed.
    if (auto* view = system.mapSection(section, SectionAccess::ReadWrite))
        writeSharedConfig(system, cfg, view);
    // Closed after the pulse: a section this save created lives until then.
    system.closeSection(section);
}

// 0 stands for a missing, unmappable or unreadable section; callers never treat 0 as a change.
std::uint32_t getStateSequence(Platform::System& system)
{
    try {
        const auto section = system.openSection(SectionAccess::Read);
        if (section == Platform::NoHandle)
            return 0;
        const auto* view = system.mapSection(section, SectionAccess::Read);
        if (view == nullptr) {
            system.closeSection(section);
            return 0;
        }
        const auto value = loadWord(view, OffsetStateSequence);
        system.unmapSection(const_cast<std::uint8_t*>(view));
        system.closeSection(section);
        return value;
    } catch (const std::exception&) {
        return 0; // an unreadable counter reads as an absent section
    }
}

std::uint32_t getStateSequence()
{
    return getStateSequence(Platform::system());
}

// Any exception reads as start-up being off.
bool checkStartWithWindows(Platform::System& system)
{
    try {
        return system.autostartPresent();
    } catch (const std::exception&) {
        return false;
    }
}

void setStartWithWindows(Platform::System& system, bool enable)
{
    try {
        system.setAutostart(enable);
    } catch (const std::exception&) {
        // Silent: the autostart value is best effort.
    }
}

// The order matters: the section overrides the defaults, then the file applies on top, told
// whether the section was read.
AppConfig loadConfig(Platform::System& system)
{
    auto r = AppConfig::Default();
    r.StartWithWindows = checkStartWithWindows(system);
    const bool sectionRead = readSectionStage(system, r);
    readFileStage(system, r, sectionRead);
    return r;
}

AppConfig loadConfig()
{
    return loadConfig(Platform::system());
}

// Each stage runs even if the one before it failed.
void saveConfig(Platform::System& system, const AppConfig& cfg)
{
    writeAutostartStage(system, cfg);
    writeFileStage(system, cfg);
    writeSectionStage(system, cfg);
}

void saveConfig(const AppConfig& cfg)
{
    saveConfig(Platform::system(), cfg);
}

} // namespace ConfigStore
