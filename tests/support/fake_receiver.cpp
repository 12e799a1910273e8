/*
 * Runs as the consumer task of the backup's buffer ring. fake_receiver_task publishes its port,
 * enters itself in the ring and takes commands until Quit; Start runs fake_job, which copies full
 * buffers into the stream and calls fake_pump between them. The pump mostly sets flags in F, and
 * fake_job acts on a section break or end of data only once the ring is empty, so after the data
 * that came before it. F and TheFakeReceiver are shared without a lock, which allows one such task
 * at a time. Messages sent are counted, and the task leaves only when all have come back.
 */
#include "tests/support/fake_receiver.h"

#include <algorithm>

#include "core/bigsize.h"
#include "core/buffer_ring.h"
#include "core/server.h"
#include "core/task_message.h"
#include "engine/run_state.h"
#include "platform/exec/ports.h"
#include "platform/exec/tasks.h"
#include "selection/job_header.h"

namespace test_support {

using exec::LONG;
using exec::ULONG;

// The task clears stream and events when it starts, while repositions and actAsPacker are kept as
// the test set them.
FakeReceiver TheFakeReceiver;

namespace {

using core::TaskMessage;
using core::code_of;

struct FakeState {
    exec::MsgPort* port = nullptr;
    ULONG waitMask = 0;
    exec::BYTE signal = -1;
    // Kept without a reply until the task has cleaned up; a set pointer also ends the command
    // loop.
    TaskMessage* quit = nullptr;
    // Messages sent from our port whose replies have not come back yet.
    ULONG outstanding = 0;
    bool endOfData = false;
    bool sectionBreak = false;
    // Keeps one section break from being answered again on every pass of the job loop; a new job
    // or a RepositionDone clears it.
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
    // When the fake acts as the Packer, the Packer's slot holds our own port, which must not count
    // as a real one.
    return packer && packer != F.port;
}
exec::MsgPort* previous_stage_port()
{
    return real_packer_runs() ? engine::WorkerCommandPort[code_of(core::Worker::Packer)] : sender_port();
}

// The suffix of the events: "@4096" once the stream holds 4096 bytes.
std::string at_text() { return "@" + std::to_string(TheFakeReceiver.stream.size()); }

bool send_to(exec::MsgPort* to, LONG command, const core::BigSize* position)
{
    // Our port is the reply port, so the message returns here to be freed and taken off the count.
    // False means that nothing was sent.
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
            // No reply yet: fake_receiver_task answers it as its last step.
            F.quit = message;
            return -1;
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
        // Answered inside the pump, not when the ring is empty, so @n counts the bytes copied so
        // far: an increase of 512 after 4096 bytes gives "91+512-0@4096". Both sizes are read
        // before the reply gives the message back, and the continue skips the second reply below.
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

// Gives 0 after the end of data, -1 on Quit, -2 on Abort and -3 when a message the job depends on
// could not be sent.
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
            // Pumping after each buffer lets Quit and Abort through even while the ring never runs
            // empty.
            if (const LONG r = fake_pump(); r < 0)
                return r;
            // The threshold is looked at after whole buffers. With 1000-byte buffers, at = 2500
            // and to = 1500, the step comes at 3000 bytes as "29@3000>1500"; the stream is cut to
            // 1500 and the next data is appended there. The steps are taken in list order, at most
            // one for each buffer.
            if (nextReposition < TheFakeReceiver.repositions.size() &&
                stream.size() >= TheFakeReceiver.repositions[nextReposition].at) {
                const FakeReceiver::Reposition step = TheFakeReceiver.repositions[nextReposition++];
                TheFakeReceiver.events.push_back("29" + at_text() + ">" + std::to_string(step.to));
                // The min stops resize from padding the stream with zeros when `to` lies past its
                // end.
                stream.resize(std::min<std::size_t>(stream.size(), step.to));
                core::BigSize to;
                core::BigSizeSetUInt64(&to, step.to);
                // Cleared before the request goes out, so that only the answer to this request
                // ends the loop below. The ring is not read until then.
                F.repositionDone = false;
                if (!send_to(previous_stage_port(), code_of(core::TaskCommand::Reposition), &to))
                    return -3;
                while (!F.repositionDone) {
                    if (const LONG r = fake_pump(); r < 0)
                        return r;
                    if (!F.repositionDone)
                        exec::Wait(F.waitMask);
                }
            }
            continue;
        }
        // An earlier pump set the flag, and the ring was found empty after that, so data put in
        // the ring before the message has been copied by now.
        if (F.endOfData) {
            TheFakeReceiver.events.push_back("7" + at_text());
            send_to(engine::NotificationPort, code_of(core::TaskNotification::JobFinished), nullptr);
            return 0;
        }
        if (F.sectionBreak && !F.breakHandled) {
            core::BigSize position;
            core::BigSizeSetUInt64(&position, stream.size());
            // Task switching is off while the header changes, so another task does not see
            // mediaUsed set with the old positions.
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
        // A message just taken may have set a flag, so the loop looks at the ring and the flags
        // again and sleeps only after a pass that took nothing.
        if (!F.tookAny)
            exec::Wait(F.waitMask);
    }
}

void enter_consumer(core::BufferRing* ring, exec::Task* task, exec::UBYTE signal)
{
    if (!ring)
        return;
    // Task and signal change together under the ring's lock, so nobody who takes the lock sees the
    // one without the other. A null task signs the consumer off.
    exec::ObtainSemaphore(&ring->lock);
    ring->consumerTask = task;
    ring->consumerSignal = signal;
    exec::ReleaseSemaphore(&ring->lock);
}

}  // namespace

