// The drive test and the auto-configuration on the virtual drive shaped by
// profiles: the supported and used words that come out, the edge cases of
// the block limits, and a cancel in the middle of each feature test.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/settings_values.h"
#include "core/streamer_settings.h"
#include "platform/devices/scsi.h"
#include "platform/exec/tasks.h"
#include "tape/drive_test.h"
#include "tape/scsi_core.h"
#include "tape/scsi_tape.h"
#include "tape/tape_tools.h"
#include "tape/tape_ui.h"
#include "tests/support/tape_drive_fixture.h"

namespace {

using exec::LONG;
using exec::ULONG;
using tape_test::TapeDriveFixture;
using devices::virtual_tape::VirtualTapeProfile;

// Runs the drive test, the auto-configuration and the medium type check on a virtual drive, with
// callbacks in place of the user. The fixture answers each request with 1 and numbers the notes as
// they open, so that a test can cancel at a chosen one through cancelAtNote. A case usually calls
// reopen() for a fresh drive and default settings, runs the function, and then compares the global
// LiveStreamerSettings, the recorded texts or the opcodes the drive received. One test apart from
// these holds the pseudo-random sequence against the C library's.
struct DriveTestBase : TapeDriveFixture {
    // Both lists grow across calls and reopen() leaves them alone, so a case that counts or
    // indexes them clears them first.
    std::vector<std::string> asked;
    std::vector<std::string> notes;
    int cancelAtNote = -1;   // the note (by its text's index in notes) whose first poll cancels
    std::uint64_t capacity() override { return 16u << 20; }
    std::uint64_t early_warning() override { return 1u << 20; }

    void install_ui()
    {
        tape::TapeUi ui;
        // The callbacks hold this fixture's address, which is why TearDown() has to take them out
        // again.
        ui.request = [this](ULONG, const std::string& text, const char*) {
            asked.push_back(text);
            return LONG{1};  // Continue, Ok, Use this device
        };
        ui.open_note = [this](const std::string& text, const char*) {
            notes.push_back(text);
            // The handle is not a real object but the note's position counted from 1, so the first
            // note is not null. Nothing may dereference it.
            return reinterpret_cast<tape::TapeNote*>(notes.size());
        };
        ui.poll_note = [this](tape::TapeNote* note, bool) {
            // With cancelAtNote 3, the fourth note has handle 4 = 3 + 1 and reports a cancel. The
            // test for -1 comes first, since no note is meant then.
            return cancelAtNote >= 0 && reinterpret_cast<std::size_t>(note) == static_cast<std::size_t>(cancelAtNote) + 1;
        };
        ui.close_note = [](tape::TapeNote*) {};
        ui.settings_window_open = [] { return true; };
        // Returns at once, so waits asked for through this callback cost the tests no time.
        ui.delay = [](LONG) {};
        tape::set_tape_ui(ui);
    }

    void SetUp() override
    {
        TapeDriveFixture::SetUp();
        install_ui();
        // Set after the base SetUp(), so that nothing done there can overwrite these values.
        core::LiveStreamerSettings.Options = core::kStreamerOptionLocateByMarks;
        core::LiveStreamerSettings.BlockLength = 512;
    }
    void TearDown() override
    {
        // The callbacks go before the base fixture is torn down, so none of them can reach a
        // half-ended fixture.
        tape::set_tape_ui({});
        TapeDriveFixture::TearDown();
    }

