// The test's packet handler: its thread, and the bounded wait of command.
#include "tests/support/packet_handler.h"

#include <chrono>

#include "core/task_message.h"
#include "platform/exec/tasks.h"

namespace test_support {

// thread_ is declared last in the class, so the lock, the flag and the other members exist before
// run() uses them. The constructor returns once run() has created both ports and set ready_.
PacketHandler::PacketHandler(Hook hook, exec::LONG failError)
    : hook_(std::move(hook)), failError_(failError), thread_([this] { run(); })
{
    std::unique_lock guard(lock_);
    readyChanged_.wait(guard, [this] { return ready_; });
}

PacketHandler::~PacketHandler()
{
    // quit_ carries no packet, so packet_of gives null for it and run() stops. The join keeps the
    // members alive until the thread is done with them.
    exec::PutMsg(port_, &quit_);
    thread_.join();
}

std::vector<SeenPacket> PacketHandler::seen() const
{
    std::lock_guard guard(lock_);
    return seen_;
}

bool PacketHandler::command(exec::MsgPort* to, exec::LONG code)
{
    if (!to)
        return false;
    // From the heap: should no reply come, the message stays out and is never freed.
    core::TaskMessage* message = core::AllocTaskMessage(replies_);
    if (!message)
        return false;
    message->command = code;
    exec::Task* self = exec::FindTask(nullptr);
    // The signal bit belongs to the calling task, the handler's thread, which also created
    // replies_, so one Wait can sleep on reply and alarm together.
    const exec::BYTE alarm = exec::AllocSignal(-1);
    std::mutex watchLock;
    std::condition_variable watchChanged;
    bool answered = false;
    std::thread watchdog([&] {
        std::unique_lock guard(watchLock);
        if (!watchChanged.wait_for(guard, std::chrono::seconds(10), [&] { return answered; }))
            exec::Signal(self, 1u << alarm);
    });
    exec::PutMsg(to, &message->tm_Message);
    bool back = false;
    for (;;) {
        if (exec::GetMsg(replies_) == &message->tm_Message) {
            back = true;
            break;
        }
        if (exec::Wait(exec::port_signal(replies_) | (1u << alarm)) & (1u << alarm))
            break;
    }
    {
        // Ends the watchdog early. It is joined before the bit is freed, so that no late Signal
        // can hit a bit already given to another use.
        std::lock_guard guard(watchLock);
        answered = true;
    }
    watchChanged.notify_all();
    watchdog.join();
    exec::FreeSignal(alarm);
    if (back)
        core::FreeTaskMessage(message);
    return back;
}

void PacketHandler::run()
{
    port_ = exec::CreateMsgPort();
    replies_ = exec::CreateMsgPort();
    dos::set_file_handler_port(port_);
    {
        std::lock_guard guard(lock_);
        ready_ = true;
    }
    readyChanged_.notify_all();
    int number = 0;
    for (bool running = true; running;) {
        exec::WaitPort(port_);
        // The quit message does not leave this inner loop: packets already queued behind it are
        // still answered.
        while (exec::Message* message = exec::GetMsg(port_)) {
            dos::DosPacket* packet = dos::packet_of(message);
            if (!packet) {
                running = false;  // the quit message
                continue;
            }
            const Verdict verdict = hook_ ? hook_(*packet, ++number) : Verdict::Pass;
            if (verdict == Verdict::Fail) {
                packet->dp_Res1 = -1;
                packet->dp_Res2 = failError_;
            } else {
                dos::perform_packet(packet);
            }
            {
                // Logged before the reply, so a sender that has its packet back finds it in
                // seen(), and the fields are read while the handler still holds the packet.
                std::lock_guard guard(lock_);
                seen_.push_back({packet->dp_Type, static_cast<exec::ULONG>(packet->dp_Arg3), packet->dp_Res1});
            }
            exec::ReplyMsg(message);
        }
    }
    dos::set_file_handler_port(nullptr);
    exec::DeleteMsgPort(replies_);
    exec::DeleteMsgPort(port_);
}

}  // namespace test_support
