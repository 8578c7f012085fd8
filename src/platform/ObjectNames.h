// The names that this program shares with the input method and the system:
// part of the contract that each backend implements.
#pragma once

namespace Platform {

inline constexpr char16_t AppName[] = u"Quorvalinth";
inline constexpr char16_t MapName[] = u"Local\\Quorvalinth_SharedConfig_v1";
inline constexpr char16_t EventName[] = u"Local\\Quorvalinth_StateChangedEvent_v1";
inline constexpr char16_t RunRegistryKey[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// The settings window's title, by which a second start finds the running
// window: "Quorvalinth — Bảng Điều Khiển Cài Đặt", em dash, precomposed letters.
// The window's markup holds the same text.
inline constexpr char16_t WindowTitle[]
    = u"Quorvalinth \u2014 B\u1EA3ng \u0110i\u1EC1u Khi\u1EC3n C\u00E0i \u0110\u1EB7t";

} // namespace Platform