    // A drive of this profile, fresh: nothing a case before selected stays.
    void reopen(const VirtualTapeProfile& p)
    {
        // The old unit is closed before its drive is detached. Otherwise the open at the end would
        // find the unit still open and send the new drive no INQUIRY.
        tape::CloseScsiDevice();
        devices::detach_scsi_unit(tape_test::kTestUnit);
        drive = std::make_shared<devices::virtual_tape::VirtualTapeDrive>(p);
        std::string why;
        ASSERT_TRUE(drive->load_image(image, &why)) << why;
        devices::attach_scsi_unit(tape_test::kTestUnit, drive);
        // Back to the defaults, so feature words verified by an earlier case cannot pass for
        // results of this one.
        core::LiveStreamerSettings = core::StreamerSettings{};
        core::LiveStreamerSettings.Options = core::kStreamerOptionLocateByMarks;
        ASSERT_EQ(tape::OpenScsiDevice(), 1);
        // Repeated after the open: each case starts with exactly this option, whatever opening the
        // device wrote there.
        core::LiveStreamerSettings.Options = core::kStreamerOptionLocateByMarks;
    }
};

// Filled by position, both in outcome() and in the table of expected values, so the order of the
// members matters. A new member also has to go into the printer and the comparison.
struct Outcome {
    exec::UWORD fixed, selectable, setmarks, useSetmarks, space, direct, update, compression;
    ULONG blockLength, maxTransfer;
};

// Copies the values, so a result taken from one run can still be compared after the settings are
// reset for the next.
Outcome outcome()
{
    const core::StreamerSettings& s = core::LiveStreamerSettings;
    return {s.FixedBlockLength, s.BlockModeSelectable, s.SetmarksSupported, s.UseSetmarks, s.SpaceLocateSupported,
            s.DirectLocateSupported, s.UpdateInPlaceSupported, s.CompressionSupported, s.BlockLength, s.MaxTransfer};
}

// GoogleTest prints a failed comparison with this; without it the message would show only raw
// bytes.
std::ostream& operator<<(std::ostream& out, const Outcome& o)
{
    return out << "fixed " << o.fixed << " selectable " << o.selectable << " setmarks " << o.setmarks << "/"
               << o.useSetmarks << " space " << o.space << " direct " << o.direct << " update " << o.update
               << " compression " << o.compression << " length " << o.blockLength << " transfer " << o.maxTransfer;
}

bool operator==(const Outcome& a, const Outcome& b)
{
    return a.fixed == b.fixed && a.selectable == b.selectable && a.setmarks == b.setmarks &&
           a.useSetmarks == b.useSetmarks && a.space == b.space && a.direct == b.direct && a.update == b.update &&
           a.compression == b.compression && a.blockLength == b.blockLength && a.maxTransfer == b.maxTransfer;
}

TEST_F(DriveTestBase, EachProfileGivesItsFeatureWords)
{
    struct Case {
        const char* name;
        VirtualTapeProfile profile;
        Outcome expected;
    };
    VirtualTapeProfile both;
    VirtualTapeProfile fixedOnly;
    // Equal limits leave one possible block size, so the mode is expected as not selectable and
    // the length as 1024 instead of 512.
    fixedOnly.minBlock = fixedOnly.maxBlock = 1024;
    VirtualTapeProfile ansi1;
    ansi1.ansiVersion = 1;
    VirtualTapeProfile noCompression;
    noCompression.compressionPage = false;
    VirtualTapeProfile fixedCompression;
    fixedCompression.compressionCapable = false;
    VirtualTapeProfile noSetmarkReporting;
    noSetmarkReporting.setmarkReportingChangeable = false;
    // The numbers follow the order of Outcome: fixed, selectable, setmarks supported and used,
    // space, direct, update, compression, length, transfer. The transfer is 64 blocks: 64 * 512 =
    // 32768 and 64 * 1024 = 65536. In the last row setmarks are supported but not used, the one
    // place where the two words differ.
    const Case cases[] = {
        {"both block modes, every feature", both, {1, 1, 1, 1, 1, 1, 1, 1, 512, 32768}},
        {"fixed blocks of 1024 only", fixedOnly, {1, 0, 1, 1, 1, 1, 1, 1, 1024, 65536}},
        {"ANSI version 1", ansi1, {1, 1, 0, 0, 1, 0, 0, 0, 512, 32768}},
        {"no compression page", noCompression, {1, 1, 1, 1, 1, 1, 1, 0, 512, 32768}},
        {"compression that cannot be switched", fixedCompression, {1, 1, 1, 1, 1, 1, 1, 0, 512, 32768}},
        {"setmark reporting that stays off", noSetmarkReporting, {1, 1, 1, 0, 1, 1, 1, 1, 512, 32768}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reopen(c.profile);
        asked.clear();
        EXPECT_EQ(tape::TestStreamerDrive(), 1);
        EXPECT_EQ(outcome(), c.expected);
        const core::StreamerSettings& s = core::LiveStreamerSettings;
        // For these three features the word for use has to follow the word for support, in the
        // rows with 0 as well.
        EXPECT_EQ(s.UseSpaceLocate, s.SpaceLocateSupported);
        EXPECT_EQ(s.UseDirectLocate, s.DirectLocateSupported);
        EXPECT_EQ(s.OverwriteEnabled, s.UpdateInPlaceSupported);
        // 0xB800 is 0x8000 + 0x2000 + 0x1000 + 0x0800. Comparing with the mask itself demands all
        // four bits; a mere non-zero test would pass with one.
        EXPECT_EQ(s.Options & 0xB800, 0xB800) << "early warning, space by marks, wait for rewind, sequence numbers";
        // Neither 0x4000 nor 0x0400 may be set; bits outside the two masks are not checked.
        EXPECT_EQ(s.Options & 0x4400, 0);
        EXPECT_EQ(asked.size(), 1u) << "only the warning, no error";
    }
}

TEST_F(DriveTestBase, LargeBlocksTakeOneBlockPerTransferAndCaliperItsTapeType)
{
    VirtualTapeProfile p;
    p.minBlock = p.maxBlock = 16384;
    p.vendor = "CaLiPeR";
    reopen(p);
    EXPECT_EQ(tape::TestStreamerDrive(), 1);
    EXPECT_EQ(core::LiveStreamerSettings.BlockLength, 16384u);
    // 64 * 16384 is 1 MiB, twice the bound. The transfer then falls to a single block, not to the
    // 32 that would just fit.
    EXPECT_EQ(core::LiveStreamerSettings.MaxTransfer, 16384u) << "64 blocks would exceed 512 KiB";
    // The type is expected although the vendor name is in mixed case.
    EXPECT_EQ(core::LiveStreamerSettings.TapeType, 0x10);
    EXPECT_EQ(core::LiveStreamerSettings.SpaceLocateSupported, 1) << "the same byte distance at 16 KiB a block";
}

TEST_F(DriveTestBase, CancelInAFeatureTestKeepsItUnverified)
{
    // The notes in order: rewinding, flags, rewinding, setmarks, fast location, direct seek, update in place.
    struct Case {
        int note;
        const char* feature;
    };
    // Notes 0 to 2 belong to the preparation, so feature i is tested under note i + 3.
    const Case cases[] = {{3, "setmarks"}, {4, "fast location"}, {5, "direct seek"}, {6, "update in place"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.feature);
        reopen({});
        core::StreamerSettings& s = core::LiveStreamerSettings;
        // Handles come from the length of this list, so a note's index is right only when the list
        // starts empty.
        notes.clear();
        cancelAtNote = c.note;
        // A cancel is not an error: the result is still 1.
        EXPECT_EQ(tape::TestStreamerDrive(), 1);
        // Switched off before the next case reopens the drive.
        cancelAtNote = -1;
        const std::vector<std::pair<exec::UWORD, exec::UWORD>> pairs = {
            {s.SetmarksSupported, s.UseSetmarks},
            {s.SpaceLocateSupported, s.UseSpaceLocate},
            {s.DirectLocateSupported, s.UseDirectLocate},
            {s.UpdateInPlaceSupported, s.OverwriteEnabled}};
        for (int i = 0; i < 4; ++i) {
            // For a cancel at note 5, features 0 and 1 must be verified, feature 2 must have both
            // words 0, and feature 3 is not checked.
            const bool tested = i < c.note - 3;
            if (i == c.note - 3) {
                EXPECT_EQ(pairs[static_cast<std::size_t>(i)].first, 0) << "the cancelled feature";
                EXPECT_EQ(pairs[static_cast<std::size_t>(i)].second, 0);
            } else if (tested) {
                EXPECT_EQ(pairs[static_cast<std::size_t>(i)].first, 1) << "verified before the cancel: " << i;
            }
        }
    }
}

TEST_F(DriveTestBase, AutoConfigurationOffersOnlyTheUnitsItMayProbe)
{
    // The fixture left its unit open; closing it leaves the choice of unit to the configuration.
    tape::CloseScsiDevice();
    // A disk at unit 8 of the candidates is never offered: its type is 0.
    auto disk = std::make_shared<devices::virtual_tape::VirtualTapeDrive>([] {
        VirtualTapeProfile p;
        // In INQUIRY data type 0 is a disk and type 1 a tape.
        p.deviceType = 0;
        return p;
    }());
    devices::attach_scsi_unit(8, disk);
    // The disk stands first in the list, so an offer that names the tape drive shows that the disk
    // was passed over.
    tape::set_streamer_candidates([] {
        return std::vector<tape::StreamerCandidate>{{devices::SCSINAME, 8}, {devices::SCSINAME, tape_test::kTestUnit}};
    });
    const LONG result = tape::AutoConfigureStreamer();
    // The list and the extra unit are global. They are taken back before the first check, since a
    // failed ASSERT would leave the test early.
    tape::set_streamer_candidates({});
    devices::detach_scsi_unit(8);
    EXPECT_EQ(result, 1) << "the drive test ran on the unit chosen";
    // Guards the access to asked[1] below: the offer is the second request, after another one.
    ASSERT_GE(asked.size(), 2u) << (asked.empty() ? "" : asked.back());
    // The text spells out unit 7, so it has to change together with kTestUnit.
    EXPECT_NE(asked[1].find("Found a streamer tape device at\nscsi.device Unit 7"), std::string::npos) << asked[1];
    EXPECT_EQ(core::Settings.scsiUnit, tape_test::kTestUnit) << "the unit chosen stays configured";
}

}  // namespace

namespace {

TEST(TestSequence, GivesTheWordsOfTheSystemsMrand48)
{
    // The seeds include both ends of the 32-bit range. The last one becomes -1 when cast, and
    // srand48() uses just the low 32 bits of its argument.
    for (const std::uint32_t seed : {0u, 1u, 0x0B215011u, 0xFFFFFFFFu}) {
        ::srand48(static_cast<long>(static_cast<std::int32_t>(seed)));
        tape::TestSequence ours(seed);
        // mrand48() returns signed values, so its result is cast to 32 unsigned bits before the
        // comparison.
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(ours.next(), static_cast<std::uint32_t>(::mrand48())) << "seed " << seed << " word " << i;
    }
}

TEST_F(DriveTestBase, RewindsRunInATaskOfTheirOwnAndACancelThereVerifiesNothing)
{
    std::vector<int> rewindNotes;  // the notes the long commands ran beside
    exec::Task* const self = exec::FindTask(nullptr);
    bool allOwnTask = true;
    // Takes the place of the direct call for long commands: it has to run the command itself, and
    // its result says whether the user cancelled meanwhile.
    tape::tape_ui().run_long = [&](const std::function<void()>& command, tape::TapeNote* note) {
        // Undoes the numbering of open_note: handle 1 is index 0.
        const int index = static_cast<int>(reinterpret_cast<std::size_t>(note)) - 1;
        rewindNotes.push_back(index);
        tape::run_in_scsi_task([&] {
            // Joined with &&, so a single command that ran in the caller's task keeps the flag
            // false to the end.
            allOwnTask = allOwnTask && exec::FindTask(nullptr) != self;
            command();
        },
                               [](ULONG ended) { exec::Wait(ended); });
        return false;
    };
    // Without a cancel: the same features as with the rewinds in the caller.
    reopen({});
    notes.clear();
    EXPECT_EQ(tape::TestStreamerDrive(), 1);
    const Outcome inTask = outcome();
    ASSERT_GE(rewindNotes.size(), 2u);
    EXPECT_EQ(rewindNotes[0], 0) << "the first Rewinding note";
    EXPECT_EQ(rewindNotes[1], 2) << "the second Rewinding note";
    EXPECT_TRUE(allOwnTask);
    // Without the callback the next run is the reference that the run with tasks is compared with.
    tape::tape_ui().run_long = {};
    reopen({});
    EXPECT_EQ(tape::TestStreamerDrive(), 1);
    EXPECT_EQ(inTask, outcome());
    // Two runs that both verified nothing would also be equal; this rules that out.
    EXPECT_EQ(inTask.space, 1) << "the features were verified at all";

    // A cancel at either Rewinding note: the test ends there, no feature is tested.
    struct Case {
        int at;                // the Rewinding note cancelled
        std::size_t notes;     // notes opened in all: none after the one that noticed the cancel
    };
    // After a cancel at note 0 the next note still opens, which makes 2 in all; a cancel at note 2
    // ends the test with that note, the third.
    for (const Case& c : {Case{0, 2}, Case{2, 3}}) {
        const int at = c.at;
        SCOPED_TRACE(at);
        tape::tape_ui().run_long = [&](const std::function<void()>& command, tape::TapeNote* note) {
            const int index = static_cast<int>(reinterpret_cast<std::size_t>(note)) - 1;
            // The second argument waits for the task's end signal, so the rewind is over before
            // the cancel is reported.
            tape::run_in_scsi_task(command, [](ULONG ended) { exec::Wait(ended); });
            return index == at;
        };
        reopen({});
        notes.clear();
        const core::StreamerSettings& s = core::LiveStreamerSettings;
        const auto features = [&] {
            return std::vector<int>{s.SetmarksSupported, s.UseSetmarks,      s.SpaceLocateSupported,
                                    s.UseSpaceLocate,    s.DirectLocateSupported, s.UseDirectLocate,
                                    s.UpdateInPlaceSupported, s.OverwriteEnabled};
        };
        // Taken after reopen() and before the run, so the comparison shows just what the drive
        // test changed.
        const std::vector<int> before = features();
        // Empties the log, so the writes counted below are those of the drive test alone.
        drive->take_command_log();
        EXPECT_EQ(tape::TestStreamerDrive(), 1);
        EXPECT_EQ(features(), before) << "no feature test ran";
        const std::vector<std::uint8_t> ops = opcodes();
        EXPECT_EQ(std::count(ops.begin(), ops.end(), std::uint8_t{0x0A}), 0) << "nothing was written";
        EXPECT_EQ(notes.size(), c.notes);
    }
}

}  // namespace

TEST_F(DriveTestBase, CheckingTheMediumTypeReadsOneBlockAndChangesNoSetting)
{
    struct Case {
        const char* what;
        bool tapeIn;
        int cancelAt;  // the note whose poll cancels, -1 none
        bool reads;    // rewound and one block read
    };
    const Case cases[] = {
        {"a tape in the drive", true, -1, true},
        {"no tape in the drive", false, -1, false},
        {"cancel at the note", true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VirtualTapeProfile p;
        p.mediumType = 0x26;
        reopen(p);
        core::StreamerSettings& s = core::LiveStreamerSettings;
        // Values unlike the ones a fresh drive starts with, so a check that put back defaults
        // instead of the old settings would show.
        s.FixedBlockLength = 1;
        s.BlockSize = 1024;
        s.BlockLength = 1024;
        s.MaxTransfer = 65536;
        s.Options = core::kStreamerOptionLocateByMarks | core::kStreamerOptionSyncCounter;
        // Something to read: two blocks, the tape left behind them.
        LONG sense = 0;
        // Brings the drive to the block length just set before the two blocks of 1024 bytes are
        // written.
        ASSERT_EQ(tape::SCSI_ModeSelect(&sense), 1);
        const std::vector<exec::UBYTE> data(2048, 0x5A);
        ULONG records = 0, bytes = 0;
        ASSERT_EQ(tape::SCSI_Write(data.data(), 2, &sense, &records, &bytes), 1);
        if (!c.tapeIn)
            drive->eject();
        const core::StreamerSettings before = s;
        // Cleared, so the 0x26 expected below can only come from this check.
        tape::ScsiMediumType = 0;
        notes.clear();
        // Called for its side effect: it takes the opcodes logged so far, leaving those of the
        // check to be counted.
        opcodes();
        cancelAtNote = c.cancelAt;
        EXPECT_EQ(tape::CheckMediumType(), 1);
        cancelAtNote = -1;
        EXPECT_TRUE(s == before) << "the settings are the ones before";
        const std::vector<std::uint8_t> ops = opcodes();
        const auto sent = [&](std::uint8_t op) { return std::count(ops.begin(), ops.end(), op); };
        EXPECT_EQ(sent(0x01), c.reads ? 1 : 0) << "REWIND";
        EXPECT_EQ(sent(0x08), c.reads ? 1 : 0) << "READ";
        EXPECT_EQ(notes.size(), c.tapeIn ? 1u : 0u);
        // This includes the cancelled case: the medium type is known there although no block was
        // read.
        if (c.tapeIn) {
            EXPECT_EQ(notes[0], "Checking medium type");
            EXPECT_EQ(tape::ScsiMediumType, 0x26u);
        }
        if (c.reads) {
            // Behind the first block: the medium was read once.
            ULONG block = 0;
            ASSERT_EQ(tape::SCSI_ReadPosition(&block, &sense), 1);
            // The writes left the tape at block 2, so position 1 needs both the rewind and the
            // read of a single block.
            EXPECT_EQ(block, 1u);
        }
    }
}
