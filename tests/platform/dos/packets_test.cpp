// Packets on open files: what each action gives back, the order of one
// handle's packets, and a handler of one's own that holds a packet out.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "platform/dos/dos_object.h"
#include "platform/dos/files.h"
#include "platform/dos/packets.h"
#include "platform/exec/ports.h"
#include "tests/platform/dos/dos_fixture.h"

using namespace dos;
using dos_test::DosFixture;

namespace {

// Owns one standard packet from construction to destruction. It must not be copied, since both
// copies would free the same packet.
struct Packet {
    StandardPacket* packet = static_cast<StandardPacket*>(AllocDosObject(DOS_STDPKT, nullptr));
    ~Packet() { FreeDosObject(DOS_STDPKT, packet); }
    DosPacket* dp() { return &packet->sp_Pkt; }
};

// The handler every file's packets go to.
exec::MsgPort* handler_port()
{
    // The file is opened only to ask for its port, and is closed again before the port is used.
    // The port therefore has to outlive the handle.
    const BPTR any = Open("Work:dir/a.txt", MODE_OLDFILE);
    exec::MsgPort* port = nullptr;
    EXPECT_EQ(file_handler(any, &port, nullptr), DOSTRUE);
    Close(any);
    return port;
}

// Sends the packet to the file system and takes it back from port.
DosPacket* round_trip(DosPacket* dp, BPTR file, exec::MsgPort* port, LONG type, void* buffer, LONG length)
{
    dp->dp_Type = type;
    dp->dp_Arg1 = file;
    dp->dp_Arg2 = reinterpret_cast<IPTR>(buffer);
    dp->dp_Arg3 = static_cast<IPTR>(length);
    SendPkt(dp, handler_port(), port);
    // WaitPort returns the first message but leaves it queued; GetMsg takes it off. Without the
    // second call the next round trip would find this old reply at once.
    exec::Message* back = exec::WaitPort(port);
    EXPECT_EQ(exec::GetMsg(port), back);
    EXPECT_EQ(back->mn_Node.ln_Type, exec::NT_REPLYMSG);
    return packet_of(back);
}

}  // namespace

TEST_F(DosFixture, PacketsGiveWhatReadAndWriteGive)
{
    exec::MsgPortPtr port(exec::CreateMsgPort());
    Packet packet;
    ASSERT_NE(packet.packet, nullptr);
    EXPECT_EQ(packet_of(&packet.packet->sp_Msg), packet.dp());

    const BPTR file = Open("Work:made", MODE_NEWFILE);
    ASSERT_NE(file, 0u);
    FileInfoBlock fib;
    // This handle can read but not write, which the refused write below needs.
    BPTR readOnly = 0;  // opened for reading only
    ASSERT_EQ(examine_and_open("Work:dir/a.txt", &fib, &readOnly), DOSTRUE);
    ASSERT_NE(readOnly, 0u);
    // The number is kept after the Close, so the table can send a packet to a handle that was
    // valid once.
    const BPTR closed = Open("Work:dir/b.txt", MODE_OLDFILE);
    ASSERT_EQ(Close(closed), DOSTRUE);
    char text[] = "0123456789";
    std::array<char, 16> in{};
    struct Case {
        const char* name;
        BPTR file;
        LONG type;
        void* buffer;
        LONG length;
        LONG res1, res2;
    };
    // The rows run in order on shared handles. The write leaves its file at position 10, so the
    // read after it finds the end and returns 0, which is no error. Reading 16 bytes from the
    // other file returns the 6 that are there.
    const Case cases[] = {
        {"write", file, ACTION_WRITE, text, 10, 10, 0},
        {"read at the end", file, ACTION_READ, in.data(), 16, 0, 0},
        {"read", readOnly, ACTION_READ, in.data(), 16, 6, 0},  // "alpha\n"
        {"write on a file opened for reading", readOnly, ACTION_WRITE, text, 4, -1, ERROR_WRITE_PROTECTED},
        {"an action no file knows", file, 'X', nullptr, 0, DOSFALSE, ERROR_ACTION_NOT_KNOWN},
        {"a closed handle", closed, ACTION_READ, in.data(), 16, -1, ERROR_INVALID_LOCK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A value that no row expects. Without it, a handler that forgot to set dp_Res2 would pass
        // wherever 0 is expected.
        packet.dp()->dp_Res2 = 12345;
        DosPacket* back = round_trip(packet.dp(), c.file, port.get(), c.type, c.buffer, c.length);
        ASSERT_EQ(back, packet.dp());
        EXPECT_EQ(back->dp_Res1, c.res1);
        EXPECT_EQ(back->dp_Res2, c.res2);
        EXPECT_EQ(back->dp_Port, port.get());
    }
    // Looked at after the last row, so it also shows that the refused read on the closed handle
    // left the buffer alone.
    EXPECT_EQ(std::string(in.data(), 6), "alpha\n");
    EXPECT_EQ(Close(file), DOSTRUE);
    EXPECT_EQ(Close(readOnly), DOSTRUE);
    EXPECT_EQ(dos_test::read_file(work + "/made"), "0123456789");

    exec::MsgPort* handler = nullptr;
    EXPECT_EQ(file_handler(closed, &handler, nullptr), DOSFALSE);
    EXPECT_EQ(IoErr(), ERROR_INVALID_LOCK);
}

// A full volume: the write fails with ERROR_DISK_FULL, what fitted stays.
TEST_F(DosFixture, AWriteThatDoesNotFitFailsWithDiskFull)
{
    exec::MsgPortPtr port(exec::CreateMsgPort());
    Packet packet;
    const BPTR file = Open("Work:full", MODE_NEWFILE);
    ASSERT_NE(file, 0u);
    // Room for 4 of the 10 bytes. The packet reports -1 and not the 4 that were written, so a
    // caller cannot learn from dp_Res1 how much arrived; the file itself shows "0123".
    set_volume_room("Work", 4);
    char text[] = "0123456789";
    DosPacket* back = round_trip(packet.dp(), file, port.get(), ACTION_WRITE, text, 10);
    clear_volume_room();
    EXPECT_EQ(back->dp_Res1, -1);
    EXPECT_EQ(back->dp_Res2, ERROR_DISK_FULL);
    EXPECT_EQ(Close(file), DOSTRUE);
    EXPECT_EQ(dos_test::read_file(work + "/full"), "0123");
}

// Many packets out at once, on several handles: each handle's run in the
// order sent, whichever thread takes them.
TEST_F(DosFixture, PacketsOfOneHandleRunInTheOrderSent)
{
    constexpr int kFiles = 3;
    constexpr int kPieces = 40;
    exec::MsgPortPtr port(exec::CreateMsgPort());
    std::vector<BPTR> files;
    std::vector<std::vector<Packet>> packets(kFiles);
    std::vector<std::vector<std::string>> pieces(kFiles);
    for (int f = 0; f < kFiles; ++f) {
        files.push_back(Open(("Work:order" + std::to_string(f)).c_str(), MODE_NEWFILE));
        ASSERT_NE(files.back(), 0u);
        // Built in place and moved as a whole vector, so no single Packet is copied and freed
        // twice.
        packets[f] = std::vector<Packet>(kPieces);
        for (int i = 0; i < kPieces; ++i)
            pieces[f].push_back("<" + std::to_string(f) + ":" + std::to_string(i) + ">");
    }
    // The outer loop runs over the pieces, so the sends alternate between the files and several
    // handles have packets waiting at the same time. The texts were finished before this, because
    // dp_Arg2 points into them and a growing vector could move them.
    for (int i = 0; i < kPieces; ++i)
        for (int f = 0; f < kFiles; ++f) {
            exec::MsgPort* handler = nullptr;
            IPTR argument = 0;
            // The handler's own argument for the file goes into dp_Arg1, along with the port it
            // belongs to.
            ASSERT_EQ(file_handler(files[f], &handler, &argument), DOSTRUE);
            DosPacket* dp = packets[f][i].dp();
            dp->dp_Type = ACTION_WRITE;
            dp->dp_Arg1 = argument;
            dp->dp_Arg2 = reinterpret_cast<IPTR>(pieces[f][i].data());
            dp->dp_Arg3 = pieces[f][i].size();
            SendPkt(dp, handler, port.get());
        }
    // The 120 replies may come back mixed between the files, so each is checked against its own
    // length and not against a place in the sequence.
    for (int n = 0; n < kFiles * kPieces; ++n) {
        exec::WaitPort(port.get());
        DosPacket* back = packet_of(exec::GetMsg(port.get()));
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->dp_Res1, static_cast<LONG>(back->dp_Arg3));
    }
    EXPECT_TRUE(exec::port_is_empty(port.get()));
    for (int f = 0; f < kFiles; ++f) {
        EXPECT_EQ(Close(files[f]), DOSTRUE);
        // The writes carry no position, so a packet run out of turn would leave its piece in the
        // wrong place in the file.
        std::string expected;
        for (const std::string& piece : pieces[f])
            expected += piece;
        EXPECT_EQ(dos_test::read_file(work + "/order" + std::to_string(f)), expected);
    }
}

