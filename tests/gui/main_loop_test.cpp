// The dispatch passes: port order, one message per port per pass, the busy
// pass while a requester is up, and the replies nobody else gives.
#include "gui/main_loop.h"

#include <gtest/gtest.h>

#include <deque>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "engine/run_state.h"
#include "platform/exec/memory.h"
#include "platform/gadtools/gadtools.h"
#include "platform/intuition/intuition.h"

namespace {

using exec::MsgPort;
using intuition::IntuiMessage;

// Handlers append here and the tests compare the whole vector, so both the set of calls and their
// order are checked. SetUp empties it, and tests with several passes clear it between them.
std::vector<std::string> log_;

void record(const std::string& what) { log_.push_back(what); }

// Handlers that copy, reply and log, as every handler of the program does.
template <int N>
void window_handler(IntuiMessage* message)
{
    // The reply comes before the log entry, so the message counts as given back by the time the
    // handler does its own work. The template number N only tells the slots apart in the log.
    gadtools::GT_ReplyIMsg(message);
    record("window" + std::to_string(N));
}
template <int N>
void busy_handler(IntuiMessage* message)
{
    gadtools::GT_ReplyIMsg(message);
    record("busy" + std::to_string(N));
}

void control(exec::Message* message)
{
    exec::ReplyMsg(message);
    record("control");
}

// The return value tells the pass whether the message was claimed. TRUE means this function has
// replied it itself, so the pass must not reply it again.
exec::BOOL backup_progress(exec::Message* message, exec::WORD* abort)
{
    record("progress");
    exec::ReplyMsg(message);
    // The length field serves as a marker: a message sent with length 99 sets *abort, which the
    // busy pass hands on to its caller. The field can still be read after the reply because the
    // fixture owns the message.
    if (message->mn_Length == 99)
        *abort = 1;
    return exec::TRUE;
}

exec::BOOL restore_request(exec::Message* message, exec::WORD* /*abort*/)
{
    exec::ReplyMsg(message);
    record("request");
    return exec::TRUE;
}

void menu_pick(exec::UWORD code)
{
    record("menu" + std::to_string(code));
}

class MainLoopTest : public ::testing::Test {
protected:
    // The loop is reset before the ports and handlers go in, so a test starts without slots,
    // claimers or flags of the test before it. No backup progress claimer is installed here; tests
    // that need one set their own.
    void SetUp() override
    {
        log_.clear();
        gui::reset_main_loop();
        engine::NotificationPort = exec::CreateMsgPort();
        engine::RequestPort = exec::CreateMsgPort();
        gui::ControlPort = exec::CreateMsgPort();
        replies = exec::CreateMsgPort();
        for (auto& port : windows)
            port = exec::CreateMsgPort();
        gui::set_control_handler(control);
        gui::set_restore_request_claimer(restore_request);
        gui::set_menu_pick_handler(menu_pick);
    }
    void TearDown() override
    {
        for (auto& port : windows)
            exec::DeleteMsgPort(port);
        exec::DeleteMsgPort(engine::NotificationPort);
        exec::DeleteMsgPort(engine::RequestPort);
        exec::DeleteMsgPort(gui::ControlPort);
        exec::DeleteMsgPort(replies);
        engine::NotificationPort = engine::RequestPort = nullptr;
        gui::reset_main_loop();
    }

    // A message that comes back to `replies`, so a test sees it was replied.
    exec::Message* send(MsgPort* to, exec::UWORD length = sizeof(exec::Message))
    {
        // The deque matters: emplace_back does not move elements already there, so messages linked
        // into a port keep their addresses. A vector could reallocate and leave the ports pointing
        // at freed memory. Plain messages also use an IntuiMessage and pass on its ExecMessage.
        messages.emplace_back();
        exec::Message* m = &messages.back().ExecMessage;
        m->mn_ReplyPort = replies;
        m->mn_Length = length;
        exec::PutMsg(to, m);
        return m;
    }
    IntuiMessage* send_intui(MsgPort* to, exec::ULONG cls, exec::UWORD code = 0)
    {
        messages.emplace_back();
        IntuiMessage* m = &messages.back();
        m->Class = cls;
        m->Code = code;
        m->ExecMessage.mn_ReplyPort = replies;
        exec::PutMsg(to, &m->ExecMessage);
        return m;
    }
    // Counting empties the port, so a second call reports only the replies that came since the
    // first.
    int replied()
    {
        int n = 0;
        while (exec::GetMsg(replies))
            ++n;
        return n;
    }

