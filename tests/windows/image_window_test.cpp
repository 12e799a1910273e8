// The image window on the headless display, over partitions of image files:
// opened from the device selection (which stays ghosted meanwhile), the
// selection by keys, the check box that follows the bitmap, the info panel,
// and Ok, which adds an image entry or replaces one only once the new one
// is built.
#include "windows/image_window.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/support/partition_image.h"
#include "tests/windows/device_selection_fixture.h"

namespace {

using device_selection_fixture::DeviceSelectionTest;
using test_support::FfsImage;

constexpr exec::UWORD kImageGadget = 103;  // the device selection's Image button

struct ImageWindow : DeviceSelectionTest {
    void SetUp() override
    {
        DeviceSelectionTest::SetUp();
        std::string lines;
        FfsImage valid;                   // FD0: a valid bitmap
        FfsImage invalid;                 // FD1: its bitmap flag is not set
        invalid.bitmapFlag = false;
        FfsImage other;                   // FD2: a DOS type no one knows
        other.layout.dosType = 0x444F5307;
        const FfsImage* images[] = {&valid, &invalid, &other};
        for (int i = 0; i < 3; ++i) {
            const std::string path = (top / ("fd" + std::to_string(i) + ".img")).string();
            test_support::write_ffs_image(path, *images[i]);
            lines += test_support::partition_mount_line("FD" + std::to_string(i), path, images[i]->layout);
        }
        std::ifstream in(top / "mountlist");
        std::stringstream all;
        all << in.rdbuf();
        std::ofstream(top / "mountlist") << all.str() << lines;
        dos::reload_dos_list();
        ASSERT_TRUE(dos::mount_list_problems().empty()) << dos::mount_list_problems().front();
        enter(1);
    }
    void TearDown() override
    {
        windows::set_image_entry_builder(nullptr);
        DeviceSelectionTest::TearDown();
    }
    void open_image_window()
    {
        key('i');
        ASSERT_NE(windows::image_window(), nullptr);
    }
    void image_key(char c)
    {
        const auto stroke = keymap::key_for_char(static_cast<exec::UBYTE>(c));
        ASSERT_TRUE(stroke);
        headless::press_key(stroke->code, stroke->qualifier);
        pass();
    }
    void image_raw(exec::UWORD code)
    {
        headless::press_key(code, 0);
        pass();
    }
    std::vector<selection::VolumeEntry*> images() const
    {
        std::vector<selection::VolumeEntry*> out;
        core::IndexedList* list = selection::BackupVolumeList;
        for (exec::LONG i = 0; list && i < core::CountIndexedList(list); ++i) {
            auto* entry = selection::volume_entry_of(core::GetIndexedNode(list, static_cast<exec::ULONG>(i)));
            if (entry->type == selection::kVolumeImage)
                out.push_back(entry);
        }
        return out;
    }
};

TEST_F(ImageWindow, TheImageButtonOpensItAndEveryCloseGivesTheDeviceSelectionBack)
{
    click_gadget(kImageGadget);
    ASSERT_NE(windows::image_window(), nullptr);
    EXPECT_TRUE(windows::device_selection_ghosted());
    const windows::ImageWindowView view = windows::image_window_view();
    // DF0: is a device with a geometry too, of a drive that is not there.
    EXPECT_EQ(view.labels, (std::vector<std::string>{"DF0", "FD0", "FD1", "FD2"}));
    EXPECT_EQ(view.selected, -1);
    EXPECT_FALSE(view.usedBlocksEnabled);
    EXPECT_TRUE(view.info.empty());
    EXPECT_STREQ(windows::image_window()->Title, "Brisolk Image Backup");
    // The Image key of the ghosted device selection does nothing more.
    image_key('c');
    EXPECT_EQ(windows::image_window(), nullptr);
    EXPECT_FALSE(windows::device_selection_ghosted());

    open_image_window();
    intuition::post_close_request();
    pass();
    EXPECT_EQ(windows::image_window(), nullptr);
    EXPECT_FALSE(windows::device_selection_ghosted());

    // The device selection closing takes the image window with it.
    open_image_window();
    windows::CloseDeviceSelectionWindow();
    EXPECT_EQ(windows::image_window(), nullptr);
}

TEST_F(ImageWindow, KeysMoveTheSelectionAndTheCheckBoxFollowsTheBitmap)
{
    open_image_window();
    image_raw(keymap::RAWKEY_UP);  // none selected: the last
    EXPECT_EQ(windows::image_window_view().selected, 3);
    image_raw(keymap::RAWKEY_NM_WHEEL_DOWN);  // stays on the last
    EXPECT_EQ(windows::image_window_view().selected, 3);
    EXPECT_EQ(windows::image_window_view().info[1], "unknown");

    windows::CloseImageWindowAndRefresh();
    open_image_window();
    image_raw(keymap::RAWKEY_DOWN);  // none selected: the first, a drive without a device
    windows::ImageWindowView view = windows::image_window_view();
    ASSERT_EQ(view.selected, 0);
    EXPECT_FALSE(view.usedBlocksEnabled);
    image_raw(keymap::RAWKEY_DOWN);
    view = windows::image_window_view();
    ASSERT_EQ(view.selected, 1);
    EXPECT_TRUE(view.usedBlocksEnabled);
    EXPECT_TRUE(view.usedBlocksChecked);
    EXPECT_EQ(view.info, (std::vector<std::string>{"DOS\\1", "FFS", "512", "880.0 kB", "valid"}));
    image_key('u');  // unchecked by its key
    EXPECT_FALSE(windows::image_window_view().usedBlocksChecked);
    image_raw(keymap::RAWKEY_DOWN);
    view = windows::image_window_view();
    EXPECT_EQ(view.selected, 2);
    EXPECT_FALSE(view.usedBlocksEnabled);
    EXPECT_FALSE(view.usedBlocksChecked);
    EXPECT_EQ(view.info[4], "invalid");
    image_raw(keymap::RAWKEY_UP);
    view = windows::image_window_view();
    EXPECT_TRUE(view.usedBlocksEnabled);
    EXPECT_TRUE(view.usedBlocksChecked);  // checked again for a valid bitmap
}

TEST_F(ImageWindow, OkWithoutASelectionAddsNothing)
{
    open_image_window();
    image_key('o');
    EXPECT_EQ(windows::image_window(), nullptr);
    EXPECT_TRUE(images().empty());
    EXPECT_FALSE(windows::device_selection_ghosted());
}

TEST_F(ImageWindow, OkAddsAnImageAndReplacesTheOneOfTheSameDeviceOnlyWhenTheNewIsBuilt)
{
    open_image_window();
    image_raw(keymap::RAWKEY_UP);
    image_raw(keymap::RAWKEY_UP);
    image_raw(keymap::RAWKEY_UP);  // FD0
    image_raw(keymap::RAWKEY_RETURN);
    ASSERT_EQ(images().size(), 1u);
    const selection::VolumeEntry* first = images()[0];
    EXPECT_STREQ(selection::volume_entry_name(*first), "FD0");
    EXPECT_EQ(first->inUse, 1);  // used blocks only
    const exec::ULONG firstId = first->id;

    // A build that fails keeps the entry there was.
    windows::set_image_entry_builder([](const char*, exec::BOOL, const core::IndexedList*,
                                        const selection::VolumeEntry*) -> selection::VolumeEntry* { return nullptr; });
    open_image_window();
    image_raw(keymap::RAWKEY_DOWN);
    image_raw(keymap::RAWKEY_DOWN);
    image_key('o');
    ASSERT_EQ(images().size(), 1u);
    EXPECT_EQ(images()[0]->id, firstId);

    // One that is built takes its place: all blocks this time.
    windows::set_image_entry_builder(nullptr);
    open_image_window();
    image_raw(keymap::RAWKEY_DOWN);
    image_raw(keymap::RAWKEY_DOWN);
    image_key('u');
    image_key('o');
    ASSERT_EQ(images().size(), 1u);
    EXPECT_NE(images()[0]->id, firstId);
    EXPECT_EQ(images()[0]->inUse, 0);
    EXPECT_EQ(images()[0]->numBlocksUsed, 1760u);
}

TEST_F(ImageWindow, FileSystemTexts)
{
    const std::pair<exec::ULONG, const char*> cases[] = {
        {0x444F5300, "OFS"},          {0x444F5301, "FFS"},          {0x444F5302, "OFS intern."},
        {0x444F5303, "FFS intern."},  {0x444F5304, "OFS Dircache"}, {0x444F5305, "FFS Dircache"},
        {0x50465300, "PFS"},          {0x53465300, "SFS"},          {0x6D754653, "MultiuserFS"},
        {0x444F5307, "unknown"},      {0, "unknown"},
    };
    for (const auto& [type, text] : cases)
        EXPECT_STREQ(windows::image_file_system_text(type), text) << std::hex << type;
}

}  // namespace
