// What the simulator's serving thread is woken for: one byte on its wake
// pipe each time.
#pragma once

namespace zq::sim {

inline constexpr char kWakeStop = 'q';
inline constexpr char kWakeHangUp = 'h';

}  // namespace zq::sim
