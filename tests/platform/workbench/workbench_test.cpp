// AppWindows: files dropped on a window arrive at its port as one
// AppMessage, with the full paths and the point of the drop.
#include <gtest/gtest.h>

#include "platform/workbench/workbench.h"
#include "tests/support/window_fixtures.h"

using namespace workbench;

class Workbench : public window_fixtures::HeadlessTest {};

TEST_F(Workbench, DropsGoToTheAppWindowUnderThePointer)
{
    // The window covers x from 10 to 109 and y from 20 to 69, so (200, 150) misses it and (30, 40)
    // hits it.
    intuition::Window* w = intuition::OpenWindowTags(
        nullptr, exec::TagItem{intuition::WA_Left, 10}, exec::TagItem{intuition::WA_Top, 20},
        exec::TagItem{intuition::WA_Width, 100}, exec::TagItem{intuition::WA_Height, 50},
        exec::TagItem{intuition::WA_PubScreen, reinterpret_cast<exec::IPTR>(screen)});
    ASSERT_NE(w, nullptr);
    exec::MsgPort* port = exec::CreateMsgPort();
    // The numbers 3 and 77 are the caller's own and must come back unchanged in am_ID and
    // am_UserData.
    AppWindow* app = AddAppWindowA(3, 77, w, port, nullptr);
    ASSERT_NE(app, nullptr);

    EXPECT_FALSE(deliver_drop(200, 150, {"/home/user/file"}));  // outside the window
    headless::drop_files(30, 40, {"/home/user/file", "/home/user/folder"});
    auto* message = reinterpret_cast<AppMessage*>(exec::GetMsg(port));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->am_Type, AMTYPE_APPWINDOW);
    EXPECT_EQ(message->am_ID, 3u);
    EXPECT_EQ(message->am_UserData, 77u);
    ASSERT_EQ(message->am_NumArgs, 2);
    EXPECT_STREQ(message->am_ArgList[1].wa_Name, "/home/user/folder");
    // The point is relative to the window's corner: 30 - 10 = 20 and 40 - 20 = 20.
    EXPECT_EQ(message->am_MouseX, 20);
    EXPECT_EQ(message->am_MouseY, 20);
    exec::ReplyMsg(&message->am_Message);
    // An empty port shows that the two files came in a single message.
    EXPECT_EQ(exec::GetMsg(port), nullptr);

    RemoveAppWindow(app);
    // The window is still open and the point is the one that worked before, so only the removal
    // can make this drop fail.
    EXPECT_FALSE(deliver_drop(30, 40, {"/x"}));
    exec::DeleteMsgPort(port);
    intuition::CloseWindow(w);
    // The count is compared with its earlier value, so beeps from other tests do not matter.
    const exec::ULONG before = intuition::beep_count();
    intuition::DisplayBeep(nullptr);
    EXPECT_EQ(intuition::beep_count(), before + 1);
}
