// The Reader's and the Writer's reports as the restore panel keeps them
// (marked only when they change, names copied in), the scanner's values,
// and the control port's status answer of a directory read, a running
// restore and compare: golden bytes per state and medium.
#include "operation/restore_display.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <new>
#include <string>

#include "core/control_message.h"
#include "core/settings_values.h"
#include "engine/floppy_drives.h"
#include "engine/tape_reader.h"
#include "engine/writer.h"
#include "selection/job_header.h"
#include "tests/support/golden_bytes.h"

namespace {

using core::BigSize;
using core::TaskMessage;
using core::TaskNotification;
using core::code_of;

// BigSize splits a size into whole KiB and the bytes left over, as the golden bytes below show:
// 1,500 becomes 1 and 476 (0x1DC), 2,049 becomes 2 and 1.
BigSize size(std::uint64_t n)
{
    BigSize s;
    core::BigSizeSetUInt64(&s, n);
    return s;
}

// The two names stay borrowed pointers, so the caller's strings must live until the message has
// been taken. A null name clears its valid flag, and the display then keeps the name it already
// has.
TaskMessage writer_progress(const char* file, const char* directory, exec::ULONG files, exec::ULONG dirs,
                            std::uint64_t done, std::array<exec::ULONG, 7> counters)
{
    TaskMessage m{};
    m.command = code_of(TaskNotification::WriterProgress);
    // Placement new starts the struct's life inside the raw payload with its defaults set;
    // returning the message by value carries the fields along.
    auto* p = new (m.payload) engine::WriterProgress{};
    p->entry = file;
    p->entryValid = file ? 1 : 0;
    p->directory = directory;
    p->directoryValid = directory ? 1 : 0;
    p->entries = files;
    p->directories = dirs;
    p->consumed = size(done);
    // Index 0 is equal and index 1 different, both here and in the display's counters, so {2, 1,
    // ...} comes out as the longs 2 and 1 from offset 1024 of the status answer.
    p->equal = counters[0];
    p->different = counters[1];
    p->unreadable = counters[2];
    p->notWritten = counters[3];
    p->newer = counters[4];
    p->headerDiffers = counters[5];
    p->linksFailed = counters[6];
    return m;
}

TaskMessage reader_position(std::uint64_t position)
{
    TaskMessage m{};
    m.command = code_of(TaskNotification::ReaderState);
    const BigSize at = size(position);
    std::memcpy(m.payload, &at, sizeof at);  // the position leads every form
    return m;
}

// The display is global and would still hold the values and marks of the test before, so a test
// calls start() before it feeds in a report.
class RestoreDisplayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        core::Settings = core::SettingsValues{};
        selection::JobHeader& h = job.header;
        selection::set_job_title(&h, "Weekly");
        h.date = {1, 2, 3};
        // Four different bytes, so a swapped byte order shows up at offset 88 of the answer.
        h.random = 0x0A0B0C0D;
        // One byte past 4 KiB: both parts of the size are non-zero (4 and 1), so losing or
        // swapping one is noticed.
        h.streamLength = size(4097);
        h.files = 5;
        h.directories = 2;
        h.volumes = 1;
    }
    // The tests use medium 0 for floppy, 1 for a backup file and 2 for tape; the medium decides
    // which form of Reader report a test then sends.
    void start(exec::UBYTE medium, bool compare = false)
    {
        core::Settings.medium = medium;
        operation::reset_restore_display(&job, compare);
    }
    // The display goes back to this job after start(), so the job must outlive the reports; a
    // fixture member does.
    selection::BackupJob job;
};

TEST_F(RestoreDisplayTest, ValuesAreMarkedOnlyWhenTheyChangeAndNamesAreCopied)
{
    start(1);
    char name[] = "a.txt";
    operation::take_restore_progress(writer_progress(name, "Work:dir", 1, 0, 100, {1, 0, 0, 0, 0, 0, 0}));
    name[0] = 'X';  // the Writer's copy goes with its message
    auto& s = operation::RestoreProgress.stats;
    EXPECT_STREQ(s.file, "a.txt");
    EXPECT_TRUE(s.fileChanged && s.directoryChanged && s.filesDone.changed && s.counters[0].changed);
    EXPECT_TRUE(s.counters[1].changed) << "0 was -1 before: changed";
    // The marks are cleared by hand, as nothing is drawn here. Without this the marks of the first
    // report would still stand and hide what the second one changes: files go from 1 to 2 and
    // counter 1 from 0 to 1, while the bytes stay at 100 and counter 0 at 1.
    s.fileChanged = s.directoryChanged = s.filesDone.changed = s.directoriesDone.changed = s.bytesDone.changed = false;
    for (auto& c : s.counters)
        c.changed = false;
    // Both name flags 0: the names stay, the counts are taken.
    operation::take_restore_progress(writer_progress(nullptr, nullptr, 2, 0, 100, {1, 1, 0, 0, 0, 0, 0}));
    EXPECT_STREQ(s.file, "a.txt");
    EXPECT_STREQ(s.directory, "Work:dir");
    EXPECT_FALSE(s.fileChanged);
    EXPECT_TRUE(s.filesDone.changed);
    EXPECT_FALSE(s.bytesDone.changed) << "the same bytes are not drawn again";
    EXPECT_FALSE(s.counters[0].changed);
    EXPECT_TRUE(s.counters[1].changed);
}

