// The pace of the workers' progress messages.
#include "engine/progress_pace.h"

namespace engine {

bool progress_due(const ProgressPace& pace, std::chrono::steady_clock::time_point now)
{
    return pace.lastSent == std::chrono::steady_clock::time_point{} || now - pace.lastSent >= kProgressInterval;
}

}  // namespace engine
