// The volume-list actions over temp directories mounted as volumes, with
// scripted requesters, file requesters and a fake partition table.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/message_catalog.h"
#include "platform/dos/dos_list.h"
#include "platform/dos/locks.h"
#include "platform/exec/memory.h"
#include "selection/path_entries.h"
#include "selection/selection_engine.h"
#include "selection/selection_ui.h"
#include "selection/volume_list.h"
#include "tests/support/selection_tree.h"

using namespace selection;
using test_support::find_dir;
using test_support::selection_summary;
using test_support::SelectionTree;

namespace {

namespace fs = std::filesystem;

// The text is taken from exec's AllocVec and handed to an entry as its destinationPath. From then
// on it belongs to the entry: the tests keep no pointer to it and free nothing themselves.
char* copy_text(const char* text)
{
    auto* copy = static_cast<char*>(exec::AllocVec(static_cast<ULONG>(std::strlen(text) + 1), exec::MEMF_CLEAR));
    std::strcpy(copy, text);
    return copy;
}

// Gives each test its own volume list, a Work: volume made from a temp directory, and window hooks
// that answer from scripts. Scripts are used from the front, so a test fills them in the order in
// which the tested action will ask.
struct PathEntries : ::testing::Test {
    fs::path top;
    core::IndexedList* list = nullptr;
    core::IndexedList* savedCurrent = nullptr;
    // Entries point into these trees. unique_ptr keeps a SelectionTree in place when the vector
    // grows, and the trees outlive the list, which TearDown frees before the members are
    // destroyed.
    std::vector<std::unique_ptr<SelectionTree>> trees;

    // What the scripted windows saw and answer.
    std::vector<std::pair<ULONG, std::string>> requesters;  // kind, text
    std::vector<LONG> answers;                               // next requester answers; then 0
    std::vector<std::string> drawers;                        // next file requester choices; "" cancels
    std::vector<std::string> calls;                          // hooks called, in order

    void SetUp() override
    {
        top = fs::temp_directory_path() / ("brisolk-paths-" + std::to_string(::getpid()));
        fs::remove_all(top);
        fs::create_directories(top / "work/dir/sub");
        std::ofstream(top / "work/dir/a.txt") << "alpha";
        // Maps Work: to a host directory, so "Work:dir/a.txt" means top/work/dir/a.txt. The
        // temporary stream closes at the end of the statement, which writes the text out before
        // reload_dos_list needs it.
        std::ofstream(top / "mountlist") << "volume Work root=" << (top / "work").string() << "\n";
        ::setenv("BRISOLK_MOUNTLIST", (top / "mountlist").c_str(), 1);
        // Has to follow both the file and the environment variable, or the locks taken later would
        // not know Work:.
        dos::reload_dos_list();

        list = core::CreateIndexedList(nullptr, kVolumeListCapacity, kVolumeListGrowStep);
        savedCurrent = CurrentVolumeList;
        CurrentVolumeList = list;
        DeviceSelection = DeviceSelectionState{};

        SelectionUi ui;
        // Records kind and text, then uses up the next scripted answer. With none left it answers
        // 0, written LONG{0} because a lambda without a stated return type must return one type
        // throughout.
        ui.ShowRequester = [this](ULONG kind, APTR, const char*, const char* text, const char*) {
            requesters.emplace_back(kind, text);
            if (answers.empty())
                return LONG{0};
            const LONG answer = answers.front();
            answers.erase(answers.begin());
            return answer;
        };
        // Title and starting drawer are joined into one entry of calls. A choice goes back through
        // drawer with result 1; a cancel returns 0 and leaves drawer untouched.
        ui.FileRequest = [this](const FileRequestArgs& args, std::string& drawer, std::string&) {
            calls.push_back(std::string("FileRequest:") + args.title + ":" + args.initialDrawer);
            if (drawers.empty() || drawers.front().empty()) {
                if (!drawers.empty())
                    drawers.erase(drawers.begin());
                return LONG{0};
            }
            drawer = drawers.front();
            drawers.erase(drawers.begin());
            return LONG{1};
        };
        ui.OpenSelectWindowForVolume = [this](VolumeEntry* entry) {
            calls.push_back(std::string("OpenSelectWindow:") + volume_entry_name(*entry));
            return BOOL{1};
        };
        ui.EnableDeviceSelection = [this] { calls.push_back("Enable"); };
        ui.DisableDeviceSelection = [this] { calls.push_back("Disable"); };
        ui.SetVolumeListSelection = [this](LONG index) { calls.push_back("Select:" + std::to_string(index)); };
        set_selection_ui(std::move(ui));
        // DH1 gives 512 and 1000, the figures that add stores in an image entry, so an image fits
        // it. DH2 has 2000 blocks and does not; other names return false.
        set_partition_reader([](const char* device, PartitionGeometry* geometry) {
            if (std::string(device) != "DH1" && std::string(device) != "DH2")
                return false;
            *geometry = {512, std::string(device) == "DH1" ? 1000u : 2000u};
            return true;
        });
    }

