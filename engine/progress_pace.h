// How often a worker tells the user interface how far it has got: at most
// once per kProgressInterval, unless the figures must be exact (a request,
// the section break, the end). A walk over many small files, or a stream of
// small blocks, then costs a message per interval, not one per file or block.
#pragma once

#include <chrono>
#include <cstdint>

namespace engine {

constexpr std::chrono::milliseconds kProgressInterval{100};  // the panel updates at least twice a second

struct ProgressPace {
    std::chrono::steady_clock::time_point lastSent{};  // when the last progress message went out; epoch: none yet
};

// Whether a progress message may go out at `now`.
bool progress_due(const ProgressPace& pace, std::chrono::steady_clock::time_point now);
inline bool progress_due(const ProgressPace& pace) { return progress_due(pace, std::chrono::steady_clock::now()); }
// A progress message went out (forced or not) at `now`.
inline void progress_sent(ProgressPace& pace, std::chrono::steady_clock::time_point now) { pace.lastSent = now; }
inline void progress_sent(ProgressPace& pace) { progress_sent(pace, std::chrono::steady_clock::now()); }

}  // namespace engine
