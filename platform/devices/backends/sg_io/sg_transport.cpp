// SG_IO: each CDB is one ioctl on the node, which blocks until the command
// has ended. Motion commands get hours (a long erase of a big cartridge),
// everything else a quarter of an hour.
#include "platform/devices/backends/sg_io/sg_transport.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace devices::sg_io {

namespace {

// Passes SCSI commands to a local device node through the kernel. Opening checks the node and
// gives its descriptor to a transport, which closes it at the end. For each command the exchange's
// buffers are lent to a header, the ioctl blocks, and the outcome is sorted: first a failed ioctl,
// then a failure of the host adapter, and only then the device's own status, byte count and sense.
constexpr unsigned kDataTimeoutMs = 15u * 60u * 1000u;
constexpr unsigned kMotionTimeoutMs = 6u * 60u * 60u * 1000u;
// The kernel's host status for a device that could not be reached.
constexpr unsigned short kDidNoConnect = 0x01;

bool is_motion(std::uint8_t opcode)
{
    switch (opcode) {
    case 0x01:  // REWIND
    case 0x11:  // SPACE
    case 0x19:  // ERASE
    case 0x1B:  // LOAD UNLOAD
    case 0x2B:  // LOCATE
    case 0x04:  // FORMAT MEDIUM
        return true;
    default: return false;
    }
}

struct SgTransport final : ScsiTransport {
    int fd = -1;
    ~SgTransport() override
    {
        if (fd >= 0)
            ::close(fd);
    }

    void execute(ScsiExchange& exchange) override
    {
        sg_io_hdr_t io;
        // Fields not set below must be zero; a stray iovec_count, for one, would make the driver
        // read dxferp as a list of buffers.
        std::memset(&io, 0, sizeof io);
        io.interface_id = 'S';
        io.cmd_len = static_cast<unsigned char>(exchange.cdb.size());
        io.cmdp = const_cast<unsigned char*>(exchange.cdb.data());
        io.dxfer_direction = exchange.direction == ScsiDirection::In    ? SG_DXFER_FROM_DEV
                             : exchange.direction == ScsiDirection::Out ? SG_DXFER_TO_DEV
                                                                        : SG_DXFER_NONE;
        io.dxfer_len = static_cast<unsigned>(exchange.data.size());
        io.dxferp = exchange.data.empty() ? nullptr : exchange.data.data();
        // The field is one byte wide, so a sense buffer may have at most 255 bytes.
        io.mx_sb_len = static_cast<unsigned char>(exchange.sense.size());
        io.sbp = exchange.sense.data();
        // An empty CDB counts as opcode 0 and gets the shorter limit.
        io.timeout = is_motion(exchange.cdb.empty() ? 0 : exchange.cdb[0]) ? kMotionTimeoutMs : kDataTimeoutMs;
        if (::ioctl(fd, SG_IO, &io) < 0) {
            exchange.error = errno == ENODEV || errno == ENXIO ? ScsiTransportError::Gone : ScsiTransportError::Failed;
            return;
        }
        // Has to come before the general test, which would report it as Failed.
        if (io.host_status == kDidNoConnect) {
            exchange.error = ScsiTransportError::SelectionTimeout;
            return;
        }
        if (io.host_status != 0) {  // a time-out (DID_TIME_OUT), a reset, a bus error
            exchange.error = ScsiTransportError::Failed;
            return;
        }
        // A CHECK CONDITION is no transport error: it arrives here as a status, with its sense.
        exchange.status = io.status;
        // resid is the part not moved: 65536 - 65024 = 512. The subtraction is signed so that a
        // negative result can be held to 0.
        const int moved = static_cast<int>(io.dxfer_len) - io.resid;
        exchange.transferred = moved > 0 ? static_cast<std::size_t>(moved) : 0;
        exchange.senseLength = io.sb_len_wr;
    }
};

}  // namespace

std::shared_ptr<ScsiTransport> open_sg_transport(const std::string& path, std::string* why)
{
    // O_NONBLOCK lets a tape node open with no cartridge loaded.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = path + ": " + std::strerror(errno);
        return nullptr;
    }
    int version = 0;
    // Only a /dev/sg path must answer the version query; a tape node is accepted even when it does
    // not.
    if (::ioctl(fd, SG_GET_VERSION_NUM, &version) < 0 && path.find("/dev/sg") == 0) {
        *why = path + ": not a SCSI generic device";
        ::close(fd);
        return nullptr;
    }
    auto transport = std::make_shared<SgTransport>();
    transport->fd = fd;
    return transport;
}

}  // namespace devices::sg_io
