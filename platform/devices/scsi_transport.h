// The leaf under scsi.device: one CDB out, status, data and sense back. It
// knows nothing of tapes; the SCSI command layer above (tape/scsi_*) owns
// position, marks, early warning and the state flags.
//
//   tape/scsi_core  --HD_SCSICMD-->  scsi.device  --execute-->  ScsiTransport
//                                                                 |- sg_io (/dev/sg*, /dev/nst*)
//                                                                 |- iscsi (libiscsi)
//                                                                 '- virtual_tape (an image file)
//
//   execute blocks until the command has ended. It never throws. The sense
//   bytes are the target's own (autosense); senseLength 0 means the target
//   sent none.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace devices {

enum class ScsiDirection { None, In, Out };

// Why a command did not reach the target or its end; the status byte and the
// data mean nothing then.
enum class ScsiTransportError {
    None,
    SelectionTimeout,  // no device answered
    Gone,              // the device or the connection is gone
    Failed,            // the host adapter or the link failed the command
};

constexpr std::size_t kScsiMaxSense = 252;

// SCSI status bytes.
constexpr std::uint8_t kScsiStatusGood = 0x00;
constexpr std::uint8_t kScsiStatusCheckCondition = 0x02;
constexpr std::uint8_t kScsiStatusBusy = 0x08;
constexpr std::uint8_t kScsiStatusReservationConflict = 0x18;
constexpr std::uint8_t kScsiStatusTaskSetFull = 0x28;

struct ScsiExchange {
    std::span<const std::uint8_t> cdb;
    std::span<std::uint8_t> data;  // data in or out; its size is the transfer length offered
    ScsiDirection direction = ScsiDirection::None;
    // Filled by execute:
    ScsiTransportError error = ScsiTransportError::None;
    std::uint8_t status = kScsiStatusGood;
    std::size_t transferred = 0;  // data bytes moved, at most data.size()
    std::array<std::uint8_t, kScsiMaxSense> sense{};
    std::size_t senseLength = 0;  // 0: no autosense
};

struct ScsiTransport {
    virtual ~ScsiTransport() = default;
    virtual void execute(ScsiExchange& exchange) = 0;
};

// Opens the transport a unit's target names: "/dev/..." (SG_IO), "iscsi://..."
// (libiscsi) or "virtual:<image>" (our own tape drive); null with *why set
// when it cannot be opened. Options are the unit line's key=value words.
std::shared_ptr<ScsiTransport> open_scsi_transport(const std::string& target, const std::string& options,
                                                   std::string* why);

}  // namespace devices
