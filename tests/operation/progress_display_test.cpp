// The workers' reports as the progress panel keeps them (each value marked
// only when it changed, names copied in), and the control port's status
// answer of a running backup built from them: golden bytes per medium kind,
// bounded names and a length taken unsigned.
#include "operation/progress_display.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <new>
#include <string>

#include "core/control_message.h"
#include "core/settings_values.h"
#include "engine/file_medium.h"
#include "engine/floppy_drives.h"
#include "engine/receiver_medium_state.h"
#include "engine/sender.h"
#include "operation/backup_control.h"
#include "selection/job_header.h"
#include "tests/support/golden_bytes.h"

namespace {

using core::BigSize;
using core::TaskMessage;
using core::TaskNotification;
using core::code_of;

BigSize size(std::uint64_t n)
{
    BigSize s;
    core::BigSizeSetUInt64(&s, n);
    return s;
}

// A null name clears its valid flag, which is how a report says that the name has not changed. The
// message carries only the pointers, so the caller's strings must live until take_backup_progress
// has run.
TaskMessage sender_progress(const char* file, const char* path, exec::ULONG files, exec::ULONG directories,
                            std::uint64_t position)
{
    TaskMessage m{};
    m.command = code_of(TaskNotification::SenderProgress);
    // The record is constructed in the message's own payload bytes, so nothing is allocated and
    // nothing has to be freed. Returning the message by value takes the record along.
    auto* p = new (m.payload) engine::SenderProgress{};
    p->file = file;
    p->fileValid = file ? 1 : 0;
    p->path = path;
    p->pathValid = path ? 1 : 0;
    p->files = files;
    p->directories = directories;
    p->position = size(position);
    return m;
}

// positionA carries the bytes into the Packer and positionB the bytes out of it; the display reads
// them in that order.
TaskMessage packer_counters(std::uint64_t in, std::uint64_t out)
{
    TaskMessage m{};
    m.command = code_of(TaskNotification::PackerCounters);
    m.positionA = size(in);
    m.positionB = size(out);
    return m;
}

TaskMessage floppy_state(const engine::FloppyStatus& s)
{
    TaskMessage m{};
    m.command = code_of(TaskNotification::ReceiverState);
    engine::put_floppy_status(m, s, false);
    return m;
}

// Gives each test the same small job, whose header values appear again in the golden bytes of the
// status answer. A change to a number here needs the matching change there.
class ProgressDisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The settings are a global that start() changes, so they are put back to their defaults
        // before each test.
        core::Settings = core::SettingsValues{};
        selection::JobHeader& h = job.header;
        selection::set_job_title(&h, "Nightly");
        h.date = {1, 2, 3};
        h.random = 0x01020304;
        // 2049 is 2 * 1024 + 1, so both halves of the size are non-zero in the answer: 2 units of
        // 1,024 and 1 byte over.
        h.streamLength = size(2049);
        h.files = 3;
        h.directories = 1;
        h.volumes = 1;
    }
    // Has to come before the first report of a test, and again for each medium in a loop, so that
    // no value or changed flag is left from the run before.
    void start(exec::UBYTE medium)
    {
        core::Settings.medium = medium;
        operation::reset_progress_display(&job);
    }
    selection::BackupJob job;
};

TEST_F(ProgressDisplayTest, ValuesAreMarkedOnlyWhenTheyChangeAndNamesAreCopied)
{
    start(1);
    operation::ProgressDisplay& p = operation::Progress;
    std::string file = "f0";
    operation::take_backup_progress(sender_progress(file.c_str(), "Work:dir", 1, 1, 5));
    // The report held only a pointer into this string. Changing the string now shows that the
    // display took a copy and does not read the Sender's memory later.
    file = "overwritten by the Sender";
    EXPECT_STREQ(p.reading.file, "f0");
    EXPECT_STREQ(p.reading.directory, "Work:dir");
    EXPECT_TRUE(p.reading.filesRead.changed && p.reading.directoriesRead.changed && p.reading.bytesRead.changed);

    // The test plays the part of the panel here: taking a report sets the flags but does not clear
    // them. Without this step the flags of the first report would still be up and the EXPECT_FALSE
    // checks below would fail.
    p.reading.changed = p.reading.fileChanged = p.reading.directoryChanged = false;
    p.reading.filesRead.changed = p.reading.directoriesRead.changed = p.reading.bytesRead.changed = false;
    // Neither name new: they stay; only the count that moved is marked.
    operation::take_backup_progress(sender_progress(nullptr, nullptr, 2, 1, 5));
    EXPECT_STREQ(p.reading.file, "f0");
    EXPECT_FALSE(p.reading.fileChanged);
    EXPECT_TRUE(p.reading.changed);
    EXPECT_TRUE(p.reading.filesRead.changed);
    EXPECT_FALSE(p.reading.directoriesRead.changed);
    EXPECT_FALSE(p.reading.bytesRead.changed);

    operation::take_backup_progress(packer_counters(100, 40));
    EXPECT_TRUE(p.packer.bytesIn.changed && p.packer.bytesOut.changed);
    p.packer.bytesIn.changed = p.packer.bytesOut.changed = false;
    // The input stays at 100 and the output goes from 40 to 50, so just one of the two counters
    // may be marked.
    operation::take_backup_progress(packer_counters(100, 50));
    EXPECT_FALSE(p.packer.bytesIn.changed);
    EXPECT_TRUE(p.packer.bytesOut.changed);
}

