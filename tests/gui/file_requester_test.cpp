// The file requester in its own process while the main process runs busy
// passes: a cancel, a choice read back from the kept requester, a second
// call refused while one is up, and the requester reused.
#include "gui/file_requester.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "platform/dos/dos_list.h"
#include "tests/gui/shell_fixture.h"

namespace {

constexpr int kWaitMs = 10000;

// FileRequest blocks its caller until the requester is answered, so each test that needs an answer
// starts a helper thread first and joins it after the call. The requester pointer lives in the
// fixture, since FileRequest fills it in and later calls reuse it.
class FileRequester : public shell_fixture::ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // The process id keeps test processes running side by side out of each other's
        // directories.
        dir = std::filesystem::temp_directory_path() / ("filereq_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "only.prefs") << "x";
        drawer = dir.string();
    }
    void TearDown() override
    {
        // The updaters are global and would otherwise still be called in later tests.
        gui::set_progress_updaters(nullptr, nullptr);
        asl::FreeAslRequest(requester);
        std::filesystem::remove_all(dir);
        ShellTest::TearDown();
    }
    // Answers the requester from outside once its window is up.
    static std::thread answer(exec::UWORD key)
    {
        // The key is captured by value, as answer() has returned by the time the thread uses it.
        // Pressing waits for the window, since a key sent earlier would have no requester to go
        // to.
        return std::thread([key] {
            intuition::Window* w = asl::wait_for_requester(kWaitMs);
            EXPECT_NE(w, nullptr);
            if (w)
                headless::press_key(key);
        });
    }
    // The tags hold bare pointers into drawer, so they are good only while the fixture lives and
    // drawer is unchanged.
    std::vector<exec::TagItem> tags()
    {
        return {{asl::ASLFR_InitialDrawer, reinterpret_cast<exec::IPTR>(drawer.c_str())},
                {asl::ASLFR_InitialFile, reinterpret_cast<exec::IPTR>("only.prefs")},
                {exec::TAG_DONE, 0}};
    }
    std::filesystem::path dir;
    std::string drawer;
    exec::APTR requester = nullptr;
};

// These two stand outside the fixture because the updater is a lambda without captures. 99 is no
// result the tests expect, so it would show that the nested call never ran.
exec::LONG nestedResult = 99;
int updaterCalls = 0;

}  // namespace

TEST_F(FileRequester, CancelGivesZeroAndTheRequesterIsKept)
{
    const auto t = tags();
    std::thread user = answer(keymap::RAWKEY_ESC);
    EXPECT_EQ(gui::FileRequest(&requester, t.data()), 0);
    user.join();
    EXPECT_NE(requester, nullptr);
    EXPECT_FALSE(gui::file_request_running());
}

TEST_F(FileRequester, ReturnChoosesAndTheCallerReadsTheFile)
{
    const auto t = tags();
    std::thread user = answer(keymap::RAWKEY_RETURN);
    EXPECT_EQ(gui::FileRequest(&requester, t.data()), 1);
    user.join();
    const auto* fr = static_cast<const asl::FileRequester*>(requester);
    EXPECT_STREQ(fr->fr_File, "only.prefs");
    EXPECT_EQ(std::string(fr->fr_Drawer), drawer);

    // The same requester again: it starts where the last one ended.
    exec::APTR kept = requester;
    // No drawer or file is given this time, so what comes back can only be what the requester
    // kept.
    const exec::TagItem none[] = {{exec::TAG_DONE, 0}};
    std::thread again = answer(keymap::RAWKEY_RETURN);
    EXPECT_EQ(gui::FileRequest(&requester, none), 1);
    again.join();
    EXPECT_EQ(requester, kept);
    EXPECT_EQ(std::string(static_cast<const asl::FileRequester*>(requester)->fr_Drawer), drawer);
}

