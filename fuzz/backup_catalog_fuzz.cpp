// The catalog reader on any bytes as the stream of a backup-file set. A
// thread plays the main process and answers every question with its first
// choice. Whatever the bytes, the reading ends, and what it builds holds only
// names that end inside their fields, single names below the roots, nodes in
// their volume's pool, and no more nodes than records that fit the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <atomic>
#include <thread>

#include "core/settings_values.h"
#include "core/task_message.h"
#include "engine/backup_catalog.h"
#include "engine/medium_reader.h"
#include "engine/reader.h"
#include "engine/receiver.h"
#include "engine/restore_state.h"
#include "fuzz/helper_thread.h"
#include "platform/exec/ports.h"
#include "selection/volume_list.h"

namespace {

using exec::LONG;
using namespace selection;

// A view of the bytes of the current run, not a copy: the fuzzer owns them and they hold only
// until LLVMFuzzerTestOneInput returns.
std::span<const std::uint8_t> Input;
exec::MsgPort* RequestPort = nullptr;
exec::MsgPort* NotificationPort = nullptr;
exec::Task* ServeTask = nullptr;
std::atomic<bool> ServeQuit{false};
BackupJob Job;

// Aborts by itself instead of using assert, so the checks stay active in builds with NDEBUG, and a
// failed one ends the run as a crash.
void check(bool condition)
{
    if (!condition)
        std::abort();
}

// The main process: every question gets its first choice, but those after a
// password, which are cancelled (a catalog reading then ends at once).
void serve()
{
    exec::MsgPort* requests = exec::CreateMsgPort();
    exec::MsgPort* notifications = exec::CreateMsgPort();
    ServeTask = exec::FindTask(nullptr);
    RequestPort = requests;
    NotificationPort = notifications;
    for (;;) {
        exec::Wait(exec::port_signal(requests) | exec::port_signal(notifications));
        // Tested before either port is emptied, so messages still queued at shutdown stay
        // unanswered.
        if (ServeQuit)
            return;
        while (exec::Message* raw = exec::GetMsg(requests)) {
            const core::TaskMessage* request = core::as_task_message(raw);
            exec::MsgPort* worker = raw->mn_ReplyPort;
            // Sequence and command are copied out before ReplyMsg, because after the reply the
            // message belongs to its sender again and may be gone.
            const exec::ULONG sequence = request->sequence;
            const LONG command = request->command;
            exec::ReplyMsg(raw);
            // The answer names the notification port as its reply port, so it comes back to the
            // loop below, which frees it.
            core::TaskMessage* answer = core::AllocTaskMessage(notifications);
            const bool password = command == core::code_of(core::TaskRequest::PasswordNeeded) ||
                                  command == core::code_of(core::TaskRequest::WrongPassword);
            answer->command = core::code_of(password ? core::TaskAnswer::Cancel : core::TaskAnswer::First);
            answer->sequence = sequence;
            exec::PutMsg(worker, &answer->tm_Message);
        }
        while (exec::Message* raw = exec::GetMsg(notifications)) {
            // This port receives two kinds of message: answers sent above that come back as
            // replies and are freed here, and the worker's own notifications, which must be
            // replied.
            if (raw->mn_Node.ln_Type == exec::NT_REPLYMSG)
                core::FreeTaskMessage(core::as_task_message(raw));
            else
                exec::ReplyMsg(raw);
        }
    }
}

// Walks the volume's chain of pool blocks and tests only the address given, not how far the object
// behind it extends.
bool in_pool(const VolumeEntry& entry, const void* p)
{
    const auto* at = static_cast<const unsigned char*>(p);
    for (const NodePoolBlock* block = entry.poolFirst; block; block = block->next)
        if (at >= block->area && at < block->area + sizeof block->area)
            return true;
    return false;
}

// Checks one directory and its files, then calls itself for each child, and returns the nodes
// counted with dir itself included.
std::size_t check_tree(const VolumeEntry& entry, const DirNode* dir, bool root)
{
    check(in_pool(entry, dir) && dir->name && in_pool(entry, dir->name));
    // A nameSize of 0 is treated as room for one byte, so only an empty name passes; with 5, the
    // NUL must be among the first 5 bytes.
    const std::size_t room = dir->nameSize > 0 ? dir->nameSize : 1;
    check(strnlen(dir->name, room) < room);
    if (!root)
        check(engine::is_single_name(dir->name));
    std::size_t nodes = 1;
    for (const FileNode* file = dir->firstFile; file; file = file->next) {
        check(file->parent == dir && in_pool(entry, file) && file->name && in_pool(entry, file->name));
        // For files nameSize must count the NUL exactly: "ab" needs 3. The lower bound of 2 rules
        // out empty names.
        check(file->nameSize >= 2 && strnlen(file->name, file->nameSize) == file->nameSize - 1u);
        check(engine::is_single_name(file->name));
        ++nodes;
    }
    for (const DirNode* child = dir->firstChild; child; child = child->nextSibling) {
        check(child->parent == dir);
        nodes += check_tree(entry, child, false);
    }
    return nodes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The helper thread, the setting and the stream reader are set up once per process and serve
    // every later input.
    static const bool started = [] {
        fuzz_support::start_helper_thread(serve, [] {
            // The flag is set before the signal, so the thread finds it when Wait returns.
            ServeQuit = true;
            exec::Signal(ServeTask, exec::port_signal(RequestPort));
        });
        while (!RequestPort || !NotificationPort)
            std::this_thread::yield();
        core::Settings.medium = 1;
        engine::set_medium_stream_reader([](void* buffer, exec::ULONG length, core::BigSize* position) -> exec::LONG {
            std::uint64_t at = 0;
            // The position is compared first so that the subtraction cannot wrap. With 100 bytes
            // of input, 20 bytes at position 90 are refused, as only 10 remain.
            if (!core::BigSizeToUInt64(position, &at) || at > Input.size() || length > Input.size() - at)
                return engine::kMediumDataMissing;
            std::memcpy(buffer, Input.data() + at, length);
            return 0;
        });
        return true;
    }();
    (void)started;

    Input = std::span<const std::uint8_t>(data, size);
    static exec::MsgPort* port = exec::CreateMsgPort();
    core::PumpState& pump = engine::reader_pump();
    core::InitPumpState(pump, port, RequestPort, NotificationPort);
    pump.medium = core::PumpMedium::Files;
    engine::reset_restore_state();
    Job = BackupJob{};
    engine::CurrentBackupJob = &Job;

    const exec::LONG result = engine::ReadBackupCatalog(false);
    core::DrainPumpState(pump);
    check(result <= 0);
    // Summed over all volumes for the limit at the end: 200 bytes of input allow at most 2 nodes.
    std::size_t nodes = 0;
    if (RestoreVolumeList) {
        // The list ends at its tail sentinel, whose ln_Succ is null, so that one is never taken
        // for an entry.
        for (exec::Node* node = RestoreVolumeList->list.lh_Head; node && node->ln_Succ; node = node->ln_Succ) {
            const VolumeEntry* entry = volume_entry_of(reinterpret_cast<core::NamedNode*>(node));
            check(entry->origin == kOriginCatalog && entry->root && entry->root->parent == nullptr);
            nodes += check_tree(*entry, entry->root, true);
        }
        FreeVolumeList(RestoreVolumeList);
    }
    // Every node stands for a record of at least 76 bytes of the input.
    check(nodes <= size / 76);
    engine::CurrentBackupJob = nullptr;
    return 0;
}
