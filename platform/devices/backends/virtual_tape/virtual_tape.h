// The virtual tape drive: an SSC sequential-access device of our own over an
// image file (tape_image.h), for users without a drive and for the tests.
// It answers the commands the tape layer sends as the standard has them:
// variable and fixed blocks, filemarks and setmarks, SPACE of every kind in
// both directions, READ POSITION and LOCATE, ERASE, LOAD/UNLOAD, REWIND,
// READ BLOCK LIMITS, INQUIRY, MODE SENSE/SELECT with the block descriptor
// and the compression, device configuration and partition pages, and
// REQUEST SENSE with fixed-format sense. Early warning and a hard end fall
// where the image's header puts them.
//
// Tests can shape the drive (a profile of its identity and quirks), change,
// eject and protect its medium, inject faults, and read the CDBs it got.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/devices/backends/virtual_tape/tape_image.h"
#include "platform/devices/scsi_transport.h"

namespace devices::virtual_tape {

// What the drive says about itself and the ways in which it departs from a
// plain drive.
struct VirtualTapeProfile {
    std::uint8_t deviceType = 1;   // INQUIRY peripheral type: 1 sequential access
    std::uint8_t ansiVersion = 2;  // INQUIRY version
    std::string vendor = "BRISOLK";
    std::string product = "VIRTUAL TAPE";
    std::string revision = "0001";
    std::uint32_t minBlock = 1;          // READ BLOCK LIMITS
    std::uint32_t maxBlock = 0x100000;
    bool blockDescriptor = true;         // MODE SENSE without DBD returns one
    std::uint8_t mediumType = 0;         // MODE SENSE header byte 1
    enum class PositionForms { Both, LogicalOnly, DeviceOnly } positionForms = PositionForms::Both;
    std::uint32_t deviceAddressBase = 0x10000;  // BT=1 addresses are logical + this
    bool compressionPage = true;         // page 0x0F exists
    bool compressionCapable = true;      // page 0x0F DCC
    bool setmarkReportingChangeable = true;  // page 0x10 RSmk
    bool activePartitionChangeable = false;  // page 0x10 CAP and the active partition
    std::uint8_t maxAdditionalPartitions = 1;  // page 0x11 byte 2
    bool partitionSelectIgnored = false;  // takes a partition page and changes nothing
    bool unitAttentionAtStart = false;    // power-on attention on the first command
};

// A fault the drive plays instead of (or around) a command.
struct VirtualTapeFault {
    enum class Kind {
        CheckCondition,       // CHECK CONDITION with `sense`, the command not carried out
        TransportError,       // the command never reaches its end (transport error kind below)
        Busy,                 // status BUSY
        ReservationConflict,  // status RESERVATION CONFLICT
        NoAutosense,          // carried out; a CHECK CONDITION comes without its sense, kept for REQUEST SENSE
        SenseLost,            // carried out; a CHECK CONDITION comes without sense, and REQUEST SENSE has none
    };
    Kind kind = Kind::CheckCondition;
    int opcode = -1;          // the command it hits; -1 any
    std::uint32_t skip = 0;   // commands of that opcode that pass first
    std::uint32_t times = 1;  // commands it hits
    std::array<std::uint8_t, 18> sense{};
    ScsiTransportError transport = ScsiTransportError::SelectionTimeout;
};

// Fixed-format sense bytes: response code 0x70, VALID with the information,
// the flag bits (0x80 FM, 0x40 EOM, 0x20 ILI) with the key, ASC and ASCQ.
std::array<std::uint8_t, 18> fixed_sense(std::uint8_t key, std::uint16_t ascAscq, std::uint8_t flags = 0,
                                         bool valid = false, std::int32_t information = 0);

class VirtualTapeDrive final : public ScsiTransport {
public:
    explicit VirtualTapeDrive(VirtualTapeProfile profile = {});
    ~VirtualTapeDrive() override;

    void execute(ScsiExchange& exchange) override;

    // The medium. load_image puts a cartridge in (loaded, at BOT, with a unit
    // attention when one was in before); eject takes it out.
    bool load_image(const std::string& path, std::string* why);
    void eject();
    void set_write_protected(bool on);
    void set_profile(const VirtualTapeProfile& profile);

    void inject(const VirtualTapeFault& fault);
    void clear_faults();

    // What the drive got and where it stands, for tests.
    std::vector<std::vector<std::uint8_t>> take_command_log();
    std::uint32_t position() const;     // logical object index
    std::uint32_t object_count() const;

private:
    struct State;
    std::unique_ptr<State> s_;
    mutable std::mutex lock_;
};

// Makes an empty image with this capacity and early-warning zone (bytes).
bool create_tape_image(const std::string& path, std::uint64_t capacity, std::uint64_t earlyWarning,
                       std::string* why);

// The transport of a unit "virtual:<image>". Options: capacity=N and
// early-warning=N (bytes; K, M, G suffixes) for a new image, made when the
// file is missing; readonly (the write-protect tab).
std::shared_ptr<ScsiTransport> open_virtual_tape(const std::string& path, const std::string& options,
                                                 std::string* why);

}  // namespace devices::virtual_tape
