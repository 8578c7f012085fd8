// The names that this program shares with the input method and the system:
// part of the contract that each backend implements.
#pragma once

namespace Platform {

inline constexpr char16_t AppName[] = u"Quorvalinth";
inline constexpr char16_t MapName[] = u"Local\\Quorvalinth_SharedConfig_v1";
inline constexpr char16_t EventName[] = u"Local\\Quorvalinth_StateChangedEvent_v1";
inline constexpr char16_t RunRegistryKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

} // namespace Platform
