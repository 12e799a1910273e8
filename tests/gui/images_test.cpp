// Picture remapping against a screen whose pens hold the picture colours in
// another order, the pens given back on free, and the pictures' sizes.
#include "gui/images.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>

#include "tests/support/gfx_fixtures.h"
#include "tests/support/window_fixtures.h"

namespace {

// A screen of 16 pens: pens 0..7 fixed, holding picture colour perm[p];
// pens 8..15 free.
struct FakeScreen {
    static constexpr int kPerm[8] = {0, 5, 3, 7, 1, 6, 2, 4};
    FakeScreen()
    {
        screen.palette.count = 16;
        for (int pen = 0; pen < 8; ++pen)
            screen.palette.rgb[pen] = gui::kPicturePalette[kPerm[pen]];
        for (int pen = 8; pen < 256; ++pen)
            screen.palette.rgb[pen] = 0x123456;
        screen.color_map.palette = &screen.palette;
        screen.color_map.fixed = 8;
    }
    int pen_of(int colour) const
    {
        for (int pen = 0; pen < 8; ++pen)
            if (kPerm[pen] == colour)
                return pen;
        return -1;
    }
    unsigned users() const
    {
        return std::accumulate(screen.color_map.pen_users.begin(), screen.color_map.pen_users.end(), 0u);
    }
    intuition::Screen screen;
};

}  // namespace

TEST(RemapPicture, EveryColourGetsItsPenAndColourZeroStaysZero)
{
    FakeScreen fake;
    // Pen 0 no longer holds colour 0's grey: colour 0 still keeps it, as it
    // is the background and never looked up.
    fake.screen.palette.rgb[0] = 0x123456;
    gui::IndexedPixmap pixmap{8, 2, {0, 1, 2, 3, 4, 5, 6, 7, 7, 6, 5, 4, 3, 2, 1, 0}};
    gui::ImageRecord record;
    ASSERT_TRUE(gui::SetupGadgetImage(&record, &pixmap, &fake.screen));

    std::unique_ptr<graphics::BitMap, void (*)(graphics::BitMap*)> bitmap(
        graphics::AllocBitMap(10, 3, 8, 0, nullptr), graphics::FreeBitMap);
    graphics::RastPort rp;
    rp.BitMap = bitmap.get();
    graphics::SetRast(&rp, 9);
    gui::draw_picture(&rp, &record, 1, 1);
    // perm: pen 1 holds colour 5, pen 2 colour 3, pen 3 colour 7, pen 4
    // colour 1, pen 5 colour 6, pen 6 colour 2, pen 7 colour 4.
    EXPECT_EQ(gfx_fixtures::pens(bitmap.get(), 0, 0, 10, 3),
              (std::vector<std::string>{"9999999999", "9.46271539", "93517264.9"}));
    EXPECT_FALSE(record.converted->obtained[0]);
    for (int c = 1; c < 8; ++c)
        EXPECT_TRUE(record.converted->obtained[c]) << c;
}

TEST(RemapPicture, NoPaletteOnTheWorkbenchKeepsThePens)
{
    FakeScreen fake;
    fake.screen.is_public = true;
    fake.screen.name = "Workbench";
    gui::IndexedPixmap pixmap{1, 1, {0}};
    std::unique_ptr<gui::ConvertedPicture, gui::PictureDeleter> picture(
        gui::RemapBitMapToPens(&fake.screen, &pixmap, {}, 0));
    ASSERT_TRUE(picture);
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(picture->pens[c], c);
        EXPECT_FALSE(picture->obtained[c]);
    }
    // With the picture palette given, pens are obtained as anywhere else.
    std::unique_ptr<gui::ConvertedPicture, gui::PictureDeleter> given(
        gui::RemapBitMapToPens(&fake.screen, &pixmap, gui::kPicturePalette, 1));
    EXPECT_EQ(given->pens[3], fake.pen_of(3));
}

TEST(GadgetImages, FreeGivesThePensBackAndRecreateConvertsAgain)
{
    FakeScreen fake;
    const unsigned before = fake.users();
    ASSERT_TRUE(gui::CreateGadgetImages(&fake.screen));
    const unsigned held = fake.users();
    EXPECT_EQ(held - before, (gui::kPictureCount + 12) * 7);  // colour 0 is never obtained
    ASSERT_NE(gui::gadget_image(gui::PictureId::Header), nullptr);
    EXPECT_EQ(gui::gadget_image(gui::PictureId::Header)->converted->pens[3], fake.pen_of(3));

    ASSERT_TRUE(gui::CreateGadgetImages(&fake.screen));  // frees the first set itself
    EXPECT_EQ(fake.users(), held);
    gui::FreeGadgetImages();
    EXPECT_EQ(fake.users(), before);
    EXPECT_EQ(gui::gadget_image(gui::PictureId::Header), nullptr);
    EXPECT_EQ(gui::drive_image(gui::DriveState::Disk, 2), nullptr);
}

TEST(GadgetImages, PicturesHaveTheirSizesAndOnlyPaletteColours)
{
    struct Case {
        gui::PictureId id;
        int width;
        int height;
    };
    const Case cases[] = {
        {gui::PictureId::BackupButton, 74, 54},  {gui::PictureId::Header, 224, 76},
        {gui::PictureId::RestoreButton, 74, 54}, {gui::PictureId::CompareButton, 74, 54},
        {gui::PictureId::TreeLeaf, 34, 14},      {gui::PictureId::TreeAssignMarked, 34, 14},
        {gui::PictureId::DiskEdge, 31, 11},      {gui::PictureId::MediumFile, 39, 39},
        {gui::PictureId::MediumCartridge, 39, 39},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.id));
        const gui::IndexedPixmap& p = gui::picture_pixmap(c.id);
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
        for (exec::UBYTE colour : p.pixels)
            ASSERT_LT(colour, 8);
    }
    EXPECT_EQ(gui::drive_pixmap(gui::DriveState::Labelled, 3).width, 30);
    // The four drives' pictures differ (each carries its number).
    EXPECT_NE(gui::drive_pixmap(gui::DriveState::Disk, 0).pixels, gui::drive_pixmap(gui::DriveState::Disk, 1).pixels);
}

namespace {
class DeepScreen : public window_fixtures::HeadlessTest {};
}  // namespace

TEST_F(DeepScreen, PicturesComeOutInTheirOwnColoursOnA32BitScreen)
{
    // A true-colour screen whose first pens hold other colours: every picture
    // colour but the background gets a pen of exactly its colour.
    const exec::ULONG colours[] = {2u << 16, 0x10101010, 0x10101010, 0x10101010, 0x20202020,
                                   0x20202020, 0x20202020, 0};
    intuition::Screen* deep = intuition::OpenScreenTags(
        nullptr, exec::TagItem{intuition::SA_Width, 320}, exec::TagItem{intuition::SA_Height, 200},
        exec::TagItem{intuition::SA_Depth, 32},
        exec::TagItem{intuition::SA_Colors32, reinterpret_cast<exec::IPTR>(colours)});
    ASSERT_NE(deep, nullptr);
    ASSERT_TRUE(gui::CreateGadgetImages(deep));
    const gui::ImageRecord* header = gui::gadget_image(gui::PictureId::Header);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->converted->pens[0], 0);
    for (int c = 1; c < 8; ++c)
        EXPECT_EQ(deep->palette.rgb[header->converted->pens[c]], gui::kPicturePalette[c]) << c;
    gui::FreeGadgetImages();
    EXPECT_TRUE(intuition::CloseScreen(deep));
}