void fake_receiver_task()
{
    F = FakeState{};
    TheFakeReceiver.stream.clear();
    TheFakeReceiver.events.clear();
    F.port = core::OwnTaskPort();
    F.signal = exec::AllocSignal(-1);
    if (F.signal < 0)
        return;
    F.waitMask = exec::port_signal(F.port) | (1u << F.signal);
    core::BufferRing* ring = engine::ReceiverRing;
    enter_consumer(ring, exec::FindTask(nullptr), static_cast<exec::UBYTE>(F.signal));
    // The ring entry and the ports are in place before the start is reported, so whoever waits for
    // the report finds them.
    engine::WorkerCommandPort[code_of(core::Worker::Receiver)] = F.port;
    if (TheFakeReceiver.actAsPacker)
        engine::WorkerCommandPort[code_of(core::Worker::Packer)] = F.port;
    core::ReportWorkerStarted(code_of(core::Worker::Receiver));
    while (!F.quit) {
        exec::Message* raw = exec::GetMsg(F.port);
        if (!raw) {
            exec::Wait(F.waitMask);
            continue;
        }
        // Replies to the job's last messages, such as JobFinished, can arrive after fake_job has
        // returned.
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
            // 0 has already reported JobFinished, and -1 has set F.quit, which ends the loop; the
            // other two results still need a report.
            if (result == -2 || result == -3)
                send_to(engine::NotificationPort, code_of(core::TaskNotification::JobUnfinished), nullptr);
        }
    }
    // Replies come to this port, so the task must stay until the count is zero. Other messages are
    // replied without being carried out, so that their senders do not wait for them.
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
    // Ports and ring entry are withdrawn before the signal is freed, and the reply to Quit comes
    // last, once nothing refers to this task any more.
    engine::WorkerCommandPort[code_of(core::Worker::Receiver)] = nullptr;
    if (TheFakeReceiver.actAsPacker)
        engine::WorkerCommandPort[code_of(core::Worker::Packer)] = nullptr;
    enter_consumer(ring, nullptr, 0);
    exec::FreeSignal(F.signal);
    exec::ReplyMsg(&F.quit->tm_Message);
}

void use_fake_receiver(operation::BackupRunOptions& options)
{
    options.entries[static_cast<std::size_t>(core::code_of(core::Worker::Receiver))] = fake_receiver_task;
    // actAsPacker is read here and again by the task, so set it before this call and leave it
    // alone during the run.
    options.consumerIsPacker = TheFakeReceiver.actAsPacker;
}

}  // namespace test_support
