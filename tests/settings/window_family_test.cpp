// The settings window family: its layout arithmetic by table (scales, the
// default font when too large, centring on the visible display, a stored
// place, the Ok / Cancel row, the captions), the shortcut rule, the table
// of windows, Show on an open window keeping its working values, and a
// remembered position.
#include "settings/window_family.h"

#include <gtest/gtest.h>

#include "core/message_catalog.h"
#include "gui/drawing.h"
#include "platform/keymap/keymap.h"
#include "tests/settings/settings_window_fixture.h"

namespace {

using settings::FamilyGeometry;
using settings::FamilyScreen;
using settings_window_fixture::SettingsWindowTest;

}  // namespace

// Scales are in thousandths of the design size, taken from the font against 8 x 8: a font 10 wide
// gives 1250, so 400 becomes 500, plus 8 of borders is 508.
TEST(WindowFamily, GeometryByTable)
{
    struct Case {
        const char* what;
        exec::LONG fontW, fontH, designW, designH;
        core::WindowBox box;
        FamilyGeometry expected;
    };
    // Borders 4 + 4 wide; 2 + 2 + the screen font's 8 + 1 high.
    const Case cases[] = {
        {"topaz 8, centred", 8, 8, 560, 185, {}, {1000, 1000, false, 568, 198, 319 - 284, 255 - 99}},
        {"a larger font scales", 10, 12, 400, 155, {}, {1250, 1500, false, 508, 246, 319 - 254, 255 - 123}},
        {"each scale at least 800", 5, 6, 400, 155, {}, {800, 800, false, 328, 137, 319 - 164, 255 - 68}},
        {"too wide: topaz 8 unscaled", 16, 8, 632, 185, {}, {1000, 1000, true, 640, 198, 319 - 320, 255 - 99}},
        {"too high: topaz 8 unscaled", 8, 24, 560, 185, {}, {1000, 1000, true, 568, 198, 319 - 284, 255 - 99}},
        {"a stored place stands", 10, 12, 400, 155, {10, 20, -1, -1}, {1250, 1500, false, 508, 246, 10, 20}},
    };
    FamilyScreen screen;  // 640 x 512, its clip the whole screen
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FamilyGeometry g = settings::family_geometry(screen, c.fontW, c.fontH, c.designW, c.designH, c.box);
        EXPECT_EQ(g.scaleX, c.expected.scaleX);
        EXPECT_EQ(g.scaleY, c.expected.scaleY);
        EXPECT_EQ(g.defaultFont, c.expected.defaultFont);
        EXPECT_EQ(g.width, c.expected.width);
        EXPECT_EQ(g.height, c.expected.height);
        EXPECT_EQ(g.left, c.expected.left);
        EXPECT_EQ(g.top, c.expected.top);
    }
}

// The clip's middle column is 399. Window places count from the screen's own edge, which lies at
// -100, so 100 is added and half of the width 408 taken off: 295. Using the full 1280 columns
// would centre the window on a part nobody sees.
TEST(WindowFamily, CentredOnTheVisiblePartRelativeToTheScreen)
{
    FamilyScreen screen;
    screen.width = 1280;
    screen.height = 1024;
    screen.clip = {0, 0, 799, 599};  // an overscanned screen shows 800 x 600 of it
    screen.leftEdge = -100;
    screen.topEdge = 50;
    const FamilyGeometry g = settings::family_geometry(screen, 8, 8, 400, 155, {});
    EXPECT_EQ(g.left, 399 + 100 - 204);
    EXPECT_EQ(g.top, 299 - 50 - 84);
}

TEST(WindowFamily, TheOkCancelRow)
{
    struct Case {
        exec::LONG width, ok, cancel;
    };
    // Both margins g/4, the gap g/2, with g = width - 160.
    const Case cases[] = {{560, 100, 380}, {632, 118, 434}, {400, 60, 260}, {401, 60, 260}, {163, 0, 81}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        const settings::ButtonRow row = settings::ok_cancel_row(c.width);
        EXPECT_EQ(row.ok, c.ok);
        EXPECT_EQ(row.cancel, c.cancel);
    }
}

TEST(WindowFamily, CaptionBaseline)
{
    // Both checks fit the first value minus the second plus the third, less 2: 20 - 8 + 6 - 2 is
    // 16, and 100 - 14 + 11 - 2 is 95.
    EXPECT_EQ(settings::caption_baseline(20, 8, 6), 16);
    EXPECT_EQ(settings::caption_baseline(100, 14, 11), 95);
}

