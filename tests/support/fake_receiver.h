// The stand-in for the Receiver in the backup tests: it drains the ring into
// memory, answers SectionBreak with Continue and SizeCorrection with
// SizeCorrectionDone, asks for repositions where told, and reports
// JobFinished after EndOfData and an empty ring. When a Packer runs,
// Continue and Reposition go to it and the Packer sets the break's
// positions. Put fake_receiver_task in the run's entries for the Receiver;
// configure TheFakeReceiver before the run and read it after.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "operation/backup_run.h"

namespace test_support {

struct FakeReceiver {
    // When this many stream bytes have arrived, ask for the stream again from `to`.
    struct Reposition {
        std::uint64_t at = 0;
        std::uint64_t to = 0;
    };
    std::vector<Reposition> repositions;
        // Takes the Packer's port too, for SizeCorrection.
    bool actAsPacker = false;

    std::vector<std::uint8_t> stream;       // what arrived, with repositions applied
    // "24@n" (SectionBreak) and "7@n" (EndOfData) when carried out (the ring
    // drained), "29@n>m" (Reposition) when asked, "91+i-d@n" (SizeCorrection)
    // when taken; n = stream bytes arrived by then.
    std::vector<std::string> events;
};
extern FakeReceiver TheFakeReceiver;
void fake_receiver_task();

// Puts the fake in the run's entries in place of the Receiver (and of the
// Packer's stage when it acts as the Packer).
void use_fake_receiver(operation::BackupRunOptions& options);

}  // namespace test_support
