// The tape unit of the command-line tools: `--tape UNIT` as the program's
// SCSI unit with streamer settings for it, and the answers to the tape
// questions of the run.
//
//   UNIT  virtual:DIR     the virtual drive with a library of cartridges in
//                         DIR (tape k is DIR/tape-NNN.img, made when asked for)
//         /dev/sgN, /dev/nstN, iscsi://...   a drive of the SCSI unit table
//
// The tools start with the library's highest cartridge in the drive (a new
// backup appends to it, a restore reads its last set).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "operation/tape_answers.h"

namespace tools {

struct TapeUnit {
    std::string name;            // the UNIT word
    std::uint64_t capacity = 0;  // bytes of a new cartridge; 0: the default
    std::string catalog;         // the tape catalog folder on the host; "": the default
};

// Makes the unit the program's SCSI unit, sets the streamer settings and
// the tape catalog path, and fills *answers for the run. "" when done, else
// the problem. catalogVolume is the DOS volume the caller mounted for
// unit.catalog (ignored when it is empty).
std::string open_tape_unit(const TapeUnit& unit, const std::string& catalogVolume,
                           operation::TapeRunAnswers* answers);

}  // namespace tools