    void TearDown() override
    {
        // The hooks hold a pointer to this fixture, so they are replaced before anything else is
        // taken down.
        set_selection_ui({});
        set_partition_reader({});
        // Put back before the list is freed, so that the global does not point at freed memory.
        CurrentVolumeList = savedCurrent;
        FreeVolumeListIfAny(list);
        DeviceSelection = DeviceSelectionState{};
        fs::remove_all(top);
    }

    DirNode* tree(const char* text)
    {
        trees.push_back(std::make_unique<SelectionTree>());
        test_support::build_selection_tree(*trees.back(), text);
        return trees.back()->root;
    }

    // Links a new entry into the list, which frees it later. An image gets 1000 blocks of 512
    // bytes, matching DH1. root may be null, for an entry that has no scanned tree.
    VolumeEntry* add(const char* name, LONG type, UWORD origin, DirNode* root)
    {
        VolumeEntry* entry = alloc_volume_entry(name);
        entry->type = type;
        entry->origin = origin;
        entry->root = root;
        if (type == kVolumeImage) {
            entry->bytesPerBlock = 512;
            entry->numBlocks = 1000;
        }
        core::AddIndexedNode(list, &entry->head);
        return entry;
    }

    static bool marked(const VolumeEntry* entry) { return entry->root && (entry->root->flags & kDirMarked); }
};

}  // namespace

