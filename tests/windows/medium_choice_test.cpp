// The medium area, totals and start checks headless: the estimates by
// table, the summary's texts, the medium check by medium, drives, path and
// directory (a temp volume, a symlinked directory, an assign whose true path
// leaves no room for the file), the file requester's split and choice, the
// path gadget's limit, the device line, the floppy drives present, the
// restore side's destination string and the refused directory reading that
// keeps its list.
#include "windows/medium_choice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/bigsize.h"
#include "core/streamer_settings.h"
#include "engine/run_state.h"
#include "gui/menus.h"
#include "platform/exec/memory.h"
#include "selection/job_header.h"
#include "selection/volume_list.h"
#include "tests/windows/device_selection_fixture.h"
#include "windows/device_selection.h"
#include "windows/volume_list_view.h"

namespace {

namespace fs = std::filesystem;
using device_selection_fixture::DeviceSelectionTest;
using exec::LONG;
using exec::ULONG;

// A list of image entries (they count without a lock) over roots whose
// selected bytes and marks the test sets.
struct Sums {
    // Starts with an empty list; the entries that add() makes go onto it and leave again when the
    // destructor frees it.
    Sums() : list(core::CreateIndexedList(nullptr, 10, 5)) {}
    ~Sums()
    {
        // The roots are members of this struct, not allocations, so each entry lets go of its root
        // before the list is freed; otherwise the freeing could reach memory that the list does
        // not own. The loop ends at the list's tail node, whose ln_Succ is null.
        for (exec::Node* node = list->list.lh_Head; node && node->ln_Succ; node = node->ln_Succ)
            selection::volume_entry_of(reinterpret_cast<core::NamedNode*>(node))->root = nullptr;
        selection::FreeVolumeListIfAny(list);
    }
    // Hangs one entry with a ready-made root on the list. The entry keeps a pointer into roots, so
    // a Sums must stay where it was built, and the array has room for four calls.
    void add(std::uint64_t bytes, bool marked, LONG type = selection::kVolumeImage)
    {
        selection::DirNode& root = roots[count++];
        core::BigSizeSetUInt64(&root.selectedTreeBytes, bytes);
        // Two files and three directories are the same for every root, so a counted entry shows up
        // in the totals as exactly 2 and 3, whatever its bytes are.
        root.selectedTreeFiles = 2;
        root.markedDirs = 3;
        root.flags = marked ? selection::kDirMarked : 0;
        selection::VolumeEntry* entry = selection::alloc_volume_entry("V");
        entry->type = type;
        entry->root = &root;
        core::AddIndexedNode(list, &entry->head);
    }
    core::IndexedList* list;
    selection::DirNode roots[4];
    int count = 0;
};

class MediumChoice : public DeviceSelectionTest {
public:
    std::string setting() { return core::Settings.backupPath.data(); }
    // Writes the setting directly, past the path gadget. A path longer than the array is cut and
    // still ends in a null byte.
    void set_path(const std::string& path)
    {
        std::snprintf(core::Settings.backupPath.data(), core::Settings.backupPath.size(), "%s", path.c_str());
    }
};

}  // namespace