TEST_F(ProgressDisplayTest, AFloppyWaitingForADiskOrInErrorKeepsItsTrackAndBytes)
{
    start(0);
    operation::ProgressDisplay& p = operation::Progress;
    // The first report is a drive at work: state 2, cylinder 40 and 450,560 bytes, which is 40
    // cylinders of 11,264 bytes. These are the values that must survive the reports that follow.
    engine::FloppyStatus s;
    s.position = size(1000);
    s.state = {2, 0, 0, 0};
    s.cylinder = {40, 0, 0, 0};
    s.capacity = {450560, 0, 0, 0};
    s.disksDone = 0;
    s.currentDisk = 1;
    operation::take_backup_progress(floppy_state(s));
    EXPECT_EQ(p.medium2.track[0].value, 40);
    EXPECT_EQ(p.medium2.capacity[0].value, 450560u);
    // In states 1 and 4 the report comes with cylinder and capacity 0. The display has to take
    // over the new state but keep 40 and 450,560, or the panel would fall back to zero while the
    // drive waits.
    for (const exec::UBYTE state : {exec::UBYTE{1}, exec::UBYTE{4}}) {
        SCOPED_TRACE(int{state});
        s.state[0] = state;
        s.cylinder[0] = 0;
        s.capacity[0] = 0;
        p.medium2.track[0].changed = p.medium2.capacity[0].changed = false;
        operation::take_backup_progress(floppy_state(s));
        EXPECT_EQ(p.medium2.driveState[0].value, state);
        EXPECT_EQ(p.medium2.track[0].value, 40);
        EXPECT_EQ(p.medium2.capacity[0].value, 450560u);
        EXPECT_FALSE(p.medium2.track[0].changed);
    }
    // Disks done and the disk being written move together under one flag.
    p.medium2.disksDone.changed = false;
    // Only currentDisk moves, from 1 to 2, while disksDone stays 0; the shared flag must go up all
    // the same.
    s.currentDisk = 2;
    operation::take_backup_progress(floppy_state(s));
    EXPECT_TRUE(p.medium2.disksDone.changed);
    EXPECT_EQ(p.medium2.currentDisk, 2);
}

// The status answer's bytes for a running backup on each medium kind.
struct StatusCase {
    exec::UBYTE medium;
    bool removable;
};

