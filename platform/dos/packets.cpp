// The file system's packets: one handler for every file. A read whose bytes
// the host holds in memory is done at once, in SendPkt: handing it to
// another thread would cost more than the copy, and its data would then sit
// in the other processor's cache. Everything that may wait for the medium
// (a read of bytes not at hand, every write) goes to I/O threads, started as
// they are needed (while every one is busy) and kept for the life of the
// process. A thread that has run a packet looks for the next one for a
// moment before it sleeps: a busy writer sends the next one that soon, and
// a wake-up costs more than a transfer. A transfer that its sender waits
// for at once (DoPkt) is done in the sender's task and wakes no thread.
#include "platform/dos/packets.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/dos/dos_internal.h"
#include "platform/dos/files.h"
#include "platform/exec/memory.h"

namespace dos {

namespace {

constexpr unsigned kMaxIoThreads = 4;
constexpr auto kLookBudget = std::chrono::microseconds(20);

void cpu_relax()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

struct Queued {
    DosPacket* packet = nullptr;
    LONG done = 0;  // bytes of a read already in its buffer
};

struct FileSystem {
    exec::MsgPort port;  // the handler's identity: SendPkt queues what is sent to it
    std::mutex lock;     // guards the fields up to asleep
    std::condition_variable arrived;
    std::deque<Queued> queue;
    std::vector<IPTR> serving;  // handle arguments a packet of is being run
    unsigned threads = 0;       // started
    unsigned busy = 0;          // threads running a packet
    unsigned asleep = 0;
    std::atomic<std::uint64_t> sent{0};  // packets queued so far: what a looking thread watches
    // Entries in queue and serving, changed under lock: at 0 a sender's own
    // transfer runs at once without taking lock.
    std::atomic<unsigned> pending{0};
};

// Never destroyed: its threads wait on it until the process ends.
FileSystem& file_system()
{
    alignas(FileSystem) static unsigned char storage[sizeof(FileSystem)];
    static FileSystem* system = std::construct_at(reinterpret_cast<FileSystem*>(storage));
    return *system;
}

std::atomic<exec::MsgPort*> handler_override{nullptr};

bool is_served(const FileSystem& fs, IPTR handle)
{
    return std::find(fs.serving.begin(), fs.serving.end(), handle) != fs.serving.end();
}

bool is_queued(const FileSystem& fs, IPTR handle)
{
    return std::any_of(fs.queue.begin(), fs.queue.end(), [&](const Queued& queued) { return queued.packet->dp_Arg1 == handle; });
}

// The changes of queue and serving, under lock, with the count kept.
void serve(FileSystem& fs, IPTR handle)
{
    fs.serving.push_back(handle);
    fs.pending.fetch_add(1, std::memory_order_relaxed);
}

void served(FileSystem& fs, IPTR handle)
{
    fs.serving.erase(std::find(fs.serving.begin(), fs.serving.end(), handle));
    fs.pending.fetch_sub(1, std::memory_order_release);
}

void enqueue(FileSystem& fs, const Queued& entry)
{
    fs.queue.push_back(entry);
    fs.pending.fetch_add(1, std::memory_order_relaxed);
}

void dequeue(FileSystem& fs, std::deque<Queued>::iterator it)
{
    fs.queue.erase(it);
    fs.pending.fetch_sub(1, std::memory_order_release);
}

// Whether nothing is queued or running anywhere: a sender's transfer may
// then run at once, none of its handle's packets being ahead of it.
bool idle(const FileSystem& fs) { return fs.pending.load(std::memory_order_acquire) == 0; }

// Takes the entry at it off the queue: it is the caller's to run now.
Queued claim(FileSystem& fs, std::deque<Queued>::iterator it)
{
    const Queued entry = *it;
    dequeue(fs, it);
    serve(fs, entry.packet->dp_Arg1);
    return entry;
}

// The first packet whose handle nobody is serving, claimed; a null packet when none.
Queued first_free(FileSystem& fs)
{
    for (auto it = fs.queue.begin(); it != fs.queue.end(); ++it)
        if (!is_served(fs, it->packet->dp_Arg1))
            return claim(fs, it);
    return {};
}

Queued take(FileSystem& fs)
{
    std::unique_lock guard(fs.lock);
    for (;;) {
        if (const Queued entry = first_free(fs); entry.packet) {
            ++fs.busy;
            return entry;
        }
        const std::uint64_t seen = fs.sent.load(std::memory_order_acquire);
        guard.unlock();
        const auto deadline = std::chrono::steady_clock::now() + kLookBudget;
        bool more = false;
        while (!more && std::chrono::steady_clock::now() < deadline) {
            for (int round = 0; round < 32 && !more; ++round) {
                more = fs.sent.load(std::memory_order_acquire) != seen;
                cpu_relax();
            }
        }
        guard.lock();
        if (fs.sent.load(std::memory_order_relaxed) == seen) {
            ++fs.asleep;
            fs.arrived.wait(guard, [&] { return fs.sent.load(std::memory_order_relaxed) != seen; });
            --fs.asleep;
        }
    }
}

// A queued packet, its first bytes perhaps read already.
void run(const Queued& entry)
{
    DosPacket* packet = entry.packet;
    if (entry.done == 0) {
        perform_packet(packet);
        return;
    }
    const LONG rest = Read(static_cast<BPTR>(packet->dp_Arg1),
                           reinterpret_cast<std::uint8_t*>(packet->dp_Arg2) + entry.done,
                           static_cast<LONG>(packet->dp_Arg3) - entry.done);
    packet->dp_Res1 = rest < 0 ? entry.done : entry.done + rest;  // the error shows at the next read
    packet->dp_Res2 = 0;
}

// The thread counts as free again before the reply, so that the sender's
// next packet, sent the moment this one is back, starts no other thread.
void finish(FileSystem& fs, DosPacket* packet, bool thread)
{
    {
        std::lock_guard guard(fs.lock);
        served(fs, packet->dp_Arg1);
        if (thread)
            --fs.busy;
    }
    exec::ReplyMsg(packet->dp_Link);  // the packet is its sender's again from here
}

void serve_packets()
{
    FileSystem& fs = file_system();
    for (;;) {
        const Queued entry = take(fs);
        run(entry);
        finish(fs, entry.packet, true);
    }
}

// Queues the packet; false when it must be run by the caller, because no
// thread is there to run it and none can be started.
bool queue_packet(FileSystem& fs, const Queued& entry, bool wasServed)
{
    bool start = false;
    bool wake = false;
    {
        std::lock_guard guard(fs.lock);
        if (wasServed)  // its first go is over: it joins the queue in the same step, keeping its turn
            served(fs, entry.packet->dp_Arg1);
        enqueue(fs, entry);
        fs.sent.fetch_add(1, std::memory_order_release);
        start = fs.busy == fs.threads && fs.threads < kMaxIoThreads;
        wake = fs.asleep > 0;
        if (start)
            ++fs.threads;
    }
    if (wake)
        fs.arrived.notify_one();
    if (!start)
        return true;
    try {
        std::thread(serve_packets).detach();
        return true;
    } catch (const std::system_error&) {
        std::lock_guard guard(fs.lock);
        --fs.threads;
        if (fs.threads > 0)
            return true;  // one of them takes it
        dequeue(fs, std::find_if(fs.queue.begin(), fs.queue.end(),
                                 [&](const Queued& queued) { return queued.packet == entry.packet; }));
        return false;
    }
}

enum class FirstGo { NotTried, Complete, Partial };

// A read of bytes at hand is done at once. Complete: the packet is done.
// Partial: entry.done of its bytes are in the buffer, and its handle is
// still marked as served. NotTried: a packet of its handle is queued or
// running, and this one waits its turn.
FirstGo read_at_once(FileSystem& fs, Queued& entry)
{
    DosPacket* packet = entry.packet;
    const IPTR handle = packet->dp_Arg1;
    const bool alone = idle(fs);
    if (!alone) {
        std::lock_guard guard(fs.lock);
        if (is_served(fs, handle) || is_queued(fs, handle))
            return FirstGo::NotTried;
        serve(fs, handle);
    }
    bool complete = false;
    LONG error = 0;
    const LONG got = read_without_waiting(static_cast<BPTR>(handle), reinterpret_cast<void*>(packet->dp_Arg2),
                                          static_cast<LONG>(packet->dp_Arg3), &complete, &error);
    if (!complete) {
        entry.done = got;
        if (alone) {
            std::lock_guard guard(fs.lock);
            serve(fs, handle);  // as queue_packet expects it
        }
        return FirstGo::Partial;
    }
    packet->dp_Res1 = got;
    packet->dp_Res2 = got < 0 ? error : 0;
    if (alone)
        exec::ReplyMsg(packet->dp_Link);
    else
        finish(fs, packet, false);
    return FirstGo::Complete;
}

}  // namespace

DosPacket* packet_of(exec::Message* message)
{
    if (!message || !message->mn_Node.ln_Name)
        return nullptr;
    auto* packet = reinterpret_cast<DosPacket*>(message->mn_Node.ln_Name);
    return packet->dp_Link == message ? packet : nullptr;
}

LONG file_handler(BPTR file, exec::MsgPort** port, IPTR* argument)
{
    if (!is_open_file(file))
        return fail(ERROR_INVALID_LOCK);
    exec::MsgPort* override_port = handler_override.load(std::memory_order_acquire);
    if (port)
        *port = override_port ? override_port : &file_system().port;
    if (argument)
        *argument = file;
    return DOSTRUE;
}

void SendPkt(DosPacket* packet, exec::MsgPort* port, exec::MsgPort* replyport)
{
    exec::Message* message = packet->dp_Link;
    packet->dp_Port = replyport;
    message->mn_ReplyPort = replyport;
    message->mn_Node.ln_Name = reinterpret_cast<char*>(packet);
    FileSystem& fs = file_system();
    if (port != &fs.port) {
        exec::PutMsg(port, message);  // a handler of someone else's
        return;
    }
    Queued entry{packet, 0};
    const FirstGo first = packet->dp_Type == ACTION_READ ? read_at_once(fs, entry) : FirstGo::NotTried;
    if (first == FirstGo::Complete)
        return;  // replied
    if (!queue_packet(fs, entry, first == FirstGo::Partial)) {
        run(entry);
        exec::ReplyMsg(message);
    }
}

LONG DoPkt(exec::MsgPort* port, LONG action, IPTR arg1, IPTR arg2, IPTR arg3)
{
    StandardPacket own;
    DosPacket* packet = &own.sp_Pkt;
    own.sp_Msg.mn_Node.ln_Name = reinterpret_cast<char*>(packet);
    own.sp_Msg.mn_Length = sizeof own;
    packet->dp_Link = &own.sp_Msg;
    packet->dp_Type = action;
    packet->dp_Arg1 = arg1;
    packet->dp_Arg2 = arg2;
    packet->dp_Arg3 = arg3;
    FileSystem& fs = file_system();
    bool inPlace = false;
    bool alone = false;
    if (port == &fs.port) {
        alone = idle(fs);
        if (!alone) {
            std::lock_guard guard(fs.lock);
            // Another packet of the handle still out runs first: this one then waits its turn.
            inPlace = !is_served(fs, arg1) && !is_queued(fs, arg1);
            if (inPlace)
                serve(fs, arg1);
        }
    }
    if (alone) {
        perform_packet(packet);
    } else if (inPlace) {
        perform_packet(packet);
        finish(fs, packet, false);  // no reply port: nothing is put anywhere
    } else {
        exec::MsgPortPtr reply(exec::CreateMsgPort());
        if (!reply) {
            SetIoErr(ERROR_NO_FREE_STORE);
            return -1;
        }
        SendPkt(packet, port, reply.get());
        exec::WaitPort(reply.get());
        exec::GetMsg(reply.get());
    }
    SetIoErr(packet->dp_Res2);
    return packet->dp_Res1;
}

bool run_packet_now(DosPacket* packet)
{
    FileSystem& fs = file_system();
    Queued entry;
    {
        std::lock_guard guard(fs.lock);
        const auto it = std::find_if(fs.queue.begin(), fs.queue.end(),
                                     [&](const Queued& queued) { return queued.packet == packet; });
        if (it == fs.queue.end() || is_served(fs, packet->dp_Arg1))
            return false;
        // Only the first of its handle's queued packets may run before the others.
        if (std::any_of(fs.queue.begin(), it, [&](const Queued& queued) { return queued.packet->dp_Arg1 == packet->dp_Arg1; }))
            return false;
        entry = claim(fs, it);
    }
    run(entry);
    finish(fs, packet, false);
    return true;
}

void perform_packet(DosPacket* packet)
{
    const auto file = static_cast<BPTR>(packet->dp_Arg1);
    auto* buffer = reinterpret_cast<void*>(packet->dp_Arg2);
    const auto length = static_cast<LONG>(packet->dp_Arg3);
    LONG result = 0;
    switch (packet->dp_Type) {
    case ACTION_READ:
        result = Read(file, buffer, length);
        break;
    case ACTION_WRITE:
        result = Write(file, buffer, length);
        break;
    default:
        packet->dp_Res1 = DOSFALSE;
        packet->dp_Res2 = ERROR_ACTION_NOT_KNOWN;
        return;
    }
    packet->dp_Res1 = result;
    packet->dp_Res2 = result < 0 ? IoErr() : 0;
}

void set_file_handler_port(exec::MsgPort* port) { handler_override.store(port, std::memory_order_release); }

StandardPacket* alloc_standard_packet()
{
    void* memory = exec::AllocVec(sizeof(StandardPacket), exec::MEMF_PUBLIC | exec::MEMF_CLEAR);
    if (!memory) {
        SetIoErr(ERROR_NO_FREE_STORE);
        return nullptr;
    }
    auto* packet = std::construct_at(static_cast<StandardPacket*>(memory));
    packet->sp_Msg.mn_Node.ln_Name = reinterpret_cast<char*>(&packet->sp_Pkt);
    packet->sp_Msg.mn_Length = sizeof(StandardPacket);
    packet->sp_Pkt.dp_Link = &packet->sp_Msg;
    return packet;
}

void free_standard_packet(void* packet)
{
    std::destroy_at(static_cast<StandardPacket*>(packet));
    exec::FreeVec(packet);
}

}  // namespace dos
