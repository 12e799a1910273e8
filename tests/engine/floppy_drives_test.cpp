// A drive as the Receiver sees it: what a probe makes of the disk in it, and
// what each answer to the guarded write's error request leads to in each
// requester mode. The requests are served from the test's own thread.
#include "engine/floppy_drives.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <vector>

#include "core/task_message.h"
#include "engine/receiver.h"
#include "engine/worker_support.h"
#include "platform/devices/builtin_devices.h"
#include "platform/devices/trackdisk.h"
#include "platform/exec/io.h"
#include "platform/exec/ports.h"
#include "tests/support/temp_dir.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
using core::TaskAnswer;
using core::TaskMessage;
using core::TaskRequest;
using core::code_of;

constexpr devices::FloppyShape kSmall{4, 1, 2, 512};  // 4 cylinders of 1,024 bytes
// One cylinder of kSmall, 1 x 2 x 512 bytes, so cylinder n starts at n * kB in the image.
constexpr ULONG kB = 1024;

// Quit has no row here, though the script can send it; the table test below expects
// PumpResult::Stop for it.
constexpr core::PumpAnswer kReceiverAnswers[] = {
    {TaskAnswer::First, code_of(core::PumpResult::First)},
    {TaskAnswer::Cancel, code_of(core::PumpResult::Cancel)},
    {TaskAnswer::Second, code_of(core::PumpResult::Second)},
    {TaskAnswer::Third, code_of(core::PumpResult::Third)},
};

// A copy of the request's fields, because the message goes back to its sender long before the test
// checks them.
struct SeenRequest {
    LONG code = 0;
    core::TaskArg argument1 = 0, argument2 = 0, argument3 = 0;
};

// The tests share global state, the Receiver's rows and unit 0 of the device, so SetUp and
// TearDown reset it. The table tests call the two again for each row, which means both must work
// repeatedly on one fixture object.
struct FloppyDrive : ::testing::Test {
    fs::path dir = test_support::make_temp_dir("floppy-drive");
    exec::MsgPortPtr requestPort{exec::CreateMsgPort()};
    exec::MsgPortPtr notificationPort{exec::CreateMsgPort()};
    exec::MsgPortPtr donePort{exec::CreateMsgPort()};
    // Answers are queued per request code and used first in, first out; the order between
    // different codes is not checked here.
    std::map<LONG, std::deque<LONG>> script;
    std::vector<SeenRequest> requests;

    void SetUp() override
    {
        ASSERT_FALSE(dir.empty());
        // The path is chosen once, when the fixture is built, but TearDown deletes the directory,
        // so a repeated SetUp has to create it again.
        fs::create_directories(dir);
        devices::register_builtin_devices();
        ReceiverFloppy = FloppySide{};
    }
    void TearDown() override
    {
        FloppyDriveState& drive = ReceiverFloppy.drives[0];
        // The request is closed before it is deleted, and its reply port goes last because the
        // request refers to it. Both may be null: the table tests call TearDown before they open a
        // drive.
        if (drive.request) {
            exec::CloseDevice(exec::as_io(drive.request));
            exec::DeleteIORequest(exec::as_io(drive.request));
        }
        if (drive.port)
            exec::DeleteMsgPort(drive.port);
        ReceiverFloppy = FloppySide{};
        devices::clear_floppy_faults(0);
        devices::set_floppy_drive(0, {});
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(dir);
    }