// Runs one fresh entry per row. A quiet failure gives an error code and no requester; the same
// failure with interactive set shows a requester. Either way the old destination stays and the
// entry gains neither mark nor lock.
TEST_F(PathEntries, SetVolumeDestination)
{
    struct Case {
        const char* name;
        LONG type;
        const char* path;
        BOOL interactive;
        BOOL result;
        LONG error;
        ULONG kind;               // requester shown, 0 none
        const char* destination;  // afterwards; null: the old one stays
    };
    const Case cases[] = {
        {"a directory", kVolumeVolume, "Work:dir", 0, 1, 0, 0, "Work:dir"},
        {"a volume's root", kVolumeVolume, "Work:", 0, 1, 0, 0, "Work:"},
        {"missing, quietly", kVolumeVolume, "Work:nope", 0, 0, kDestinationNotFound, 0, nullptr},
        {"missing, asked", kVolumeVolume, "Work:nope", 1, 0, 0, 0x602001, nullptr},
        {"a file is no destination", kVolumeVolume, "Work:dir/a.txt", 0, 0, kDestinationNotFound, 0, nullptr},
        {"image onto its own size", kVolumeImage, "DH1", 0, 1, 0, 0, "DH1"},
        {"image onto another size, quietly", kVolumeImage, "DH2", 0, 0, kDestinationWrongSize, 0, nullptr},
        {"image onto another size, asked", kVolumeImage, "DH2", 1, 0, 0, 0x602005, nullptr},
        {"image onto no partition", kVolumeImage, "DH9", 0, 0, kDestinationNotFound, 0, nullptr},
        {"image onto no partition, asked", kVolumeImage, "DH9", 1, 0, 0, 0x602006, nullptr},
        {"video project without its library", kVolumeVideoProject, "Work:dir", 1, 0, 0, 0x800000, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        requesters.clear();
        VolumeEntry* entry = add("Work", c.type, kOriginCatalog, tree("Work:/\n  a size=1\n"));
        entry->destinationPath = copy_text("old");
        // Starts nonzero so that a successful quiet call is seen to write 0.
        LONG error = -1;
        EXPECT_EQ(SetVolumeDestination(entry, c.path, c.interactive, &error), c.result);
        if (!c.interactive) {
            EXPECT_EQ(error, c.error);
        }
        ASSERT_EQ(requesters.size(), c.kind ? 1u : 0u);
        if (c.kind) {
            EXPECT_EQ(requesters[0].first, c.kind);
        }
        EXPECT_STREQ(entry->destinationPath, c.destination ? c.destination : "old");
        EXPECT_EQ(marked(entry), c.result == 1);
        // Success marks the root for both kinds, but the lock belongs to directories: "Work:dir"
        // ends with mark and lock, image "DH1" with the mark alone.
        EXPECT_EQ(entry->scanLock != 0, c.result == 1 && c.type != kVolumeImage);
    }
    // Each round clears requesters first, so what is left comes from the last row, the video
    // project. Comparing 40 characters keeps the check independent of the rest of the text.
    EXPECT_EQ(requesters.size(), 1u);
    EXPECT_EQ(requesters[0].second.substr(0, 40), std::string(core::GetString(976)).substr(0, 40));
}

TEST_F(PathEntries, WrongSizeMessageShowsTheSavedFigures)
{
    VolumeEntry* entry = add("DH1", kVolumeImage, kOriginCatalog, tree("DH1:/\n"));
    // DH2 has 2000 blocks, yet the text must show 1000, the count stored in the entry. This
    // interactive call also passes a null error pointer.
    SetVolumeDestination(entry, "DH2", 1, nullptr);
    ASSERT_EQ(requesters.size(), 1u);
    const std::string& text = requesters[0].second;
    EXPECT_NE(text.find("'DH2'"), std::string::npos) << text;
    EXPECT_NE(text.find("Block size: 512\nBlocks: 1000"), std::string::npos) << text;
}

TEST_F(PathEntries, AskVolumeDestination)
{
    VolumeEntry* entry = add("Work", kVolumeVolume, kOriginCatalog, tree("Work:/\n"));
    LONG error = 0;
    drawers = {""};
    // Cancelling counts as a failure with its own code, even in an interactive call, and the
    // destination stays null.
    EXPECT_EQ(AskVolumeDestination(entry, 1, &error), 0);
    EXPECT_EQ(error, kDestinationCancelled);
    EXPECT_EQ(entry->destinationPath, nullptr);
    drawers = {"Work:dir/sub"};
    EXPECT_EQ(AskVolumeDestination(entry, 1, &error), 1);
    EXPECT_STREQ(entry->destinationPath, "Work:dir/sub");
    drawers = {""};
    AskVolumeDestination(entry, 1, &error);
    EXPECT_EQ(calls.back(), std::string("FileRequest:") + core::GetString(256) + ":Work:dir/sub")
        << "the requester starts at the current destination";

    VolumeEntry* project = add("Film", kVolumeVideoProject, kOriginCatalog, tree("Film:/\n"));
    calls.clear();
    // The failure comes before a file requester is opened, which is why calls stays empty.
    EXPECT_EQ(AskVolumeDestination(project, 1, &error), 0) << "no library is a failure";
    EXPECT_TRUE(calls.empty());
}

TEST_F(PathEntries, DeselectAllInBackupMode)
{
    DirNode* root = tree("Work:/\n  a size=1\n  d/\n    b size=2\n");
    VolumeEntry* scanned = add("Work", kVolumeVolume, kOriginLive, root);
    scanned->scanLock = dos::Lock("Work:", dos::ACCESS_READ);
    ApplySelection(root, nullptr, kSelectIconDrop, nullptr, nullptr);
    add("DH1", kVolumeImage, kOriginLive, tree("DH1:/\n"))->root->flags |= kDirMarked;
    VolumeEntry* failed = add("Other", kVolumePath, kOriginLive, nullptr);
    failed->scanLock = dos::Lock("Work:dir", dos::ACCESS_READ);

    DeselectAllEntries();
    EXPECT_EQ(selection_summary(root), "");
    // Three entries went in. With the image gone the failed entry moves up to index 1, which the
    // next check reads.
    ASSERT_EQ(core::CountIndexedList(list), 2) << "the image entry is removed";
    EXPECT_EQ(volume_entry_of(core::GetIndexedNode(list, 1)), failed) << "an entry whose scan failed stays";
    EXPECT_EQ(failed->scanLock, 0) << "and only gives up its lock";
    EXPECT_EQ(calls.back(), "Select:0");
}

TEST_F(PathEntries, DeselectAllInRestoreModeNeverSelects)
{
    DeviceSelection.operationMode = kModeRestore;
    VolumeEntry* on = add("DH1", kVolumeImage, kOriginCatalog, tree("DH1:/\n"));
    on->root->flags |= kDirMarked;
    on->destinationPath = copy_text("DH1");
    VolumeEntry* off = add("DH2", kVolumeImage, kOriginCatalog, tree("DH2:/\n"));
    // Backup mode removes an image entry on this action; in restore mode it must stay in the list
    // and merely lose its mark.
    DeselectAllEntries();
    EXPECT_FALSE(marked(on));
    EXPECT_FALSE(marked(off)) << "an unmarked entry stays unmarked";
    EXPECT_EQ(core::CountIndexedList(list), 2);
}

TEST_F(PathEntries, DeselectAllWaitsForARunningBackup)
{
    DirNode* root = tree("Work:/\n  a size=1\n");
    VolumeEntry* entry = add("Work", kVolumeVolume, kOriginLive, root);
    entry->scanLock = dos::Lock("Work:", dos::ACCESS_READ);
    ApplySelection(root, nullptr, kSelectIconDrop, nullptr, nullptr);
    // With a backup running the call must change nothing: "/ a" is the root and its file, both
    // still selected.
    DeviceSelection.backupRunning = true;
    DeselectAllEntries();
    EXPECT_EQ(selection_summary(root), "/ a");
}

TEST_F(PathEntries, AssignDefaultDestinations)
{
    DeviceSelection.operationMode = kModeRestore;
    VolumeEntry* volume = add("Work", kVolumeVolume, kOriginCatalog, tree("Work:/\n"));
    volume->destinationPath = copy_text("stale text from the medium");
    VolumeEntry* missing = add("Gone", kVolumeVolume, kOriginCatalog, tree("Gone:/\n"));
    // Marked beforehand, so the check below sees the mark taken away when the volume Gone: is not
    // found.
    missing->root->flags |= kDirMarked;
    VolumeEntry* path = add("Work:dir/sub", kVolumePath, kOriginCatalog, tree("Work:dir/sub/\n"));
    VolumeEntry* file = add("Work:dir/a.txt", kVolumePath, kOriginCatalog, tree("x/\n"));
    VolumeEntry* image = add("DH1", kVolumeImage, kOriginCatalog, tree("DH1:/\n"));
    VolumeEntry* other_size = add("DH2", kVolumeImage, kOriginCatalog, tree("DH2:/\n"));
    VolumeEntry* half = add("Half", kVolumeVolume, kOriginCatalog, nullptr);
    VolumeEntry* project = add("Film", kVolumeVideoProject, kOriginCatalog, tree("Work:dir/film.prj/\n"));

    AssignDefaultDestinations();
    EXPECT_STREQ(volume->destinationPath, "Work:");
    EXPECT_TRUE(marked(volume));
    EXPECT_NE(volume->scanLock, 0);
    EXPECT_EQ(missing->destinationPath, nullptr);
    EXPECT_FALSE(marked(missing));
    EXPECT_STREQ(path->destinationPath, "Work:dir/sub");
    EXPECT_TRUE(marked(path));
    EXPECT_EQ(file->destinationPath, nullptr) << "a file is no destination";
    EXPECT_STREQ(image->destinationPath, "DH1");
    EXPECT_TRUE(marked(image));
    EXPECT_FALSE(marked(other_size));
    EXPECT_EQ(half->destinationPath, nullptr);
    EXPECT_FALSE(marked(project));
    // Of the entries left without a destination, just the project shows a requester; Gone, the
    // file, DH2 and Half are passed over quietly.
    ASSERT_EQ(requesters.size(), 1u);
    EXPECT_EQ(requesters[0].first, 0x800000u) << "message 976 for the project";
    EXPECT_EQ(calls.back(), "Select:0");

    // With the library the project's drawer is tried.
    requesters.clear();
    // The second call runs over the same entries. The project's root is Work:dir/film.prj, and its
    // destination becomes the part before the last slash, "Work:dir".
    DeviceSelection.videoLibraryOpen = true;
    AssignDefaultDestinations();
    EXPECT_STREQ(project->destinationPath, "Work:dir");
    EXPECT_TRUE(marked(project));
    EXPECT_TRUE(requesters.empty());
}

TEST_F(PathEntries, OpenVolumeEntryInRestoreModeAsksForADestinationFirst)
{
    DeviceSelection.operationMode = kModeRestore;
    add("Gone", kVolumeVolume, kOriginCatalog, tree("Gone:/\n"));
    answers = {0};  // Cancel
    OpenVolumeEntry();
    // A cancelled question stops the action before the file requester and before device selection
    // is disabled.
    EXPECT_EQ(calls, std::vector<std::string>{});
    ASSERT_EQ(requesters.size(), 1u);
    EXPECT_EQ(requesters[0].second, core::GetString(489));

    answers = {1};
    drawers = {"Work:dir"};
    calls.clear();
    // Answer 1 leads to the file requester, recorded as calls[0]. Device selection is disabled
    // after the drawer is chosen and before the window opens.
    OpenVolumeEntry();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1], "Disable");
    EXPECT_EQ(calls[2], "OpenSelectWindow:Gone");
}