// The second report moves drive 0 to state 4 with cylinder and capacity 0. The state is taken, but
// the zeros must not wipe out track 40 and the 901,120 bytes of the first report.
TEST_F(RestoreDisplayTest, AFloppyWaitingForADiskOrInErrorKeepsItsTrackAndBytes)
{
    start(0);
    engine::FloppyStatus f;
    f.state = {2, 0, 0, 0};
    f.cylinder = {40, 0, 0, 0};
    f.capacity = {901120, 0, 0, 0};
    TaskMessage m{};
    m.command = code_of(TaskNotification::ReaderState);
    engine::put_floppy_status(m, f, true);
    operation::take_restore_progress(m);
    f.state = {4, 0, 0, 0};  // error
    f.cylinder = {0, 0, 0, 0};
    f.capacity = {0, 0, 0, 0};
    engine::put_floppy_status(m, f, true);
    operation::take_restore_progress(m);
    const auto& v = operation::RestoreProgress.medium2;
    EXPECT_EQ(v.driveState[0].value, 4);
    EXPECT_EQ(v.track[0].value, 40);
    EXPECT_EQ(v.capacity[0].value, 901120u);
}

TEST_F(RestoreDisplayTest, TheScannerTakesTheTitleDateAndTheDriveReading)
{
    start(0);
    // The payload stays empty: the message only says that the header has been read, and title and
    // date come from the job given to start().
    TaskMessage header{};
    header.command = code_of(TaskNotification::JobHeaderRead);
    operation::take_scanner_progress(header);
    const auto& s = operation::RestoreProgress.scanner;
    EXPECT_STREQ(s.title, "Weekly");
    EXPECT_EQ(s.date.ds_Days, 1);
    EXPECT_TRUE(s.titleChanged && s.dateChanged && s.changed);
    EXPECT_EQ(s.drive, -1) << "no drive yet: looking for the index disk";
    engine::FloppyStatus f;
    // Drives 1 and 2 are both in state 2, so drive 2 wins and its cylinder, 12, becomes the track.
    // Drive 0 has the larger state number, but that does not count.
    f.state = {5, 2, 2, 0};  // the highest drive reading counts
    f.cylinder = {0, 7, 12, 0};
    f.currentDisk = 3;
    TaskMessage m{};
    m.command = code_of(TaskNotification::ReaderState);
    engine::put_floppy_status(m, f, true);
    operation::take_scanner_progress(m);
    EXPECT_EQ(s.drive, 2);
    EXPECT_EQ(s.track, 12);
    EXPECT_EQ(s.disk, 3);
    EXPECT_TRUE(s.statusChanged);
}

struct StatusCase {
    exec::UBYTE medium;
    core::StatusState state;
    bool compare;
};

