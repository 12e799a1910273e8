// A handler of the test's own for the dos layer's packets: a thread whose
// port the file system names for every file while it runs. Each packet is
// shown to the test's hook (on the handler's thread), then passed on to the
// file system or failed. The hook may do anything the test needs while the
// packet is out, such as sending a worker a command and waiting for its
// reply.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/dos/errors.h"
#include "platform/dos/packets.h"
#include "platform/exec/ports.h"

namespace test_support {

struct SeenPacket {
    exec::LONG type = 0;
    exec::ULONG length = 0;  // dp_Arg3
    exec::LONG result = 0;   // dp_Res1 as it went back
};

class PacketHandler {
public:
    enum class Verdict { Pass, Fail };
    using Hook = std::function<Verdict(dos::DosPacket& packet, int number)>;  // number: 1 for the first

    // Starts the thread and names its port; an empty hook passes every packet.
    explicit PacketHandler(Hook hook = {}, exec::LONG failError = dos::ERROR_NOT_A_DOS_DISK);
    ~PacketHandler();  // the packets sent have all come back by then
    PacketHandler(const PacketHandler&) = delete;
    PacketHandler& operator=(const PacketHandler&) = delete;

    std::vector<SeenPacket> seen() const;

    // From the hook: sends command to a worker's port from the handler's
    // thread and waits for the reply, at most 10 seconds. False when none came.
    bool command(exec::MsgPort* to, exec::LONG code);

private:
    void run();

    Hook hook_;
    exec::LONG failError_;
    exec::MsgPort* port_ = nullptr;  // the handler thread's
    exec::MsgPort* replies_ = nullptr;
    mutable std::mutex lock_;
    std::vector<SeenPacket> seen_;
    bool ready_ = false;
    std::condition_variable readyChanged_;
    exec::Message quit_;
    std::thread thread_;
};

}  // namespace test_support