// Checks the rounding on both sides of its limits. Disks round up over 901120 bytes each, so
// 901121 bytes take 2; seconds round down at 10560 bytes each for a backup, so 901120 bytes give
// 85. The restore rows fit half the time, 21120 bytes to a second, and take their media from
// backupMedia instead of from the bytes.
TEST(SelectionEstimate, DisksAndTimeByTable)
{
    struct Case {
        const char* what;
        LONG mode;
        // Needs 64 bits: the five gigabyte row is 5368709120 bytes, which makes 5957.8 disks,
        // counted as 5958, and 508400 whole seconds.
        std::uint64_t bytes;
        bool marked;
        ULONG backupMedia;
        ULONG volumes, media, seconds;
    };
    const Case cases[] = {
        {"nothing", 1, 0, true, 0, 1, 0, 0},
        {"one byte", 1, 1, true, 0, 1, 1, 0},
        {"one disk exactly", 1, 901120, true, 0, 1, 1, 85},
        {"a byte more", 1, 901121, true, 0, 1, 2, 85},
        {"a second of a backup", 1, 10560, true, 0, 1, 1, 1},
        {"a byte short of it", 1, 10559, true, 0, 1, 1, 0},
        {"five gigabytes", 1, 5ull << 30, true, 0, 1, 5958, 508400},
        {"a second of a restore", 2, 21120, true, 7, 1, 7, 1},
        {"restore: the backup's count, whatever is selected", 3, 10560, true, 7, 1, 7, 0},
        {"an unmarked root does not count", 1, 5000, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new list for each row, so that no bytes of an earlier row add to this one.
        Sums sums;
        sums.add(c.bytes, c.marked);
        const windows::SelectionEstimate e = windows::estimate_selection(sums.list, c.mode, c.backupMedia);
        EXPECT_EQ(e.volumes, c.volumes);
        EXPECT_EQ(e.media, c.media);
        EXPECT_EQ(e.seconds, c.seconds);
        // The root carries its 2 files and 3 directories even when it is unmarked, so the zeros
        // here show that the mark decides, not the numbers in the root.
        EXPECT_EQ(e.files, c.marked ? 2u : 0u);
        EXPECT_EQ(e.directories, c.marked ? 3u : 0u);
    }
    // Two entries add up; one without a lock (not an image) is left out.
    Sums sums;
    sums.add(600000, true);
    sums.add(400000, true);
    sums.add(999999, true, selection::kVolumeVolume);
    const windows::SelectionEstimate e = windows::estimate_selection(sums.list, 1, 0);
    EXPECT_EQ(e.volumes, 2u);
    EXPECT_EQ(e.media, 2u);
    // 600000 and 400000 bytes make 976 whole kilobytes. Had the third entry counted, it would be
    // 1953, with three volumes and three disks.
    EXPECT_EQ(e.totalBytes.kilobytes, 1000000u / 1024);
    EXPECT_EQ(windows::estimate_selection(nullptr, 1, 0).volumes, 0u);
}

// The hours are not wrapped at a day nor held to two digits: 3725 seconds is 1 hour, 2 minutes and
// 5 seconds, 359999 is the last time with two digits, and one second more widens the field to 100.
TEST(SelectionEstimate, SummaryTexts)
{
    struct Case {
        ULONG seconds;
        const char* time;
    };
    for (const Case c : {Case{0, "00:00:00"}, Case{3725, "01:02:05"}, Case{359999, "99:59:59"}, Case{360000, "100:00:00"}}) {
        windows::SelectionEstimate e;
        e.seconds = c.seconds;
        e.media = 12;
        e.files = 1234;
        EXPECT_EQ(windows::summary_texts(e).time, c.time);
        EXPECT_EQ(windows::summary_texts(e).media, "12");
        EXPECT_EQ(windows::summary_texts(e).files, "1234");
        // The byte total is left at its default here, which prints as a plain 0.
        EXPECT_EQ(windows::summary_texts(e).bytes, "0");
    }
}

// The path is split at its last separator. A colon stays with the drawer, since "Work:" is not the
// same place as "Work", while a slash is dropped; without either the whole text is the file, and a
// path that ends in a slash has no file.
TEST(TargetPath, DrawerAndFileForTheRequester)
{
    struct Case {
        const char* path;
        const char* drawer;
        const char* file;
    };
    for (const Case c : {Case{"Work:Backups/set1", "Work:Backups", "set1"}, Case{"Work:set1", "Work:", "set1"},
                         Case{"", "", ""}, Case{"set1", "", "set1"}, Case{"Work:a/b/", "Work:a/b", ""}}) {
        SCOPED_TRACE(c.path);
        std::string drawer, file;
        windows::split_target_path(c.path, &drawer, &file);
        EXPECT_EQ(drawer, c.drawer);
        EXPECT_EQ(file, c.file);
    }
}

// Each row sets medium, drives and path, runs the check and looks at three things: the result, the
// note shown, and the setting afterwards. An accepted file path comes back with its directory
// resolved, so "Work:link/set" becomes "Work:dir/set"; a refused one stays as it was typed.
TEST_F(MediumChoice, TheMediumCheckByMediumDrivesAndPath)
{
    // A deep directory behind a short assign: its true path leaves no room
    // for the file's name in the setting.
    const std::string longName(190, 'd');
    fs::create_directories(top / "Work" / longName / longName);
    fs::create_directories(top / "Work" / "dir");
    fs::create_symlink(top / "Work" / "dir", top / "Work" / "link");
    {
        std::ofstream mount(top / "mountlist", std::ios::app);
        // Deep: resolves to "Work:" and two names of 190 characters with a slash between, 386 in
        // all. That still fits the setting, but a slash and the 19 characters of the file name
        // make 406, past the 399 it can hold.
        mount << "assign Deep: Work:" << longName << "/" << longName << "\n";
    }
    // The appended assign is read by this reload, so it has to come before the window is entered
    // and the paths are checked.
    dos::reload_dos_list();
    enter(1);
    struct Case {
        const char* what;
        exec::UBYTE medium;
        bool drives;
        std::string path;
        const char* note;      // null: accepted
        std::string resolved;  // the setting afterwards
    };
    const Case cases[] = {
        {"disks, no drive", 0, false, "", "You have to select at least one drive", ""},
        {"disks with drives", 0, true, "", nullptr, ""},
        {"file without a name", 1, true, "", "You have to enter a filename", ""},
        {"file in a directory that is not there", 1, true, "Work:nodir/set",
         "Path: Work:nodir\nDOS Error message: object not found", "Work:nodir/set"},
        {"file in a directory", 1, true, "Work:dir/set", nullptr, "Work:dir/set"},
        {"file behind a symlinked directory", 1, true, "Work:link/set", nullptr, "Work:dir/set"},
        {"file behind an assign", 1, true, "Deep:backup-of-the-month", "Path: Deep:\nDOS Error message: argument line invalid or too long",
         "Deep:backup-of-the-month"},
        {"device: a tape streamer, for a backup", 2, true, "", nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        core::Settings.medium = c.medium;
        // One drive is enough for the check, so the rows with drives turn on just the first of the
        // four.
        core::Settings.floppyDrives = c.drives ? std::array<exec::UWORD, 4>{1, 0, 0, 0} : std::array<exec::UWORD, 4>{};
        set_path(c.path);
        // Reading the notes also empties them, so this drops whatever came before and the count
        // below belongs to this check alone.
        said();
        EXPECT_EQ(windows::CheckMediumChoice(1), c.note ? 0 : 1);
        const std::vector<std::string> notes = said();
        if (c.note) {
            ASSERT_EQ(notes.size(), 1u);
            EXPECT_NE(notes[0].find(c.note), std::string::npos) << notes[0];
        } else {
            EXPECT_TRUE(notes.empty());
        }
        EXPECT_EQ(setting(), c.resolved);
    }
    core::Settings.medium = 2;
    core::Settings.blockDeviceMedium = 1;
    EXPECT_EQ(windows::CheckMediumChoice(1), 0);
    EXPECT_NE(said().at(0).find("removable medium"), std::string::npos);
    // A tape is read for a restore, a compare or a directory as it is written
    // for a backup; a removable medium stays refused in every mode.
    for (const exec::LONG mode : {2, 3}) {
        SCOPED_TRACE(mode);
        // Set again on each turn, because the end of the turn before leaves it at 0 for the tape.
        core::Settings.blockDeviceMedium = 1;
        EXPECT_EQ(windows::CheckMediumChoice(mode), 0);
        const std::vector<std::string> refused = said();
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_NE(refused[0].find("removable medium"), std::string::npos);
        core::Settings.blockDeviceMedium = 0;
        EXPECT_EQ(windows::CheckMediumChoice(mode), 1);
        EXPECT_TRUE(said().empty());
    }
}

// Follows a choice from the path to the requester and back. The old path is split to fill the
// requester, the answer is joined into the gadget, and choosing a file also switches the medium
// from disks to file.
TEST_F(MediumChoice, TheFileRequesterStartsFromThePathAndFillsIt)
{
    core::Settings.medium = 0;
    set_path("Work:Backups/set1");
    enter(1);
    // Answers are queued before the key is pressed, as the requester takes its answer while the
    // key is handled; the last value is 1 for a choice and 0 for a cancel.
    choices.push_back({"Work:dir", "set2", 1});
    key('s');
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].initialDrawer, "Work:Backups");
    EXPECT_EQ(asked[0].initialFile, "set1");
    EXPECT_TRUE(asked[0].saveMode);
    EXPECT_STREQ(asked[0].title, "Select path and name for the backup file");
    EXPECT_EQ(text(31), "Work:dir/set2");
    EXPECT_EQ(core::Settings.medium, 1);
    EXPECT_EQ(setting(), "Work:Backups/set1") << "the setting is taken from the gadget later";

    // A choice longer than the setting holds is refused, not cut.
    choices.push_back({"Work:" + std::string(390, 'x'), "file-name", 1});
    click_gadget(32);
    const std::vector<std::string> notes = said();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find("too long"), std::string::npos);
    EXPECT_EQ(text(31), "Work:dir/set2");
    // Cancelled: as it was.
    choices.push_back({"", "", 0});
    click_gadget(32);
    EXPECT_EQ(text(31), "Work:dir/set2");
}