    static void make_image(const fs::path& path, std::size_t bytes)
    {
        // All zeros, so a cylinder later written with 0x5A can be told from an untouched one.
        std::ofstream out(path, std::ios::binary);
        const std::vector<char> zeros(bytes, 0);
        out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    }
    // Drive 0 of the Receiver's rows, opened on the unit as the set-up opens it.
    void open_drive(const fs::path& image, devices::FloppyShape shape = kSmall)
    {
        // The image is attached to unit 0 before the device is opened on it. The path need not
        // exist, which is how the table gets an empty drive.
        devices::set_floppy_drive(0, devices::FloppyDriveSource{devices::FloppyTarget::Image, image.string(), shape});
        FloppyDriveState& drive = ReceiverFloppy.drives[0];
        drive.port = exec::CreateMsgPort();
        drive.request = exec::as_request<devices::IOExtTD>(exec::CreateIORequest(drive.port, sizeof(devices::IOExtTD)));
        // A failed ASSERT leaves only this function: the drive then stays disabled and the calling
        // test goes on.
        ASSERT_EQ(exec::OpenDevice(devices::TRACKDISKNAME, 0, exec::as_io(drive.request), 0), 0);
        drive.enabled = true;
    }
    void expect(TaskRequest code, LONG answer) { script[code_of(code)].push_back(answer); }

    // `work` in a thread that is the Receiver for the requests; this thread
    // answers them from the script until it is done.
    LONG run(const std::function<LONG()>& work)
    {
        // Runs the work in a second thread while this one plays the other end of its pump: it
        // records each request, replies to it and sends the scripted answer as a message of its
        // own. The result is read after the join.
        std::atomic<LONG> result{0};
        TaskMessage done{};
        std::thread worker([&] {
            // Created inside the worker, since a port signals the task that made it and the worker
            // is the one waiting for answers.
            exec::MsgPortPtr port(exec::CreateMsgPort());
            // The Receiver's link as its start-up makes it: its port and its answers.
            auto& link = static_cast<WorkerLink&>(receiver_pump());
            core::InitPumpState(link, port.get(), requestPort.get(), notificationPort.get());
            link.answers = kReceiverAnswers;
            link.waitMask = exec::port_signal(port.get());
            result = work();
            // Drained while the port still exists; the link is then cleared so the global pump
            // keeps no pointer to a port that dies with this thread's function.
            core::DrainPumpState(link);
            link = WorkerLink{};
            exec::PutMsg(donePort.get(), &done.tm_Message);
        });
        bool finished = false;
        while (!finished) {
            // One signal can stand for several messages, so each wake-up empties the request and
            // notification ports in full.
            exec::Wait(exec::port_signal(requestPort.get()) | exec::port_signal(notificationPort.get()) |
                       exec::port_signal(donePort.get()));
            while (exec::Message* raw = exec::GetMsg(requestPort.get())) {
                TaskMessage* request = core::as_task_message(raw);
                requests.push_back({request->command, request->argument1, request->argument2, request->argument3});
                // Quit is the reply when the script has nothing left, so an unexpected request
                // fails the test but still gets an answer, and the worker isn't left waiting.
                LONG reply = code_of(TaskAnswer::Quit);
                auto& queue = script[request->command];
                if (queue.empty()) {
                    ADD_FAILURE() << "unexpected request " << request->command;
                } else {
                    reply = queue.front();
                    queue.pop_front();
                }
                // Reply port and sequence are read first, because after ReplyMsg the message
                // belongs to its sender again. The sequence goes into the answer to pair it with
                // this request.
                exec::MsgPort* from = raw->mn_ReplyPort;
                const ULONG sequence = request->sequence;
                exec::ReplyMsg(raw);
                TaskMessage* answer = core::AllocTaskMessage(notificationPort.get());
                answer->command = reply;
                answer->sequence = sequence;
                exec::PutMsg(from, &answer->tm_Message);
            }
            while (exec::Message* raw = exec::GetMsg(notificationPort.get())) {
                // Answers sent above carry this port as their reply port and come back here as
                // replies, to be freed. Anything else is a notification from the worker, which
                // only needs its reply.
                if (raw->mn_Node.ln_Type == exec::NT_REPLYMSG) {
                    core::FreeTaskMessage(core::as_task_message(raw));
                    continue;
                }
                exec::ReplyMsg(raw);
            }
            if (exec::GetMsg(donePort.get()))
                finished = true;
        }
        worker.join();
        // Answers can come back after the loop's last look at this port. With the worker joined no
        // more will arrive, so this frees the remainder.
        while (exec::Message* raw = exec::GetMsg(notificationPort.get()))
            core::FreeTaskMessage(core::as_task_message(raw));
        return result;
    }
};

