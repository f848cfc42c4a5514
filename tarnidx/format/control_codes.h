// The IRC formatting control characters, for this folder's code.
#pragma once

namespace tarnidx::control_codes {

inline constexpr char kBold = '\x02';
inline constexpr char kColour = '\x03';
inline constexpr char kReset = '\x0F';
inline constexpr char kReverse = '\x16';
inline constexpr char kUnderline = '\x1F';

} // namespace tarnidx::control_codes
