/*
 * Runs one backup from a selected volume list to its end and collects what happened. run_backup
 * checks the options, opens the ports, makes one ring or two, puts the rings, the job and the
 * worker entries into engine globals, starts the workers from the Sender on and then serves their
 * messages. fake_receiver_task can take the last place: it empties the ring into
 * TheFakeReceiver.stream and answers the stage before it through command messages. The engine
 * globals, F and TheFakeReceiver are shared by the whole process, so two runs must not overlap.
 * add_selected_path fills the volume list and has to come before the run.
 */
#include "tools/run_harness.h"

#include <algorithm>
#include <cstring>

#include "core/buffer_ring.h"
#include "core/server.h"
#include "engine/packer.h"
#include "engine/receiver.h"
#include "engine/run_state.h"
#include "engine/sender.h"
#include "platform/exec/ports.h"
#include "platform/exec/tasks.h"
#include "selection/scanner.h"
#include "selection/selection_engine.h"
#include "selection/selection_totals.h"
#include "selection/tree_building.h"
#include "selection/volume_list.h"

namespace tools {

FakeReceiver TheFakeReceiver;

namespace {

using core::TaskMessage;
using core::code_of;

constexpr ULONG kRingBufferSize = 10240;

}  // namespace

// Each step returns its own text on failure. The entry stays in the list when a later step fails,
// as nothing here takes it out again.
std::string add_selected_path(core::IndexedList* list, const std::string& path, const std::string& onlyFile)
{
    // The call gets a copy to work on, so path is still as given when it goes into a failure text.
    std::string text = path;
    const LONG index = selection::FindOrAddPath(text.data(), list);
    if (index < 0)
        return "cannot use " + path + " (" + std::to_string(index) + ")";
    selection::VolumeEntry* entry =
        selection::volume_entry_of(core::GetIndexedNode(list, static_cast<ULONG>(index)));
    if (!selection::LockVolumeForScan(entry))
        return "cannot lock " + path;
    const LONG built = selection::BuildSelectionTree(entry, nullptr);
    // Cleared before the result is looked at, so neither the failure return nor the selection
    // below leaves or runs with the flag set.
    selection::ScanningFlag = 0;
    if (!built) {
        // The nodes go back to the pool and the three pointers are cleared with them, so the entry
        // keeps no pointer to a freed node.
        selection::FreeNodePool(entry->poolFirst);
        entry->poolFirst = entry->poolCurrent = nullptr;
        entry->root = nullptr;
        return "cannot scan " + path;
    }
    if (onlyFile.empty()) {
        // The root with no file selects the whole tree; the loop below passes a file and no
        // directory to select just that one.
        selection::ApplySelection(entry->root, nullptr, selection::kSelectIconDrop, nullptr, nullptr);
        return {};
    }
    // Walks the root's own files only, and the comparison is exact: "readme" does not find
    // "README". With no match the tree stays scanned and nothing has been selected here.
    for (selection::FileNode* file = entry->root->firstFile; file; file = file->next) {
        if (file->name && onlyFile == file->name) {
            selection::ApplySelection(nullptr, file, selection::kSelectIconDrop, nullptr, nullptr);
            return {};
        }
    }
    return "no file " + onlyFile + " in " + path;
}

namespace {

// The run's treatment of compression and encryption, as the run control sets
// it before the workers start, and what it was before.
struct BackupTreatment {
    bool packer = false;
    exec::UBYTE savedMode = 0;
};

// Fills the globals that the workers read, so it has to run before they start. The Packer and the
// packed flag are separate decisions: a password with mode None and encrypt false gives packer
// true but header.packed 0, while the same password with encrypt true gives header.packed 1.
BackupTreatment set_backup_treatment(const RunOptions& options, selection::BackupJob* job)
{
    BackupTreatment treatment;
    treatment.packer = options.compression != core::CompressionMode::None || !options.password.empty();
    treatment.savedMode = core::Settings.compressionMode;
    core::Settings.compressionMode = static_cast<exec::UBYTE>(options.compression);
    // The buffer is zeroed in full and at most its size less one is copied, so the text stays
    // terminated and no tail of a longer earlier password is left behind.
    std::memset(engine::BackupPassword, 0, sizeof engine::BackupPassword);
    std::memcpy(engine::BackupPassword, options.password.data(),
                std::min(options.password.size(), sizeof engine::BackupPassword - 1));
    engine::EncryptBackup = !options.password.empty() && options.encrypt;
    // The conditional binds more loosely than ||, so this reads as (compression or EncryptBackup)
    // ? 1 : 0.
    job->header.packed = options.compression != core::CompressionMode::None || engine::EncryptBackup ? 1 : 0;
    // True only when nobody will hold the Packer's port: no PackerTask runs and no test consumer
    // takes the port in its place.
    engine::NoPackerStage = !treatment.packer && (!options.fakeReceiver || !TheFakeReceiver.actAsPacker);
    engine::PackingOn = false;  // the Packer sets it when it starts
    engine::PackerModeFlags = {};
    return treatment;
}

void clear_backup_treatment(const BackupTreatment& treatment)
{
    // Writing through a volatile pointer obliges the compiler to carry out each store, even though
    // nothing here reads the buffer afterwards.
    volatile char* p = engine::BackupPassword;
    for (std::size_t i = 0; i < sizeof engine::BackupPassword; ++i)
        p[i] = 0;
    engine::EncryptBackup = false;
    core::Settings.compressionMode = treatment.savedMode;
    engine::PackingOn = false;
    engine::PackerModeFlags = {};
}

}  // namespace

RunReport run_backup(const RunOptions& options)
{
    RunReport report;
    if (!options.volumes || !options.job) {
        report.failures.push_back("no volume list or job");
        return report;
    }
    // The equal case is refused too, because the password needs room for its terminating zero.
    if (options.password.size() >= core::kPasswordSize) {
        report.failures.push_back("a password has at most 10 characters");
        return report;
    }
    // The same test as in set_backup_treatment, and the two must stay in step: this one decides on
    // the second ring and the worker, the other one on NoPackerStage.
    const bool packer = options.compression != core::CompressionMode::None || !options.password.empty();
    // With actAsPacker the consumer writes its own port into the Packer's slot, which a running
    // Packer needs for itself.
    if (packer && options.fakeReceiver && TheFakeReceiver.actAsPacker) {
        report.failures.push_back("the test consumer cannot stand in for a Packer that runs");
        return report;
    }
    HarnessPorts ports(options.script);
    // The caller's callback sees the message before the report is updated. Counts and positions
    // are overwritten each time, so the report ends with the last ones; only progressMessages adds
    // up.
    ports.observe = [&](const TaskMessage& message) {
        if (options.onNotification)
            options.onNotification(message);
        if (message.command == code_of(core::TaskNotification::SenderProgress)) {
            ++report.progressMessages;
            const engine::SenderProgress& progress = engine::sender_progress_of(message);
            report.files = progress.files;
            report.directories = progress.directories;
            report.position = progress.position;
        }
        if (message.command == code_of(core::TaskNotification::PackerCounters)) {
            report.packerInput = message.positionA;
            report.packerOutput = message.positionB;
        }
    };
    // A request below 4 is raised: 1 becomes 4, while the default 64 stays.
    const ULONG buffers = std::max<ULONG>(options.ringBuffers, 4);
    core::BufferRing* ring = nullptr;
    core::BufferRing* packedRing = nullptr;  // Packer to Receiver
    // Short-circuiting sets the order: no ring is tried when the ports fail to open, and the
    // second ring is made only for a Packer and only once the first exists.
    if (ports.open() && (!(ring = core::BufferRingCreate(kRingBufferSize, buffers)) ||
                         (packer && !(packedRing = core::BufferRingCreate(kRingBufferSize, buffers)))))
        ports.failures.push_back("no ring");

    exec::Process* sender = nullptr;
    exec::Process* packerProcess = nullptr;
    exec::Process* receiver = nullptr;
    BackupTreatment treatment;
    // Stored here as well because clear_backup_treatment also runs when the set-up below is
    // skipped; it would otherwise write mode 0 into the settings.
    treatment.savedMode = core::Settings.compressionMode;
    if (ports.failures.empty()) {
        // The header is prepared first, since set_backup_treatment then puts header.packed into
        // it.
        selection::PrepareJobHeader(options.job, options.volumes);
        treatment = set_backup_treatment(options, options.job);
        engine::CurrentBackupJob = options.job;
        engine::SenderRing = ring;
        // Without a Packer both globals name the same ring, so the Receiver reads straight from
        // what the Sender fills.
        engine::ReceiverRing = packer ? packedRing : ring;
        // Only the results of an earlier run are dropped; repositions and actAsPacker are the
        // test's configuration and stay.
        if (options.fakeReceiver) {
            TheFakeReceiver.stream.clear();
            TheFakeReceiver.events.clear();
        }
        // StartWorkerTask gets nothing but a worker number, so the entries must be in the table
        // before the first start.
        core::WorkerEntries[code_of(core::Worker::Sender)] = engine::SenderTask;
        core::WorkerEntries[code_of(core::Worker::Packer)] = engine::PackerTask;
        core::WorkerEntries[code_of(core::Worker::Receiver)] =
            options.fakeReceiver ? fake_receiver_task : engine::ReceiverTask;
        sender = core::StartWorkerTask(code_of(core::Worker::Sender));
        // Each start depends on the ones before it, so the first failure ends the chain and is
        // reported once below.
        if (sender && packer)
            packerProcess = core::StartWorkerTask(code_of(core::Worker::Packer));
        if (sender && (packerProcess || !packer))
            receiver = core::StartWorkerTask(code_of(core::Worker::Receiver));
        if (!sender || (packer && !packerProcess) || !receiver)
            ports.failures.push_back("a worker did not start");
    }

    if (sender && receiver && (packerProcess || !packer)) {
        report.started = true;
        report.packed = packer;
        // Consumers take their jobs first: a stage that starts first can
        // reach its section break (24) or end (7) before the next one has a
        // job, and an idle worker drops such commands.
        send_and_wait(engine::WorkerCommandPort[code_of(core::Worker::Receiver)], code_of(core::TaskCommand::Start));
        if (packer)
            send_and_wait(engine::WorkerCommandPort[code_of(core::Worker::Packer)], code_of(core::TaskCommand::Start));
        send_and_wait(engine::WorkerCommandPort[code_of(core::Worker::Sender)], code_of(core::TaskCommand::Start));
        // The predicate is constantly false and so never ends the loop itself; serving goes on
        // until serve_until finds another reason to stop.
        ports.serve_until([] { return false; });
    }
    // Reached after a partial start too. Workers that did start must be gone before the rings are
    // deleted: the test consumer, for one, still takes the ring's lock on its way out.
    if (sender || packerProcess || receiver) {
        if (packerProcess)
            ports.stop_workers({core::Worker::Sender, core::Worker::Packer, core::Worker::Receiver});
        else
            ports.stop_workers({core::Worker::Sender, core::Worker::Receiver});
    }

    clear_backup_treatment(treatment);
    engine::SenderRing = nullptr;
    engine::ReceiverRing = nullptr;
    engine::CurrentBackupJob = nullptr;
    core::BufferRingDelete(packedRing);
    core::BufferRingDelete(ring);
    report.finished = ports.finished;
    report.unfinished = ports.unfinished;
    report.requests = std::move(ports.requests);
    report.notifications = std::move(ports.notifications);
    // Replaces the report's own list, which is still empty here because each earlier push returned
    // at once.
    report.failures = std::move(ports.failures);
    return report;
}

// --- The test consumer ------------------------------------------------------------------

namespace {

// State of the single consumer task. fake_pump sets the flags from the commands it takes, and
// fake_job acts on them once the ring is empty.
struct FakeState {
    exec::MsgPort* port = nullptr;
    ULONG waitMask = 0;
    exec::BYTE signal = -1;
    // The Quit message is kept unreplied until the task has cleaned up, as its reply tells the
    // sender that the task is done.
    TaskMessage* quit = nullptr;
    // Messages sent and not yet replied. They name F.port as their reply port, so the task may not
    // end before this is 0.
    ULONG outstanding = 0;
    bool endOfData = false;
    bool sectionBreak = false;
    // sectionBreak stays set after the answer, so this flag keeps later passes over an empty ring
    // from answering again; a new job or a RepositionDone clears both.
    bool breakHandled = false;
    bool repositionDone = false;
    bool tookAny = false;  // the last pump took a message
};

FakeState F;

exec::MsgPort* sender_port() { return engine::WorkerCommandPort[code_of(core::Worker::Sender)]; }

// A Packer that runs is the stage before the consumer; else the Sender is.
bool real_packer_runs()
{
    exec::MsgPort* packer = engine::WorkerCommandPort[code_of(core::Worker::Packer)];
    // A filled slot is not proof enough, because with actAsPacker it holds the consumer's own
    // port.
    return packer && packer != F.port;
}
exec::MsgPort* previous_stage_port()
{
    return real_packer_runs() ? engine::WorkerCommandPort[code_of(core::Worker::Packer)] : sender_port();
}

// With 10240 bytes arrived this gives "@10240", and the section break is then logged as
// "24@10240".
std::string at_text() { return "@" + std::to_string(TheFakeReceiver.stream.size()); }

bool send_to(exec::MsgPort* to, LONG command, const core::BigSize* position)
{
    // F.port becomes the reply port, so the message comes back to this task, where the pump or the
    // final drain frees it and lowers outstanding. False means nothing was sent.
    TaskMessage* message = core::AllocTaskMessage(F.port);
    if (!message || !to) {
        core::FreeTaskMessage(message);
        return false;
    }
    message->command = command;
    if (position)
        message->positionA = *position;
    ++F.outstanding;
    exec::PutMsg(to, &message->tm_Message);
    return true;
}

// 0, or -1 quit, -2 abort.
LONG fake_pump()
{
    // Empties the port unless a Quit or Abort ends the pass early; messages behind those stay
    // queued for the next pass. Replies to the consumer's own messages arrive on the same port and
    // are told apart by their node type.
    F.tookAny = false;
    while (exec::Message* raw = exec::GetMsg(F.port)) {
        F.tookAny = true;
        if (raw->mn_Node.ln_Type == exec::NT_REPLYMSG) {
            core::FreeTaskMessage(core::as_task_message(raw));
            --F.outstanding;
            continue;
        }
        TaskMessage* message = core::as_task_message(raw);
        switch (message->command) {
        case code_of(core::TaskCommand::Quit):
            F.quit = message;
            return -1;
        // Replied at once, unlike Quit; the -2 makes the task report the job as unfinished and go
        // back to waiting for commands.
        case code_of(core::TaskCommand::Abort):
            exec::ReplyMsg(raw);
            return -2;
        case code_of(core::TaskCommand::EndOfData):
            F.endOfData = true;
            break;
        case code_of(core::TaskCommand::SectionBreak):
            F.sectionBreak = true;
            break;
        case code_of(core::TaskCommand::RepositionDone):
            // What follows belongs to the stream made again: a section break
            // or end taken in this same pass must not be cleared afterwards.
            F.repositionDone = true;
            F.endOfData = F.sectionBreak = F.breakHandled = false;
            break;
        // Both sizes are read before the reply, since the message belongs to its sender again
        // afterwards. An increase of 512 with no decrease at 10240 bytes is logged as
        // "91+512-0@10240". The continue skips the shared reply below, which would be a second
        // one.
        case code_of(core::TaskCommand::SizeCorrection): {
            std::uint64_t increase = 0, decrease = 0;
            core::BigSizeToUInt64(&message->positionA, &increase);
            core::BigSizeToUInt64(&message->positionB, &decrease);
            TheFakeReceiver.events.push_back("91+" + std::to_string(increase) + "-" + std::to_string(decrease) +
                                             at_text());
            exec::ReplyMsg(raw);
            send_to(sender_port(), code_of(core::TaskCommand::SizeCorrectionDone), nullptr);
            continue;
        }
        default:
            break;
        }
        exec::ReplyMsg(raw);
    }
    return 0;
}

// Returns 0 when the end was reported, -1 on quit, -2 on abort and -3 when a message could not be
// sent. Full buffers come before the end and the break, so those two are acted on only with an
// empty ring.
LONG fake_job(core::BufferRing* ring, selection::BackupJob* job)
{
    F.endOfData = F.sectionBreak = F.breakHandled = false;
    std::size_t nextReposition = 0;
    auto& stream = TheFakeReceiver.stream;
    for (;;) {
        const exec::LONG index = core::BufferRingNextFull(ring);
        if (index >= 0) {
            const exec::UBYTE* data = ring->buffers[index];
            stream.insert(stream.end(), data, data + ring->readLength);
            // Pumping after each buffer lets a Quit or Abort through even when the ring never runs
            // empty.
            if (const LONG r = fake_pump(); r < 0)
                return r;
            // The limit is tested between buffers, so the request can come late: with at = 15000
            // and full buffers of 10240 bytes it goes out at 20480. Entries are used in order and
            // once each, so passing the same point again does not repeat one.
            if (nextReposition < TheFakeReceiver.repositions.size() &&
                stream.size() >= TheFakeReceiver.repositions[nextReposition].at) {
                const FakeReceiver::Reposition step = TheFakeReceiver.repositions[nextReposition++];
                TheFakeReceiver.events.push_back("29" + at_text() + ">" + std::to_string(step.to));
                // The minimum keeps resize from padding the stream with zeros when the target lies
                // beyond what has arrived.
                stream.resize(std::min<std::size_t>(stream.size(), step.to));
                core::BigSize to;
                core::BigSizeSetUInt64(&to, step.to);
                // Without this the flag left by an earlier reposition would end the wait below at
                // once.
                F.repositionDone = false;
                if (!send_to(previous_stage_port(), code_of(core::TaskCommand::Reposition), &to))
                    return -3;
                // The ring is not read here, so nothing is appended behind the cut until the stage
                // before has answered. The second test of the flag avoids sleeping when the answer
                // came in this very pass.
                while (!F.repositionDone) {
                    if (const LONG r = fake_pump(); r < 0)
                        return r;
                    if (!F.repositionDone)
                        exec::Wait(F.waitMask);
                }
            }
            continue;
        }
        // The flag was set by an earlier pump, so before the ring was found empty just now.
        // Buffers filled before the command was sent have therefore been taken.
        if (F.endOfData) {
            TheFakeReceiver.events.push_back("7" + at_text());
            send_to(engine::NotificationPort, code_of(core::TaskNotification::JobFinished), nullptr);
            return 0;
        }
        if (F.sectionBreak && !F.breakHandled) {
            core::BigSize position;
            core::BigSizeSetUInt64(&position, stream.size());
            // Task switching is off while these fields change, so no other task sees mediaUsed
            // without the positions that go with it.
            exec::Forbid();
            job->header.mediaUsed = 1;
            if (!real_packer_runs()) {  // a Packer sets the break's positions itself
                job->header.breakInput = position;
                job->header.breakOutput = position;
            }
            exec::Permit();
            F.breakHandled = true;
            TheFakeReceiver.events.push_back("24" + at_text());
            if (!send_to(previous_stage_port(), code_of(core::TaskCommand::Continue), nullptr))
                return -3;
        }
        if (const LONG r = fake_pump(); r < 0)
            return r;
        // A message just taken may have set a flag, so the loop looks again before it sleeps. A
        // signal that arrives in between stays pending and ends the Wait at once.
        if (!F.tookAny)
            exec::Wait(F.waitMask);
    }
}

void enter_consumer(core::BufferRing* ring, exec::Task* task, exec::UBYTE signal)
{
    if (!ring)
        return;
    // Task and signal change together under the ring's lock, so whoever holds it never finds one
    // task paired with the signal of another.
    exec::ObtainSemaphore(&ring->lock);
    ring->consumerTask = task;
    ring->consumerSignal = signal;
    exec::ReleaseSemaphore(&ring->lock);
}

}  // namespace

void fake_receiver_task()
{
    // F outlives the task, so the flags and the port of an earlier run must go before anything
    // else.
    F = FakeState{};
    F.port = core::OwnTaskPort();
    F.signal = exec::AllocSignal(-1);
    if (F.signal < 0)
        return;
    // One Wait covers both sources: commands at the port and the ring's signal to its consumer.
    F.waitMask = exec::port_signal(F.port) | (1u << F.signal);
    core::BufferRing* ring = engine::ReceiverRing;
    enter_consumer(ring, exec::FindTask(nullptr), static_cast<exec::UBYTE>(F.signal));
    // The port must be in its slot before the start is reported, because run_backup sends the
    // Start command there as soon as the workers are up.
    engine::WorkerCommandPort[code_of(core::Worker::Receiver)] = F.port;
    if (TheFakeReceiver.actAsPacker)
        engine::WorkerCommandPort[code_of(core::Worker::Packer)] = F.port;
    core::ReportWorkerStarted(code_of(core::Worker::Receiver));
    // Waits for commands between jobs. F.quit can also be set inside fake_job, whose pump may take
    // the Quit, and the loop then ends here.
    while (!F.quit) {
        exec::Message* raw = exec::GetMsg(F.port);
        if (!raw) {
            exec::Wait(F.waitMask);
            continue;
        }
        if (raw->mn_Node.ln_Type == exec::NT_REPLYMSG) {
            core::FreeTaskMessage(core::as_task_message(raw));
            --F.outstanding;
            continue;
        }
        TaskMessage* message = core::as_task_message(raw);
        if (message->command == code_of(core::TaskCommand::Quit)) {
            F.quit = message;
            break;
        }
        const LONG command = message->command;
        exec::ReplyMsg(raw);  // the start command lives on its sender's stack
        if (command == code_of(core::TaskCommand::Start)) {
            const LONG result = fake_job(ring, engine::CurrentBackupJob);
            // A finished job was already reported by fake_job, and a quit needs no report, so only
            // abort and a failed send are left.
            if (result == -2 || result == -3)
                send_to(engine::NotificationPort, code_of(core::TaskNotification::JobUnfinished), nullptr);
        }
    }
    // Waits for the replies still due and answers foreign messages that arrive meanwhile, so that
    // their senders are not left waiting.
    while (F.outstanding > 0) {
        exec::WaitPort(F.port);
        while (exec::Message* raw = exec::GetMsg(F.port)) {
            if (raw->mn_Node.ln_Type == exec::NT_REPLYMSG) {
                core::FreeTaskMessage(core::as_task_message(raw));
                --F.outstanding;
            } else {
                exec::ReplyMsg(raw);
            }
        }
    }
    engine::WorkerCommandPort[code_of(core::Worker::Receiver)] = nullptr;
    if (TheFakeReceiver.actAsPacker)
        engine::WorkerCommandPort[code_of(core::Worker::Packer)] = nullptr;
    enter_consumer(ring, nullptr, 0);
    exec::FreeSignal(F.signal);
    // Has to be the last step: once the reply is out, the sender may go on to delete the ring and
    // clear the globals used above.
    exec::ReplyMsg(&F.quit->tm_Message);
}

}  // namespace tools