TEST_F(FileRequester, ASecondCallWhileOneIsUpIsRefused)
{
    // The progress updaters run in the wait loop, on the main process, as
    // a window handler would: a call from there must not start a second one.
    nestedResult = 99;
    updaterCalls = 0;
    gui::set_progress_updaters(
        [] {
            // Only the first pass makes the nested call; later passes just count.
            if (updaterCalls++ == 0) {
                exec::APTR other = nullptr;
                const exec::TagItem none[] = {{exec::TAG_DONE, 0}};
                nestedResult = gui::FileRequest(&other, none);
                EXPECT_EQ(other, nullptr);
            }
        },
        nullptr);
    const auto t = tags();
    std::thread user = answer(keymap::RAWKEY_ESC);
    EXPECT_EQ(gui::FileRequest(&requester, t.data()), 0);
    user.join();
    ASSERT_GT(updaterCalls, 0);
    // A refusal is -1, distinct from the 0 of a cancel, and other stays null because no requester
    // is made for it.
    EXPECT_EQ(nestedResult, -1);
}

TEST_F(FileRequester, ABreakWhileItIsUpCancelsItAndTheBreakIsKept)
{
    const auto t = tags();
    // Taken here, on the main thread: inside the helper thread FindTask(nullptr) would not name
    // the task that waits in FileRequest.
    exec::Task* main = exec::FindTask(nullptr);
    std::thread host([main] {
        intuition::Window* w = asl::wait_for_requester(kWaitMs);
        EXPECT_NE(w, nullptr);
        // Sent even if no window was seen, so that the main thread is not left waiting.
        exec::Signal(main, gui::kBreakSignal);  // as the host's SIGTERM comes
    });
    EXPECT_EQ(gui::FileRequest(&requester, t.data()), 0);
    host.join();
    EXPECT_FALSE(gui::file_request_running());
    // The wait uses up the signal, so the flag has to carry the break on to the main loop.
    EXPECT_EQ(gui::BreakFlag, 1) << "the main loop must still see the break";
}

TEST_F(FileRequester, WithNobodyToAnswerItIsToldAndCancelledAtOnce)
{
    gui::set_requester_observer(nullptr);  // headless, and no test at the display
    const std::vector<exec::TagItem> t = {
        {asl::ASLFR_TitleText, reinterpret_cast<exec::IPTR>("Load settings")},
        {asl::ASLFR_InitialDrawer, reinterpret_cast<exec::IPTR>("PROGDIR:")},
        {asl::ASLFR_NegativeText, reinterpret_cast<exec::IPTR>("_Cancel")},
        {exec::TAG_DONE, 0}};
    ::testing::internal::CaptureStderr();
    // No helper thread here: the call has to return by itself. The title leads both lines, and
    // "_Cancel" is reported without its shortcut mark.
    EXPECT_EQ(gui::FileRequest(&requester, t.data()), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Load settings: a file in \"PROGDIR:\"\nLoad settings: nobody can answer; answered \"Cancel\"\n");
    EXPECT_EQ(requester, nullptr) << "no requester was made";
}

TEST(DosDrawerLister, ListsAnAmigaDosDrawerWithItsDrawersMarked)
{
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("dos_lister_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "Sub");
    std::ofstream(dir / "a.prefs") << "x";
    // Makes PROGDIR: stand for the test directory, so the lister is given an AmigaDOS name and not
    // a host path.
    dos::set_program_directory(dir.string());

    std::vector<asl::DrawerEntry> entries;
    ASSERT_TRUE(gui::list_dos_drawer("PROGDIR:", entries));
    // Sorted because a directory comes in no fixed order. The comparison is by character code,
    // which puts "Sub" before "a.prefs".
    std::sort(entries.begin(), entries.end(),
              [](const asl::DrawerEntry& a, const asl::DrawerEntry& b) { return a.name < b.name; });
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "Sub");
    EXPECT_TRUE(entries[0].drawer);
    EXPECT_EQ(entries[1].name, "a.prefs");
    EXPECT_FALSE(entries[1].drawer);

    // Emptied first, so that the last check shows the two failed calls added nothing.
    entries.clear();
    EXPECT_FALSE(gui::list_dos_drawer("PROGDIR:missing", entries));
    EXPECT_FALSE(gui::list_dos_drawer("PROGDIR:a.prefs", entries));  // a file is no drawer
    EXPECT_TRUE(entries.empty());
    std::filesystem::remove_all(dir);
}