TEST_F(RestoreDisplayTest, TheStatusPerStateAndMedium)
{
    const StatusCase cases[] = {
        {1, core::StatusState::RestoreRunning, false},
        {1, core::StatusState::CompareRunning, true},
        {0, core::StatusState::RestoreRunning, false},
        {2, core::StatusState::CompareRunning, true},
        {1, core::StatusState::RestoreFinished, false},
        {2, core::StatusState::ReadingDirectory, false},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.medium) + " " + std::to_string(static_cast<int>(c.state)));
        // Resets the display for each case, so that no drive, tape or counter value of the case
        // before gets into the golden bytes.
        start(c.medium, c.compare);
        // While the directory is read no report is sent, so that case checks the values the
        // display has straight after its reset.
        const bool run = c.state != core::StatusState::ReadingDirectory;
        if (run) {
            operation::take_restore_progress(
                writer_progress("f3", "Work:sub", 3, 1, 1500, {2, 1, 0, 0, 0, 0, 0}));
            if (c.medium == 0) {
                engine::FloppyStatus f;
                f.position = size(2049);
                f.state = {2, 1, 0, 0};
                f.cylinder = {40, 0, 0, 0};
                f.capacity = {901120, 0, 0, 0};
                f.disksDone = 1;
                f.currentDisk = 2;
                TaskMessage m{};
                m.command = code_of(TaskNotification::ReaderState);
                engine::put_floppy_status(m, f, true);
                operation::take_restore_progress(m);
            } else if (c.medium == 2) {
                engine::ReaderTapeState t;
                t.position = size(2049);
                t.activity = engine::TapeActivity::ReadingData;
                t.blockCounter = 0x100;
                t.tapeNumber = 2;
                TaskMessage m{};
                m.command = code_of(TaskNotification::ReaderState);
                engine::put_reader_tape_state(m, t);
                operation::take_restore_progress(m);
            } else {
                operation::take_restore_progress(reader_position(2049));
            }
        }
        core::ControlMessage message;
        // More than the 1,068 bytes of the answer, so the client's length does not cut it short.
        message.value = 5000;
        operation::put_restore_status(&message, c.state);
        ASSERT_EQ(message.buffer40Length, 1068u);
        EXPECT_EQ(message.result, 0);

        // Starts out all zero: a byte not put below is expected to be 0, so fields of another
        // medium must stay empty.
        std::array<std::uint8_t, 1068> want{};
        // Bytes 4 to 7 are the answer's own length, 0x42C = 1,068; the state follows at 8 and the
        // medium at 12, both as big-endian longs.
        golden::put(want, 0, {0xF1, 0x8A, 0xB1, 0x28, 0x00, 0x00, 0x04, 0x2C, 0, 0, 0,
                              static_cast<std::uint8_t>(c.state), 0, 0, 0, c.medium});
        golden::put_text(want, 16, "Weekly");
        golden::put(want, 76, {0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0x0A, 0x0B, 0x0C, 0x0D});
        golden::put(want, 92, {0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0, 1});
        if (run) {
            golden::put_text(want, 112, "f3");
            golden::put_text(want, 147, "Work:sub");
            golden::put(want, 548, {0, 0, 0, 3, 0, 0, 0, 1});
            golden::put(want, 556, {0, 0, 0, 1, 0, 0, 0x01, 0xDC});  // 1,500 done
            golden::put(want, 564, {0, 0, 0, 2, 0, 0, 0, 0x01});     // 2,049 read
            golden::put(want, 1024, {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,
                                     0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
            if (c.medium == 0) {
                // Four drive states, four tracks, then the capacity of drive 0 as a big-endian
                // long: 0x000DC000 = 901,120.
                golden::put(want, 998, {2, 1, 0, 0, 40, 0, 0, 0, 0x00, 0x0D, 0xC0, 0x00});
                // A 16-bit 1, which matches disksDone and not currentDisk, which is 2.
                golden::put(want, 1022, {0, 1});
            }
        } else {
            // Nothing reported yet: counts -1 and sizes unknown, as the panel keeps them.
            golden::put(want, 548, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
            // An unknown size has all bits set in its first long and 0 in its second. The Reader's
            // position at 564 is not put here, so it must be 0.
            golden::put(want, 556, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
            for (std::size_t i = 0; i < 7; ++i)
                golden::put(want, 1024 + 4 * i, {0xFF, 0xFF, 0xFF, 0xFF});
        }
        // A zero byte follows the activity, so the block counter stands at the even offset 990 and
        // the tape number at 994.
        if (c.medium == 2 && run)
            golden::put(want, 988, {7, 0, 0, 0, 0x01, 0x00, 0, 0, 0, 2});  // reading data, 256 blocks, tape 2
        else if (c.medium == 2)
            golden::put(want, 988, {255});  // no tape status reported yet
        if (c.medium == 0 && !run) {
            golden::put(want, 998, {255, 255, 255, 255});
            golden::put(want, 1022, {0xFF, 0xFF});
        }
        for (std::size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(message.buffer40[i], want[i]) << "offset " << i;
    }
}

// Taken unsigned, -1 is the largest length there is, so it is cut to the full 1,068 bytes just as
// 5,000 is; 0 copies nothing and 24 copies 24.
TEST_F(RestoreDisplayTest, TheClientsLengthIsTakenUnsigned)
{
    start(1);
    for (const auto& [length, copied] : {std::pair<exec::LONG, exec::ULONG>{0, 0}, {5000, 1068}, {-1, 1068}, {24, 24}}) {
        SCOPED_TRACE(length);
        core::ControlMessage message;
        // The fill makes visible where the copy ends: the first byte after it must still be 0xEE.
        std::memset(message.buffer40, 0xEE, sizeof message.buffer40);
        message.value = length;
        operation::put_restore_status(&message, core::StatusState::RestoreRunning);
        EXPECT_EQ(message.buffer40Length, copied);
        EXPECT_EQ(message.result, 0) << "answered, whatever the length";
        // A copy that fills the whole buffer has no byte after it to look at.
        if (copied < sizeof message.buffer40) {
            EXPECT_EQ(message.buffer40[copied], 0xEE);
        }
    }
}

}  // namespace