// The setting has room for 399 characters and the closing null byte, and the gadget stops at the
// same length. What is typed therefore reaches the setting whole, and Return is what stores it.
TEST_F(MediumChoice, ThePathGadgetHoldsWhatTheSettingHolds)
{
    enter(1);
    key('t');
    // Counted after the gadget is activated, so that a beep from anything earlier does not pass
    // for the refusal.
    const exec::ULONG beeps = intuition::beep_count();
    headless::type_text(std::string(400, 'p'));
    raw(keymap::RAWKEY_RETURN);
    EXPECT_EQ(text(31).size(), 399u);
    EXPECT_GT(intuition::beep_count(), beeps) << "the 400th character is refused aloud";
    EXPECT_EQ(setting(), text(31));
}

// A block device shows its own name even while a tape drive is identified. For a tape the three
// fields lose their trailing blanks and are joined by single ones, and the line ends at 26
// characters: the ARCHIVE row would be 29 long, so its revision 7350 is cut to 7.
TEST_F(MediumChoice, TheDeviceLineByTable)
{
    core::StreamerSettings saved = core::LiveStreamerSettings;
    struct Case {
        bool block;
        const char* blockName;
        bool identified;
        const char* vendor;
        const char* product;
        const char* revision;
        const char* line;
    };
    const Case cases[] = {
        {true, "DH5", true, "HP", "C1533A", "9503", "DH5"},
        {false, "", true, "HP      ", "C1533A          ", "9503", "HP C1533A 9503"},
        {false, "", true, "ARCHIVE ", "Python 04106-XXX", "7350", "ARCHIVE Python 04106-XXX 7"},
        {false, "", false, "HP", "C1533A", "9503", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        core::Settings.blockDeviceMedium = c.block ? 1 : 0;
        std::snprintf(core::Settings.blockDevice.data(), core::Settings.blockDevice.size(), "%s", c.blockName);
        core::LiveStreamerSettings.DriveIdentified = c.identified ? 1 : 0;
        std::snprintf(core::LiveStreamerSettings.Vendor.data(), core::LiveStreamerSettings.Vendor.size(), "%s", c.vendor);
        std::snprintf(core::LiveStreamerSettings.Product.data(), core::LiveStreamerSettings.Product.size(), "%s",
                      c.product);
        std::snprintf(core::LiveStreamerSettings.Revision.data(), core::LiveStreamerSettings.Revision.size(), "%s",
                      c.revision);
        EXPECT_EQ(windows::device_info_text(), c.line);
    }
    // These settings are global, so the copy taken at the start goes back for the tests that run
    // later in the same process.
    core::LiveStreamerSettings = saved;
}

// Looks at the array first and then at its effect on the window: gadgets 26 to 29 stand for the
// four drives in order, and an absent drive is both ghosted and unchecked.
TEST_F(MediumChoice, FloppyDrivesArePresentWhenTheirDeviceNamesAnExecDevice)
{
    windows::FindFloppyDrives();
    EXPECT_EQ(windows::FloppyDrivePresent, (std::array<exec::UWORD, 4>{1, 0, 0, 0}));
    enter(1);
    EXPECT_FALSE(disabled(26));
    EXPECT_TRUE(checked(26));
    for (exec::UWORD id : {27, 28, 29}) {
        EXPECT_TRUE(disabled(id)) << id;
        EXPECT_FALSE(checked(id)) << id;
    }
}

TEST_F(MediumChoice, TheRestoreListsDestinationStringNeedsAnEntry)
{
    selection::BackupJob job;
    job.header.mediaUsed = 3;
    // The job lives on the stack and the global only points to it. It must be set before the
    // window is entered, since the totals take their media count from its header, and cleared
    // before the test returns.
    engine::CurrentBackupJob = &job;
    selection::VolumeEntry* first = add_restore_entry("Work");
    add_restore_entry("Data");
    enter(2);
    EXPECT_EQ(windows::SelectionTotals.media, 3u) << "the backup's own count";
    // The first entry has no destination: the string is on and empty.
    EXPECT_FALSE(disabled(16));
    EXPECT_FALSE(disabled(56));
    EXPECT_EQ(text(16), "");
    key('n');
    headless::type_text("Data:");
    raw(keymap::RAWKEY_RETURN);
    // A null destination means that none was given; the typed text is stored in the entry on
    // Return, and the gadget and the middle column of the entry's row then both show it.
    ASSERT_NE(first->destinationPath, nullptr);
    EXPECT_STREQ(first->destinationPath, "Data:");
    EXPECT_EQ(text(16), "Data:");
    EXPECT_EQ(windows::volume_row_texts(*first, 2).middle, "Data:");
    // Moving to the second entry shows its (missing) destination.
    raw(0x4D);
    // The destination belongs to the entry, not to the window, so the one typed for the first does
    // not carry over.
    EXPECT_EQ(text(16), "");
    engine::CurrentBackupJob = nullptr;
}

// The medium check runs before the list is touched. With the empty path it refuses and both
// entries survive; with a path it passes and the old list is emptied before the reading starts.
TEST_F(MediumChoice, ARefusedDirectoryReadingKeepsTheList)
{
    add_restore_entry("Work", "Work:");
    add_restore_entry("Data");
    core::Settings.medium = 1;
    set_path("");
    enter(2);
    key('r');
    EXPECT_NE(said().at(0).find("enter a filename"), std::string::npos);
    EXPECT_EQ(core::CountIndexedList(selection::RestoreVolumeList), 2);
    // Accepted, the list goes for the one the reading fills; the reading
    // itself is not there yet, and the list commands come back.
    set_path("Work:dir/set");
    // set_path changes the setting behind the window's back, so the gadgets are refreshed to show
    // the new path before the key is pressed.
    windows::RefreshMediumGadgets();
    key('r');
    EXPECT_NE(said().at(0).find("Reading a backup's directory"), std::string::npos);
    EXPECT_EQ(core::CountIndexedList(selection::RestoreVolumeList), 0);
    EXPECT_EQ(windows::volume_list_position().count, 0);
    EXPECT_TRUE(gui::menu_entry_enabled(gui::MenuStrip, gui::MenuCommand::ClearFileLists));
    // With no entry left there is nothing to give a destination to, so the string is ghosted.
    EXPECT_TRUE(disabled(16));
}