TEST(WindowFamily, ShortcutsFromLabelsAndKeys)
{
    struct Label {
        const char* label;
        exec::UBYTE key;
    };
    // The letter after the underscore counts, in upper case. A label without an underscore, or
    // with nothing after it, has no shortcut and gives 0.
    const Label labels[] = {{"C_hange", 'H'}, {"Chan_ge", 'G'}, {"_Ok", 'O'},       {"Sa_ve HL'ed dirs", 'V'},
                            {"Packet _I/O", 'I'}, {"none", 0},  {"trailing_", 0}, {"Re_store", 'S'}};
    for (const Label& l : labels) {
        SCOPED_TRACE(l.label);
        EXPECT_EQ(gui::GetShortcutKey(l.label), l.key);
    }
    // The raw key code is looked up in the keymap rather than written down, since it depends on
    // the keyboard layout.
    const auto a = keymap::key_for_char('a');
    ASSERT_TRUE(a);
    EXPECT_EQ(settings::shortcut_of(a->code, 0), 'A') << "lower case raised";
    EXPECT_EQ(settings::shortcut_of(a->code, keymap::IEQUALIFIER_LSHIFT), 'A');
    EXPECT_EQ(settings::shortcut_of(static_cast<exec::UWORD>(a->code | keymap::IECODE_UP_PREFIX), 0), 0)
        << "a release is no key";
    EXPECT_TRUE(settings::shift_held(keymap::IEQUALIFIER_RSHIFT));
    EXPECT_FALSE(settings::shift_held(keymap::IEQUALIFIER_CONTROL));
}

TEST(WindowFamily, TheTableOfWindows)
{
    struct Row {
        const settings::FamilySpec& spec;
        exec::LONG width, height;
        const char* title;
        std::size_t boxOffset;  // in the settings record
    };
    // The offsets pin the place of each window's box in the settings record. Reordering the box
    // indexes or changing the box size would make stored positions belong to other windows, and
    // this table would fail.
    const Row rows[] = {
        {settings::kGlobalSettingsSpec, 560, 185, "Brisolk global settings", 1172},
        {settings::kBackupSettingsSpec, 632, 185, "Brisolk backup settings", 1180},
        {settings::kRestoreSettingsSpec, 400, 155, "Brisolk restore settings", 1188},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.spec.name);
        EXPECT_EQ(r.spec.width, r.width);
        EXPECT_EQ(r.spec.height, r.height);
        EXPECT_STREQ(core::GetString(r.spec.title), r.title);
        EXPECT_EQ(core::kWindowBoxesOffset + core::kWindowBoxSize * static_cast<std::size_t>(r.spec.box), r.boxOffset);
        // Each of the three needs these two: shortcuts arrive as raw keys, and the close gadget is
        // reported by its own message.
        EXPECT_TRUE(r.spec.idcmp & intuition::IDCMP_RAWKEY);
        EXPECT_TRUE(r.spec.idcmp & intuition::IDCMP_CLOSEWINDOW);
    }
    EXPECT_TRUE(settings::kGlobalSettingsSpec.idcmp & intuition::IDCMP_MOUSEMOVE);
    EXPECT_TRUE(settings::kBackupSettingsSpec.idcmp & intuition::IDCMP_MOUSEBUTTONS);
    EXPECT_FALSE(settings::kRestoreSettingsSpec.idcmp & intuition::IDCMP_MOUSEMOVE);
}

// A suite of its own, because GoogleTest does not allow TEST and TEST_F to share one suite name.
class WindowFamilyOnScreen : public SettingsWindowTest {};

TEST_F(WindowFamilyOnScreen, ShowOnAnOpenWindowKeepsItsWorkingValues)
{
    menu_key('m');
    use(settings::global_settings_window());
    key('t');  // flat tree on, in the working values only
    menu_key('e');
    menu_key('m');  // the global settings again: to the front, nothing else
    // The same window pointer shows that it was not closed and opened again, which would have
    // loaded the working values afresh from the settings.
    EXPECT_EQ(settings::global_settings_window(), w);
    EXPECT_TRUE(ticked(settings::kGadgetFlatTree));
    EXPECT_TRUE(settings::global_working_values().flatTree);
    // The settings themselves stay untouched, so the tick seen above can come only from the
    // working values.
    EXPECT_EQ(core::Settings.flatTree, 0);
    use(settings::restore_settings_window());
    // Keys go to the active window, so the global settings window is made active and given a pass;
    // the second menu key then has to bring the restore window back with its changed policy.
    intuition::ActivateWindow(w);
    pass();
    key('k');
    menu_key('e');
    EXPECT_EQ(settings::restore_working_policy(), 1);
}

TEST_F(WindowFamilyOnScreen, TheSnapshotRemembersThePlaceAndTheWindowOpensThere)
{
    menu_key('e');
    use(settings::restore_settings_window());
    EXPECT_EQ(w->LeftEdge, 319 - w->Width / 2);
    // MoveWindow takes distances, not a target, so the present place is subtracted to end up at
    // 30, 40.
    intuition::MoveWindow(w, 30 - w->LeftEdge, 40 - w->TopEdge);
    pass();
    // Cleared first, so that the flag found set below was set by the snapshot.
    core::SettingsChanged = false;
    gui::SnapshotWindows(exec::TRUE);
    EXPECT_TRUE(core::SettingsChanged);
    const core::WindowBox& box = gui::window_box(core::WindowBoxIndex::RestoreSettings);
    EXPECT_EQ(box.left, 30);
    EXPECT_EQ(box.top, 40);
    key('c');
    menu_key('e');
    use(settings::restore_settings_window());
    EXPECT_EQ(w->LeftEdge, 30);
    EXPECT_EQ(w->TopEdge, 40);
    // FALSE forgets the stored place: -1 marks a box without one, and the window is centred again.
    gui::SnapshotWindows(exec::FALSE);
    EXPECT_EQ(box.left, -1);
}
