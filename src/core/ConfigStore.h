// The configuration store: the only code that touches the autostart value, the
// settings file, the shared section and the change event.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "AppConfig.h"
#include "HotkeyFormatter.h"
#include "ObjectNames.h"

namespace Platform {
class System;
}

namespace ConfigStore {

// The named objects' names belong to the platform contract; the store uses them as its own.
using Platform::AppName;
using Platform::EventName;
using Platform::MapName;
using Platform::RunRegistryKey;

// --- Hotkey display text ------------------------------------------------
using Domain::HotkeyFormatter::getHotkeyDisplayString;

// --- Settings file ------------------------------------------------------
// The settings file's path; creates the settings folder. Empty when the folder
// cannot be had.
std::optional<std::filesystem::path> getConfigPath(Platform::System& system);
std::optional<std::filesystem::path> getConfigPath();

// --- Shared section -----------------------------------------------------
// Copies the typing options out of the section; false (record untouched) when
// it cannot be opened or mapped.
bool readSharedConfig(Platform::System& system, AppConfig& config);
// Opens or creates the section, stores the record's options, advances the
// counter and pulses the change event.
void publishSharedConfig(Platform::System& system, const AppConfig& config);
// Stores the layout into a writable view, increments the counter, unmaps the
// view and pulses the event.
void writeSharedConfig(Platform::System& system, const AppConfig& config, std::uint8_t* view);
// The section's change counter, or 0 when the section cannot be read.
std::uint32_t getStateSequence(Platform::System& system);
std::uint32_t getStateSequence();

// --- Autostart value ----------------------------------------------------
bool checkStartWithWindows(Platform::System& system);
void setStartWithWindows(Platform::System& system, bool enable);

// --- Loading and saving -------------------------------------------------
AppConfig loadConfig(Platform::System& system);
AppConfig loadConfig();
void saveConfig(Platform::System& system, const AppConfig& cfg);
void saveConfig(const AppConfig& cfg);

} // namespace ConfigStore