TEST_F(FloppyDrive, ProbeResultsByTable)
{
    struct Case {
        const char* what;
        // A function and not a ready path, because the image must be made after SetUp has
        // recreated the directory for this row.
        std::function<fs::path(const fs::path&)> disk;  // makes the disk, gives the drive's path
        bool changeAfter;                                // another disk goes in before a second probe
        bool diskIn, writeProtected;
        ULONG cylinders, bytesPerCylinder;
    };
    // 901,120 bytes are 80 cylinders of 11,264, and 1,802,240 are 80 of 22,528. These drives are
    // also opened with kSmall, so the expected geometry follows the image's size and not the shape
    // passed in.
    const Case cases[] = {
        {"no disk", [](const fs::path& d) { return d / "none.adf"; }, false, false, false, 0, 0},
        {"a DD disk", [](const fs::path& d) { make_image(d / "dd.adf", 901120); return d / "dd.adf"; }, false, true,
         false, 80, 11264},
        {"an HD disk", [](const fs::path& d) { make_image(d / "hd.adf", 1802240); return d / "hd.adf"; }, false, true,
         false, 80, 22528},
        {"a small disk of the drive's shape",
         [](const fs::path& d) { make_image(d / "small.adf", 4 * kB); return d / "small.adf"; }, false, true, false, 4,
         kB},
        {"a write-protected disk",
         [](const fs::path& d) {
             make_image(d / "ro.adf", 4 * kB);
             fs::permissions(d / "ro.adf", fs::perms::owner_read);
             return d / "ro.adf";
         },
         false, true, true, 4, kB},
        {"another disk put in", [](const fs::path& d) { make_image(d / "one.adf", 4 * kB); return d / "one.adf"; },
         true, true, false, 4, kB},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        open_drive(c.disk(dir));
        BigSize at{};
        LONG first = 0, second = 0;
        // The probe runs as the Receiver, so a request it made would be recorded; none is
        // expected, even for an empty drive.
        run([&] {
            first = ProbeFloppyDrive(0, &at);
            if (c.changeAfter) {
                make_image(dir / "two.adf", 4 * kB);
                fs::rename(dir / "two.adf", dir / "one.adf");  // another file in the drive: another disk
            }
            second = ProbeFloppyDrive(0, &at);
            return 0;
        });
        EXPECT_TRUE(requests.empty());
        const FloppyDriveState& drive = ReceiverFloppy.drives[0];
        EXPECT_EQ(first, c.diskIn ? 1 : 0);  // the rows start with no change count
        // The second probe gives 1 only if the disk was changed in between; an unchanged disk or a
        // drive still empty gives 0.
        EXPECT_EQ(second, c.changeAfter ? 1 : 0);
        EXPECT_EQ(drive.diskIn, c.diskIn);
        EXPECT_EQ(drive.writeProtected, c.writeProtected);
        if (c.diskIn) {
            EXPECT_EQ(drive.cylinders, c.cylinders);
            EXPECT_EQ(drive.bytesPerCylinder, c.bytesPerCylinder);
        }
    }
}

