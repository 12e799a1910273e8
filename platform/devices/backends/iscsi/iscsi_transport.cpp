// libiscsi, synchronous API. The sense bytes come from the SCSI Response PDU
// (libiscsi keeps them, after their two-byte length, in the task's data-in),
// data in goes straight into the caller's buffer. A transport failure ends
// the command as Failed; libiscsi reconnects for the next one by itself.
#include "platform/devices/backends/iscsi/iscsi_transport.h"

extern "C" {
#include <iscsi/iscsi.h>
#include <iscsi/scsi-lowlevel.h>
}

#include <algorithm>

namespace devices::iscsi {

namespace {

// Sends SCSI commands to a remote unit over an iSCSI session. Opening parses the URL, logs in and
// hands the connected context to a transport, which owns it until it logs out and destroys it.
// Each command becomes one libiscsi task that blocks until it ends or times out, after which
// status, byte count and sense are copied into the exchange and the task is freed.
constexpr const char* kInitiatorName = "iqn.2026-01.org.brisolk:initiator";
constexpr int kDataTimeoutSeconds = 15 * 60;
// Six hours, for commands that move or erase a whole tape; the others get 900 seconds.
constexpr int kMotionTimeoutSeconds = 6 * 60 * 60;

// The opcodes are REWIND, SPACE, ERASE, LOAD UNLOAD, LOCATE and FORMAT MEDIUM.
bool is_motion(std::uint8_t opcode)
{
    return opcode == 0x01 || opcode == 0x11 || opcode == 0x19 || opcode == 0x1B || opcode == 0x2B || opcode == 0x04;
}

struct IscsiTransport final : ScsiTransport {
    iscsi_context* iscsi = nullptr;
    int lun = 0;

    ~IscsiTransport() override
    {
        if (iscsi) {
            // Logout needs the live context, so it comes before the destroy.
            iscsi_logout_sync(iscsi);
            iscsi_destroy_context(iscsi);
        }
    }

    void execute(ScsiExchange& exchange) override
    {
        const int direction = exchange.direction == ScsiDirection::In    ? SCSI_XFER_READ
                              : exchange.direction == ScsiDirection::Out ? SCSI_XFER_WRITE
                                                                         : SCSI_XFER_NONE;
        const int length = static_cast<int>(exchange.data.size());
        scsi_task* task = scsi_create_task(static_cast<int>(exchange.cdb.size()),
                                           const_cast<unsigned char*>(exchange.cdb.data()), direction, length);
        if (!task) {
            exchange.error = ScsiTransportError::Failed;
            return;
        }
        // With the caller's buffer attached, the read data does not pass through the task's own
        // data-in.
        if (direction == SCSI_XFER_READ && length > 0)
            scsi_task_add_data_in_buffer(task, length, exchange.data.data());
        // Has to outlive the command; the synchronous call returns before it goes out of scope.
        iscsi_data out{};
        if (direction == SCSI_XFER_WRITE) {
            out.size = exchange.data.size();
            out.data = exchange.data.data();
        }
        // Set anew for each command, since the value stays in the context and the one before may
        // have been of the other kind.
        iscsi_set_timeout(iscsi, is_motion(exchange.cdb[0]) ? kMotionTimeoutSeconds : kDataTimeoutSeconds);
        scsi_task* done = iscsi_scsi_command_sync(iscsi, lun, task, direction == SCSI_XFER_WRITE ? &out : nullptr);
        // libiscsi reports its own failures as values beyond the one-byte SCSI status. Refusing
        // them here keeps the narrowing below from turning one into a plausible status.
        if (!done || task->status == SCSI_STATUS_CANCELLED || task->status == SCSI_STATUS_ERROR ||
            task->status == SCSI_STATUS_TIMEOUT || task->status > 0xFF) {
            exchange.error = ScsiTransportError::Failed;
            scsi_free_scsi_task(task);
            return;
        }
        exchange.status = static_cast<std::uint8_t>(task->status);
        std::size_t moved = static_cast<std::size_t>(length);
        // The residual is what was not moved: 65536 asked with 65024 left gives 512. A residual as
        // large as the request gives 0 instead of wrapping around.
        if (task->residual_status == SCSI_RESIDUAL_UNDERFLOW)
            moved = task->residual < moved ? moved - task->residual : 0;
        exchange.transferred = direction == SCSI_XFER_NONE ? 0 : moved;
        if (task->status == SCSI_STATUS_CHECK_CONDITION && task->datain.data && task->datain.size > 2) {
            const std::size_t given = static_cast<std::size_t>(task->datain.data[0] << 8 | task->datain.data[1]);
            // The stated length is held to what arrived and to what the caller's buffer takes: a
            // prefix of 00 12 means 18 bytes, copied in full only if both allow it.
            const std::size_t n = std::min({given, static_cast<std::size_t>(task->datain.size - 2), exchange.sense.size()});
            std::copy_n(task->datain.data + 2, n, exchange.sense.begin());
            exchange.senseLength = n;
        }
        scsi_free_scsi_task(task);
    }
};

}  // namespace

// why must not be null, as every failure writes to it.
std::shared_ptr<ScsiTransport> open_iscsi_transport(const std::string& url, std::string* why)
{
    iscsi_context* iscsi = iscsi_create_context(kInitiatorName);
    if (!iscsi) {
        *why = "libiscsi: out of memory";
        return nullptr;
    }
    iscsi_url* parsed = iscsi_parse_full_url(iscsi, url.c_str());
    if (!parsed) {
        *why = std::string("libiscsi: ") + iscsi_get_error(iscsi);
        // The error text belongs to the context, so it is copied into *why before this.
        iscsi_destroy_context(iscsi);
        return nullptr;
    }
    iscsi_set_targetname(iscsi, parsed->target);
    iscsi_set_session_type(iscsi, ISCSI_SESSION_NORMAL);
    iscsi_set_header_digest(iscsi, ISCSI_HEADER_DIGEST_NONE_CRC32C);
    // Seconds for connecting and logging in; execute replaces it.
    iscsi_set_timeout(iscsi, 30);
    // Kept apart because the parsed URL is freed before the transport is built.
    const int lun = parsed->lun;
    const bool connected = iscsi_full_connect_sync(iscsi, parsed->portal, lun) == 0;
    iscsi_destroy_url(parsed);
    if (!connected) {
        *why = std::string("libiscsi: ") + iscsi_get_error(iscsi);
        iscsi_destroy_context(iscsi);
        return nullptr;
    }
    auto transport = std::make_shared<IscsiTransport>();
    transport->iscsi = iscsi;
    transport->lun = lun;
    return transport;
}

}  // namespace devices::iscsi