    MsgPort* windows[3] = {};
    MsgPort* replies = nullptr;
    std::deque<IntuiMessage> messages;
};

TEST_F(MainLoopTest, EmptyPassReportsIdleAndTheMaskOfEveryLivePort)
{
    gui::SetWindowPortSlot(gui::Slot::StartPanel, windows[0], window_handler<0>, busy_handler<0>);
    exec::ULONG mask = 0;
    // The result is 1 when the pass found nothing to dispatch and 0 when it handled a message.
    EXPECT_EQ(gui::DispatchAllMessages(&mask), 1);
    // The fixture creates three window ports, but only windows[0] is registered in a slot. The
    // signals of the other two must therefore be missing from the mask.
    const exec::ULONG expected = exec::port_signal(gui::ControlPort) | exec::port_signal(engine::NotificationPort) |
                                 exec::port_signal(engine::RequestPort) | exec::port_signal(windows[0]);
    EXPECT_EQ(mask, expected);
    EXPECT_TRUE(log_.empty());
}

TEST_F(MainLoopTest, OnePassTakesAtMostOneMessageFromEachPortInTheFixedOrder)
{
    // Slots registered out of order: the pass still visits them in table order.
    gui::SetWindowPortSlot(gui::Slot::ImageWindow, windows[0], window_handler<16>, busy_handler<16>);
    gui::SetWindowPortSlot(gui::Slot::BackupDone, windows[1], window_handler<1>, busy_handler<1>);
    gui::SetWindowPortSlot(gui::Slot::StartPanel, windows[2], window_handler<7>, busy_handler<7>);
    gui::set_backup_progress_claimer(backup_progress);
    // Six ports get two messages apiece, in an order unlike the expected one. Twelve messages at
    // six per pass make two equal passes, and the third finds nothing.
    for (int i = 0; i < 2; ++i) {
        send_intui(windows[0], intuition::IDCMP_GADGETUP);
        send_intui(windows[1], intuition::IDCMP_GADGETUP);
        send_intui(windows[2], intuition::IDCMP_GADGETUP);
        send(engine::RequestPort);
        send(engine::NotificationPort);
        send(gui::ControlPort);
    }
    // Neither the order of registration (16, 1, 7) nor that of sending (16, 1, 7, then request,
    // progress, control) appears here. The pass goes by its own order: control, notification,
    // request, then the window slots.
    const std::vector<std::string> pass = {"control", "progress", "request", "window1", "window7", "window16"};
    exec::ULONG mask = 0;
    EXPECT_EQ(gui::DispatchAllMessages(&mask), 0);
    EXPECT_EQ(log_, pass);
    EXPECT_EQ(replied(), 6);
    log_.clear();
    EXPECT_EQ(gui::DispatchAllMessages(&mask), 0);
    EXPECT_EQ(log_, pass);
    log_.clear();
    EXPECT_EQ(gui::DispatchAllMessages(&mask), 1);
    EXPECT_TRUE(log_.empty());
}

// Stands for a handler that closes another window. It clears a slot which the running pass has not
// reached yet.
void closing_handler(IntuiMessage* message)
{
    gadtools::GT_ReplyIMsg(message);
    record("closer");
    gui::ClearWindowPortSlot(gui::Slot::GlobalSettings);
}

TEST_F(MainLoopTest, AHandlerThatClosesAWindowIsSeenByTheLaterSlotsOfTheSamePass)
{
    gui::SetWindowPortSlot(gui::Slot::StartPanel, windows[0], closing_handler, busy_handler<7>);
    gui::SetWindowPortSlot(gui::Slot::GlobalSettings, windows[1], window_handler<9>, busy_handler<9>);
    send_intui(windows[0], intuition::IDCMP_GADGETUP);
    send_intui(windows[1], intuition::IDCMP_GADGETUP);
    exec::ULONG mask = 0;
    gui::DispatchAllMessages(&mask);
    EXPECT_EQ(log_, std::vector<std::string>{"closer"});
    // The mask has to leave out the cleared slot too, or the caller would wait on the port of a
    // window that is gone.
    EXPECT_EQ(mask & exec::port_signal(windows[1]), 0u);
    // Its message stays where it was; the window's own close frees it.
    EXPECT_FALSE(exec::port_is_empty(windows[1]));
    // The message belongs to the fixture's deque, so taking it off the port is enough; the port is
    // then empty when TearDown deletes it.
    while (exec::GetMsg(windows[1])) {
    }
}

// The pick handler is a free function and cannot reach the fixture, so the test lends it the reply
// port through this pointer.
MsgPort* menu_replies = nullptr;
void menu_pick_checking_reply(exec::UWORD code)
{
    // The menu message is already back when the command runs.
    record(exec::port_is_empty(menu_replies) ? "not replied" : "replied " + std::to_string(code));
}

TEST_F(MainLoopTest, TheBackdropMenuMessageIsRepliedBeforeTheMenuCommandRuns)
{
    menu_replies = replies;
    gui::set_menu_pick_handler(menu_pick_checking_reply);
    // The Backdrop slot has no handlers of its own. The pass replies its message itself and then
    // gives the menu code to the pick handler; 0x0041 arrives there as 65.
    gui::SetWindowPortSlot(gui::Slot::Backdrop, windows[0], nullptr, nullptr);
    send_intui(windows[0], intuition::IDCMP_MENUPICK, 0x0041);
    exec::ULONG mask = 0;
    gui::DispatchAllMessages(&mask);
    EXPECT_EQ(log_, std::vector<std::string>{"replied 65"});
}

TEST_F(MainLoopTest, AReturningReplyNobodyClaimsIsFreedAndAnUnclaimedNotificationIsStillReplied)
{
    gui::set_backup_progress_claimer([](exec::Message*, exec::WORD*) -> exec::BOOL {
        record("claimer");
        return exec::FALSE;
    });
    // A message of the main process that came back from a worker.
    auto* back = new (exec::AllocVec(sizeof(exec::Message), exec::MEMF_CLEAR)) exec::Message{};
    // With NotificationPort as its reply port, the message lands there once it is replied. It
    // comes from AllocVec, not from the fixture's deque, because the pass will free it.
    back->mn_ReplyPort = engine::NotificationPort;
    exec::PutMsg(replies, back);
    // Taking the message out and replying it makes exec mark it as a reply. A plain PutMsg to
    // NotificationPort would look like a new notification, which the pass answers instead of
    // freeing.
    exec::ReplyMsg(exec::GetMsg(replies));
    exec::ULONG mask = 0;
    gui::DispatchAllMessages(&mask);
    // Offered to the run control, which keeps only its own; declined, the
    // pass frees it (ASan checks the free).
    EXPECT_EQ(log_, std::vector<std::string>{"claimer"});
    log_.clear();

    // This one is a new message from somebody else. The claimer declines it again, but the sender
    // still waits for it, so the pass must reply and not free it.
    send(engine::NotificationPort);
    gui::DispatchAllMessages(&mask);
    EXPECT_EQ(log_, std::vector<std::string>{"claimer"});
    EXPECT_EQ(replied(), 1);
}

TEST_F(MainLoopTest, TheBusyPassRepaintsAndServesNotificationsButNeverTheControlOrRequestPort)
{
    gui::SetWindowPortSlot(gui::Slot::StartPanel, windows[0], window_handler<7>, busy_handler<7>);
    // A slot without a busy handler is left out of the busy pass. The menu pick therefore stays
    // queued until the full pass at the end.
    gui::SetWindowPortSlot(gui::Slot::Backdrop, windows[1], nullptr, nullptr);
    gui::set_backup_progress_claimer(backup_progress);
    send(gui::ControlPort);
    send(engine::RequestPort);
    send_intui(windows[0], intuition::IDCMP_REFRESHWINDOW);
    send_intui(windows[1], intuition::IDCMP_MENUPICK, 1);
    send(engine::NotificationPort, 99);  // the end of a job
    exec::ULONG mask = 0;
    exec::WORD abort = 0;
    EXPECT_EQ(gui::DispatchMessagesBusy(&mask, &abort), 0);
    EXPECT_EQ(log_, (std::vector<std::string>{"busy7", "progress"}));
    EXPECT_EQ(abort, 1);
    // Ports that a busy pass does not serve must not be in its mask. A wait on that mask would
    // otherwise wake for messages that the next busy pass leaves lying.
    EXPECT_EQ(mask & (exec::port_signal(gui::ControlPort) | exec::port_signal(engine::RequestPort) |
                      exec::port_signal(windows[1])),
              0u);
    EXPECT_FALSE(exec::port_is_empty(gui::ControlPort));
    EXPECT_FALSE(exec::port_is_empty(engine::RequestPort));
    EXPECT_FALSE(exec::port_is_empty(windows[1]));
    log_.clear();
    gui::WaitBusyMessage();  // nothing left for a busy pass: one empty pass
    EXPECT_TRUE(log_.empty());
    // Nothing held back was lost: the full pass delivers the control message, the request and the
    // menu pick with code 1, in its usual order.
    gui::DispatchAllMessages(&mask);
    EXPECT_EQ(log_, (std::vector<std::string>{"control", "request", "menu1"}));
}

TEST_F(MainLoopTest, WhileTheGuiIsLockedClicksOnlyReachBusyHandlersAndTwoNotificationsGoInOnePass)
{
    gui::SetWindowPortSlot(gui::Slot::StartPanel, windows[0], window_handler<7>, busy_handler<7>);
    gui::set_backup_progress_claimer(backup_progress);
    // With the lock set, the full pass still serves the control port but sends window messages to
    // the busy handlers.
    gui::GuiLockFlag = 1;
    send_intui(windows[0], intuition::IDCMP_GADGETUP);
    send(engine::NotificationPort);
    send(engine::NotificationPort);
    send(gui::ControlPort);
    exec::ULONG mask = 0;
    EXPECT_EQ(gui::DispatchAllMessages(&mask), 0);
    // The second progress entry comes after the window slot. The notification port is visited
    // again at the end of a locked pass, so both messages go in one pass, where an unlocked pass
    // takes one.
    EXPECT_EQ(log_, (std::vector<std::string>{"control", "progress", "busy7", "progress"}));
}

TEST_F(MainLoopTest, AnAppMessageDuringABusyPassIsRefusedWithAReply)
{
    int taken = 0;
    // The claimer is a lambda without captures, so it cannot hold a reference to the local count.
    // A static pointer can be named inside it without a capture.
    static int* counter = nullptr;
    counter = &taken;
    gui::set_app_message_claimer([](exec::Message* m) -> exec::BOOL {
        ++*counter;
        exec::ReplyMsg(m);
        return exec::TRUE;
    });
    send(engine::NotificationPort);
    exec::ULONG mask = 0;
    exec::WORD abort = 0;
    // The claimer is not asked during a busy pass, yet the sender gets its message back. The same
    // message sent before a full pass does reach the claimer.
    gui::DispatchMessagesBusy(&mask, &abort);
    EXPECT_EQ(taken, 0);
    EXPECT_EQ(replied(), 1);
    send(engine::NotificationPort);
    gui::DispatchAllMessages(&mask);
    EXPECT_EQ(taken, 1);
}

TEST_F(MainLoopTest, TheLoopEndsWhenAHandlerSetsTheQuitFlag)
{
    gui::SetWindowPortSlot(gui::Slot::StartPanel, windows[0],
                           [](IntuiMessage* m) {
                               gadtools::GT_ReplyIMsg(m);
                               gui::QuitFlag = 1;
                           },
                           busy_handler<7>);
    // The message is queued before the loop starts, so the first pass finds it and the loop does
    // not go to sleep with nobody left to wake it.
    send_intui(windows[0], intuition::IDCMP_CLOSEWINDOW);
    gui::run_main_loop();
    EXPECT_EQ(gui::QuitFlag, 1);
    EXPECT_EQ(replied(), 1);
}

TEST_F(MainLoopTest, ABreakFromAnotherTaskEndsTheLoopWithTheQuitFlag)
{
    // The task is looked up here because FindTask(nullptr) names the caller; inside the thread it
    // would name the thread. The join makes sure the signal is already pending when the loop
    // starts, and a pending signal is kept until a wait takes it.
    exec::Task* self = exec::FindTask(nullptr);
    std::thread([self] { exec::Signal(self, gui::kBreakSignal); }).join();
    gui::run_main_loop();
    EXPECT_EQ(gui::QuitFlag, 1);
    EXPECT_EQ(gui::BreakFlag, 1);
}

TEST_F(MainLoopTest, ABreakThatAHandlersOwnWaitTookStillEndsTheLoop)
{
    gui::SetWindowPortSlot(gui::Slot::StartPanel, windows[0],
                           [](IntuiMessage* m) {
                               gadtools::GT_ReplyIMsg(m);
                               // As a requester waits: the break wakes it, and is kept.
                               exec::Signal(exec::FindTask(nullptr), gui::kBreakSignal);
                               // Nothing was sent to the control port, so only the break can end
                               // this wait. The wait uses up the signal, and the loop has to learn
                               // of the break from BreakFlag instead.
                               gui::wait_or_break(exec::port_signal(gui::ControlPort));
                               record("waited");
                           },
                           busy_handler<7>);
    send_intui(windows[0], intuition::IDCMP_CLOSEWINDOW);
    // The second message shows whether the loop stops in time: one log entry and one reply mean
    // that it was not dispatched.
    send_intui(windows[0], intuition::IDCMP_CLOSEWINDOW);
    gui::run_main_loop();
    EXPECT_EQ(gui::QuitFlag, 1);
    EXPECT_EQ(gui::BreakFlag, 1);
    EXPECT_EQ(log_, std::vector<std::string>{"waited"}) << "the loop went on after the break";
    EXPECT_EQ(replied(), 1);
    // The undelivered message must still be on the port. It is fetched and replied so that the
    // port is empty when it is deleted.
    IntuiMessage* left = gadtools::GT_GetIMsg(windows[0]);
    EXPECT_NE(left, nullptr);
    if (left)
        gadtools::GT_ReplyIMsg(left);
}

}  // namespace