// Each medium goes through the whole path: reset, a Sender report, a Packer report, a receiver
// report, then the answer built from what the display kept. The fields common to all media are
// checked with the same bytes each time, the medium's own fields in the branches.
TEST_F(ProgressDisplayTest, TheStatusOfARunningBackupPerMedium)
{
    for (const StatusCase c : {StatusCase{1, false}, StatusCase{0, false}, StatusCase{2, false}}) {
        SCOPED_TRACE(int{c.medium});
        start(c.medium);
        operation::take_backup_progress(sender_progress("f2", "Work:dir", 3, 1, 23));
        operation::take_backup_progress(packer_counters(1449, 1565));
        TaskMessage state{};
        // The command is the same for the three media; only the record put into the payload
        // differs, so each branch must use the one that belongs to the medium set by start().
        state.command = code_of(TaskNotification::ReceiverState);
        if (c.medium == 1) {
            engine::ReceiverFileState f;
            f.position = size(1565);
            f.freeBytes = size(10240);
            f.totalBytes = size(20480);
            engine::put_receiver_file_state(state, f);
        } else if (c.medium == 0) {
            engine::FloppyStatus f;
            f.position = size(1565);
            f.state = {2, 1, 0, 0};
            f.cylinder = {40, 0, 0, 0};
            f.capacity = {901120, 0, 0, 0};
            f.disksDone = 0;
            f.currentDisk = 1;
            engine::put_floppy_status(state, f, false);
        } else {
            engine::ReceiverMedium2State t;
            t.position = size(1565);
            t.freeBytes = size(10240);
            t.totalBytes = size(20480);
            t.status = 6;
            t.blocks = 0x100;
            t.number = 1;
            engine::put_receiver_medium2_state(state, t);
        }
        operation::take_backup_progress(state);

        core::ControlMessage message;
        message.value = 5000;  // more than the record: the whole record
        operation::put_backup_status(&message, core::StatusState::BackupRunning);
        ASSERT_EQ(message.buffer40Length, 1068u);
        EXPECT_EQ(message.result, 0);

        // The expected record starts as zeros, so every byte not written below must be 0 in the
        // answer too. That covers the rest of the text fields and the fields that belong to the
        // other media.
        std::array<std::uint8_t, 1068> want{};
        // Numbers stand with the highest byte first: 0x042C is the record's length of 1,068. The
        // state follows in bytes 8 to 11, here 4, and then the medium.
        golden::put(want, 0, {0xF1, 0x8A, 0xB1, 0x28, 0x00, 0x00, 0x04, 0x2C, 0, 0, 0, 4, 0, 0, 0, c.medium});
        golden::put_text(want, 16, "Nightly");
        golden::put(want, 76, {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0x01, 0x02, 0x03, 0x04});
        golden::put(want, 92, {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 1});
        golden::put_text(want, 112, "f2");
        golden::put_text(want, 147, "Work:dir");
        golden::put(want, 548, {0, 0, 0, 3, 0, 0, 0, 1});
        golden::put(want, 556, {0, 0, 0, 0, 0, 0, 0, 23});          // bytes read
        // A size takes eight bytes, first the units of 1,024 and then the rest: 1,565 is 1 * 1024
        // + 541, and 541 is 0x021D. The same number stands at 1060 as the Packer's output; this
        // one comes from the receiver's position.
        golden::put(want, 564, {0, 0, 0, 1, 0, 0, 0x02, 0x1D});     // 1,565 written
        golden::put(want, 1052, {0, 0, 0, 1, 0, 0, 0x01, 0xA9});    // 1,449 into the Packer
        golden::put(want, 1060, {0, 0, 0, 1, 0, 0, 0x02, 0x1D});
        if (c.medium == 1) {
            golden::put(want, 572, {0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0, 0});
        } else if (c.medium == 0) {
            // Four drive states, four cylinders, then the first drive's capacity: 0x000DC000 is
            // 901,120.
            golden::put(want, 998, {2, 1, 0, 0, 40, 0, 0, 0, 0x00, 0x0D, 0xC0, 0x00});
            golden::put(want, 1022, {0, 0});  // no disk done yet
        } else {
            golden::put(want, 572, {0, 0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 20, 0, 0, 0, 0});
            golden::put(want, 988, {6, 0, 0, 0, 0x01, 0x00, 0, 0, 0, 1});
        }
        // ASSERT stops at the first wrong byte and names its offset, instead of reporting every
        // byte after a shifted field.
        for (std::size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(message.buffer40[i], want[i]) << "offset " << i;
    }
}

TEST_F(ProgressDisplayTest, NamesAreCutAndTheClientsLengthIsTakenUnsigned)
{
    start(1);
    const std::string thirty = "abcdefghijklmnopqrstuvwxyz0123";
    operation::take_backup_progress(sender_progress(thirty.c_str(), nullptr, 1, 0, 1));
    struct Case {
        exec::LONG length;
        exec::ULONG copied;
    };
    // A length of -1 read as unsigned is the largest value there is, so it is cut to the record's
    // 1,068 bytes just as 5,000 is. Read as signed it would copy nothing or fail a range check.
    for (const Case c : {Case{100, 100}, Case{5000, 1068}, Case{0, 0}, Case{-1, 1068}}) {
        SCOPED_TRACE(c.length);
        core::ControlMessage message;
        // The filler makes an untouched byte visible; with a zeroed buffer a stray write of 0 past
        // the client's length would go unnoticed.
        std::memset(message.buffer40, 0xEE, sizeof message.buffer40);
        message.value = c.length;
        operation::put_backup_status(&message, core::StatusState::BackupRunning);
        EXPECT_EQ(message.buffer40Length, c.copied);
        // Keeps the index inside the buffer if the copied length ever equals the buffer's size.
        if (c.copied < sizeof message.buffer40) {
            EXPECT_EQ(message.buffer40[c.copied], 0xEE);  // nothing past the client's length
        }
        // The file name starts at offset 112, so the row with 100 bytes ends before it and only
        // full records can be checked. Of the 30 characters 24 are kept, and the byte after them
        // ends the string.
        if (c.copied == 1068) {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(message.buffer40 + 112)), thirty.substr(0, 24));
            EXPECT_EQ(message.buffer40[112 + 24], 0);
        }
    }
}

}  // namespace