TEST_F(PathEntries, OpenVolumeEntryOnImages)
{
    add("DH1", kVolumeImage, kOriginLive, tree("DH1:/\n"));
    answers = {0};
    OpenVolumeEntry();
    EXPECT_EQ(core::CountIndexedList(list), 1) << "Cancel keeps the entry";
    answers = {1};
    OpenVolumeEntry();
    EXPECT_EQ(core::CountIndexedList(list), 0);

    DeviceSelection.operationMode = kModeCompare;
    VolumeEntry* restore = add("DH1", kVolumeImage, kOriginCatalog, tree("DH1:/\n"));
    // In compare mode the action toggles the mark on each call, once the entry has a destination.
    OpenVolumeEntry();
    EXPECT_FALSE(marked(restore)) << "no destination: nothing to toggle";
    restore->destinationPath = copy_text("DH1");
    OpenVolumeEntry();
    EXPECT_TRUE(marked(restore));
    OpenVolumeEntry();
    EXPECT_FALSE(marked(restore));
}

TEST_F(PathEntries, AddPathEntry)
{
    drawers = {"Work:dir"};
    AddPathEntry();
    ASSERT_EQ(core::CountIndexedList(list), 1);
    EXPECT_STREQ(volume_entry_name(*volume_entry_of(core::GetIndexedNode(list, 0))), "Work:dir");
    // The hook puts one colon between title and drawer, so the double colon means that the
    // requester starts at ":". Enable is absent: after a success device selection is left
    // disabled.
    EXPECT_EQ(calls, (std::vector<std::string>{"Disable", std::string("FileRequest:") + core::GetString(259) + "::",
                                               "Select:0", "OpenSelectWindow:Work:dir"}));

    calls.clear();
    drawers = {"Work:nope"};
    // A path that is not found shows message 262 and enables device selection again, undoing the
    // Disable from the start of the action.
    AddPathEntry();
    ASSERT_EQ(requesters.size(), 1u);
    EXPECT_EQ(requesters[0], (std::pair<ULONG, std::string>{0x800000, core::GetString(262)}));
    EXPECT_EQ(calls.back(), "Enable");

    calls.clear();
    drawers = {""};
    AddPathEntry();
    EXPECT_EQ(calls.back(), "Enable");
    EXPECT_EQ(core::CountIndexedList(list), 1);
}
