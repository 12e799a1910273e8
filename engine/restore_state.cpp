#include "engine/restore_state.h"

#include <cstddef>

#include "engine/run_state.h"

namespace engine {

ReaderStateRecord ReaderState;
UWORD RebuildScanMode = 0;
RestoreStatisticsRecord RestoreStatistics;
char VerifiedPassword[core::kPasswordSize] = {};

void wipe_restore_password()
{
    // volatile stores, so that the compiler cannot drop the wipe of a buffer it sees unused after
    volatile char* p = VerifiedPassword;
    for (std::size_t i = 0; i < sizeof VerifiedPassword; ++i) p[i] = 0;
}

void reset_restore_state()
{
    NoUnpackerStage = true;
    ReaderState = {};
    RebuildScanMode = 0;
    RestoreStatistics = {};
    wipe_restore_password();
}

}  // namespace engine
