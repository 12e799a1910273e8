// Finding and characterising a streamer: the auto-configuration, which offers
// each sequential-access unit it finds, the destructive drive test, which
// finds out by writing and reading a tape what the drive really supports and
// sets the live StreamerSettings, and the medium-type check.
//
//   The candidates are the scsi.device units of the unit table and the
//   virtual drives; a SCSI generic device is probed only when the system
//   says its peripheral type is 1 (sequential access), so that no command
//   ever goes to a disk or another device.
//   Main process, with the streamer settings window open; questions and
//   notes through tape_ui(); every question here is local.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/exec/types.h"

namespace tape {

using exec::LONG;
using exec::ULONG;

// The drive test's data: 32-bit words of the 48-bit generator of drand48
// (multiplier 0x5DEECE66D, addend 11), seeded as srand48 seeds it.
class TestSequence {
public:
    explicit TestSequence(std::uint32_t seed) : state_((std::uint64_t{seed} << 16) | 0x330E) {}
    std::uint32_t next()
    {
        state_ = (0x5DEECE66DULL * state_ + 11) & 0xFFFFFFFFFFFFULL;
        return static_cast<std::uint32_t>(state_ >> 16);
    }

private:
    std::uint64_t state_;
};

// A unit to probe: the device and unit it is opened as.
struct StreamerCandidate {
    std::string device;
    ULONG unit = 0;
};
// The units of the unit table that may be probed: virtual drives and iSCSI
// units, and SCSI generic devices whose sysfs type is 1.
std::vector<StreamerCandidate> default_streamer_candidates();
// Tests: the candidates come from here; empty restores the default.
void set_streamer_candidates(std::function<std::vector<StreamerCandidate>()> lister);

// 0, or the drive test's result for the unit chosen.
LONG AutoConfigureStreamer();
// 1 when the test ran to its end or was cancelled, 0 when it could not run
// or the drive failed. A cancel keeps no feature as supported that the test
// did not verify.
LONG TestStreamerDrive();
// 1 (0 without memory): only the medium type and density code change.
LONG CheckMediumType();

}  // namespace tape