// A write that fails once, answered in each requester mode.
TEST_F(FloppyDrive, GuardedWriteAnswersByTable)
{
    // Markers for this table, not real answers: the branches below turn each into a script of
    // several steps.
    const LONG kCancelThenResume = -100;  // Cancel, then the cancel question answered Resume, then Retry
    const LONG kCancelThenQuit = -101;
    struct Case {
        const char* what;
        LONG mode;
        LONG answer;
        LONG result;
        std::size_t requests;  // ReadWriteError and CancelQuestion asked
        bool written;          // the cylinder holds the data
    };
    // The fault strikes once, so a single retry succeeds with result 0. An answer that the mode
    // does not offer counts as a retry: skip in kModeNoSkip, skip and other disk in kModeFinal.
    // Resuming after Cancel brings the error request back, hence three requests in that row.
    const Case cases[] = {
        {"retry writes again", kModeMaySkip, code_of(TaskAnswer::First), 0, 1, true},
        {"other disk", kModeMaySkip, code_of(TaskAnswer::Second), kFloppyOtherDisk, 1, false},
        {"skip track", kModeMaySkip, code_of(TaskAnswer::Third), kFloppySkipTrack, 1, false},
        {"other disk where no skip is offered", kModeNoSkip, code_of(TaskAnswer::Second), kFloppyOtherDisk, 1, false},
        {"skip track where none is offered is a retry", kModeNoSkip, code_of(TaskAnswer::Third), 0, 1, true},
        {"other disk on a final write is a retry", kModeFinal, code_of(TaskAnswer::Second), 0, 1, true},
        {"skip track on a final write is a retry", kModeFinal, code_of(TaskAnswer::Third), 0, 1, true},
        {"cancel, then resume, then retry", kModeMaySkip, kCancelThenResume, 0, 3, true},
        {"cancel, then quit", kModeMaySkip, kCancelThenQuit, code_of(core::PumpResult::Stop), 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        // TearDown leaves the script and the recorded requests alone, so leftovers of the previous
        // row are dropped here.
        script.clear();
        requests.clear();
        make_image(dir / "disk.adf", 4 * kB);
        open_drive(dir / "disk.adf");
        devices::FloppyFault fault;
        fault.kind = devices::FloppyFaultKind::WriteError;
        // The same cylinder that the write below addresses with offset 2 * kB.
        fault.cylinder = 2;
        fault.times = 1;
        devices::inject_floppy_fault(0, fault);
        if (c.answer == kCancelThenResume) {
            expect(TaskRequest::ReadWriteError, code_of(TaskAnswer::Cancel));
            expect(TaskRequest::CancelQuestion, code_of(TaskAnswer::First));
            expect(TaskRequest::ReadWriteError, code_of(TaskAnswer::First));
        } else if (c.answer == kCancelThenQuit) {
            expect(TaskRequest::ReadWriteError, code_of(TaskAnswer::Cancel));
            expect(TaskRequest::CancelQuestion, code_of(TaskAnswer::Quit));
        } else {
            expect(TaskRequest::ReadWriteError, c.answer);
        }
        std::vector<UBYTE> data(kB, 0x5A);
        const LONG result = run([&] {
            BigSize at{};
            if (const LONG probed = ProbeFloppyDrive(0, &at); probed < 0)
                return probed;  // the change count the write carries
            devices::IOExtTD write = floppy_command(ReceiverFloppy.drives[0], devices::ETD_FORMAT, 2 * kB, kB, data.data());
            return DoFloppyWriteIO(&write, true, false, 0, &at, c.mode);
        });
        EXPECT_EQ(result, c.result);
        // An ASSERT, because the next lines read requests[0].
        ASSERT_EQ(requests.size(), c.requests);
        EXPECT_EQ(requests[0].code, code_of(TaskRequest::ReadWriteError));
        EXPECT_EQ(requests[0].argument1, 0);       // the drive
        EXPECT_EQ(requests[0].argument3, c.mode);  // the requester mode
        std::ifstream in(dir / "disk.adf", std::ios::binary);
        std::vector<char> bytes(4 * kB);
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        // Checks the first and last byte of cylinder 2, offsets 2048 and 3071. After other disk,
        // skip or quit they must still be the image's zeros.
        EXPECT_EQ(bytes[2 * kB] == 0x5A && bytes[3 * kB - 1] == 0x5A, c.written);
    }
}

}  // namespace
}  // namespace engine