// With a handler of one's own the packet waits there until it is passed on.
TEST_F(DosFixture, AHandlerOfOnesOwnHoldsThePacket)
{
    exec::MsgPortPtr port(exec::CreateMsgPort());
    Packet packet;
    const BPTR file = Open("Work:dir/a.txt", MODE_OLDFILE);
    ASSERT_NE(file, 0u);
    std::array<char, 8> in{};
    DosPacket* seen = nullptr;
    // This thread both sends the packet and handles it. The port is made inside the thread because
    // a message port signals the task that created it, and this is the task that waits on it.
    std::thread handler([&] {
        exec::MsgPortPtr own(exec::CreateMsgPort());
        set_file_handler_port(own.get());
        exec::MsgPort* given = nullptr;
        file_handler(file, &given, nullptr);
        EXPECT_EQ(given, own.get());
        DosPacket* dp = packet.dp();
        dp->dp_Type = ACTION_READ;
        dp->dp_Arg1 = file;
        dp->dp_Arg2 = reinterpret_cast<IPTR>(in.data());
        dp->dp_Arg3 = 5;
        SendPkt(dp, given, port.get());
        seen = packet_of(exec::WaitPort(own.get()));
        exec::GetMsg(own.get());
        EXPECT_TRUE(exec::port_is_empty(port.get())) << "nothing comes back before it is passed on";
        // The read is carried out before the reply is sent. In the other order the waiting thread
        // could look at dp_Res1 and the buffer before they were filled.
        perform_packet(seen);
        exec::ReplyMsg(seen->dp_Link);
        // Taken back before the thread ends, because its port is destroyed there and later packets
        // must not be sent to it.
        set_file_handler_port(nullptr);
    });
    exec::WaitPort(port.get());
    // The reply arrives while the thread is still running, so seen may be read only after the
    // join.
    handler.join();
    EXPECT_EQ(packet_of(exec::GetMsg(port.get())), packet.dp());
    EXPECT_EQ(seen, packet.dp());
    EXPECT_EQ(packet.dp()->dp_Res1, 5);
    EXPECT_EQ(std::string(in.data(), 5), "alpha");
    EXPECT_EQ(Close(file), DOSTRUE);
}
