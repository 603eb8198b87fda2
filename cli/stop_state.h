// What the stop handlers of both platforms share with FinishFirst: how many
// stops came, how many sections that must not be cut short are under way,
// and whether a second stop has decided to end the process. Lock-free
// atomics only, so that a signal handler may use it.
#pragma once

#include <atomic>
#include <cstdint>

namespace zq::cli::stops {

// What a stop does.
enum class Answer : uint8_t {
  kStopSoon,   // the first: stop after the current call
  kStopAfter,  // the first, while a section runs: stop after it
  kFinishing,  // a further one while a section runs: it is being finished
  kEndNow,     // a further one otherwise: end the process at once
};

inline std::atomic<int> gStops{0};
inline constexpr uint32_t kEnding = 0x80000000u;
inline std::atomic<uint32_t> gSections{0};  // the count, and kEnding
inline std::atomic<const char*> gWhat{nullptr};

// In the handler: counts the stop and says what it does. kEndNow is given
// only while no section runs, and then no section can begin.
inline Answer Take() {
  const bool again = gStops.fetch_add(1) > 0;
  uint32_t state = gSections.load();
  if (again) {
    while ((state & ~kEnding) == 0) {
      if (gSections.compare_exchange_weak(state, state | kEnding)) return Answer::kEndNow;
    }
  }
  if ((state & ~kEnding) == 0) return Answer::kStopSoon;
  return again ? Answer::kFinishing : Answer::kStopAfter;
}

// What the sections under way finish ("the restore of the kept bytes").
inline const char* What() {
  const char* what = gWhat.load();
  return what != nullptr ? what : "the work under way";
}

// Begins a section; `hold` is called (and must not return) once the process
// is ending. True for the first section of several at once.
template <class Hold>
bool Enter(const char* what, Hold hold) {
  uint32_t state = gSections.load();
  for (;;) {
    if ((state & kEnding) != 0) hold();
    if (gSections.compare_exchange_weak(state, state + 1)) break;
  }
  gWhat.store(what);
  return state == 0;
}

// Ends a section; true when it was the last.
inline bool Leave() { return gSections.fetch_sub(1) == 1; }

inline bool Finishing() { return (gSections.load() & ~kEnding) != 0; }

}  // namespace zq::cli::stops
