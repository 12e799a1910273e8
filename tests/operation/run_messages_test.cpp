// The run control's message side against fake workers under the real
// server: requests replied at once and answered now or later, late answers
// withdrawn, unexpected requests, and the stop of workers that wait for
// their own messages while the ports are served.
#include "operation/run_messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "core/server.h"
#include "core/task_message.h"
#include "engine/run_state.h"
#include "platform/exec/ports.h"
#include "platform/exec/tasks.h"
#include "tests/support/fake_main.h"

namespace {

using core::TaskAnswer;
using core::TaskCommand;
using core::TaskMessage;
using core::TaskNotification;
using core::TaskRequest;
using core::Worker;
using core::code_of;
using operation::LONG;
using operation::ULONG;

// Requests carry the address of this array as their argument, so it needs static storage: a name
// on the worker's stack could be gone while the main side still reads it.
constexpr char kName[] = "Work:x";
// Differs from the 0 that send() uses by default, so an answer showing 7 can only have taken it
// from the request.
constexpr ULONG kSequence = 7;

// What a fake worker does once it has its job, step by step.
struct Step {
    // Ask and Notify send and go on at once. AwaitReply waits only until the worker's own request
    // is returned, AwaitAnswer until a new message arrives from the main side.
    enum Kind { Ask, AwaitReply, AwaitAnswer, Notify } kind;
    // Read by Ask and Notify only; the two waiting steps leave it at 0.
    LONG code = 0;
};

// Guards workerLog, which the worker tasks append to while the test may read it.
std::mutex logLock;
std::vector<std::string> workerLog;  // what the workers saw, in order

void log(const std::string& line)
{
    std::lock_guard guard(logLock);
    workerLog.push_back(line);
}

// Hands out a copy, so the caller can search the lines without holding the lock.
std::vector<std::string> log_lines()
{
    std::lock_guard guard(logLock);
    return workerLog;
}

// No lock guards the plan, so it has to be complete before the worker is started.
std::vector<Step> plan;           // read by the Sender stand-in only
bool notifyWhileEnding = false;   // each stand-in sends one notification after its quit and waits for it

// A worker with its own port: messages of its own are counted until they come back.
struct FakeWorker {
    const char* name;
    Worker slot;
    exec::MsgPort* port = nullptr;
    // Raised by send() and lowered wherever a reply is taken back: in next(), in job() and in the
    // closing loop of run(), which does not end before it is 0.
    ULONG outstanding = 0;
    // Set by next() or by the AwaitReply step, whichever takes the reply, and not cleared again. A
    // plan with a second Ask could therefore not wait for its reply with AwaitReply.
    bool requestBack = false;
    // Kept without a reply from its arrival until the very end of run().
    TaskMessage* quit = nullptr;

    // The message is allocated with the worker's own port, which is where next(), job() and run()
    // look for it when it comes back.
    void send(exec::MsgPort* to, LONG code, ULONG sequence = 0, core::TaskArg argument = 0)
    {
        TaskMessage* message = core::AllocTaskMessage(port);
        message->command = code;
        message->sequence = sequence;
        message->argument1 = argument;
        ++outstanding;
        exec::PutMsg(to, &message->tm_Message);
    }

    // Takes one message (waiting for it); false once the quit has come.
    TaskMessage* next()
    {
        // WaitPort only waits and takes nothing off the port, so the loop goes round to GetMsg
        // again. Replies are freed on the way; the first other message, the quit included, is
        // returned and the caller owes its reply.
        for (;;) {
            exec::Message* raw = exec::GetMsg(port);
            if (!raw) {
                exec::WaitPort(port);
                continue;
            }
            TaskMessage* message = core::as_task_message(raw);
            if (raw->mn_Node.ln_Type == exec::NT_REPLYMSG) {
                if (message->command == code_of(TaskRequest::FileExists)) {
                    log(std::string(name) + " request back");
                    requestBack = true;
                }
                // A reply gives the message back to its sender, so it is freed here. The command
                // had to be read before this.
                core::FreeTaskMessage(message);
                --outstanding;
                continue;
            }
            return message;
        }
    }

    // Makes the port known, serves commands until the quit, waits for its own messages, and
    // replies to the quit last.
    void run()
    {
        port = core::OwnTaskPort();
        // Set before the start is reported, so whoever hears the report already finds the port.
        engine::WorkerCommandPort[code_of(slot)] = port;
        core::ReportWorkerStarted(code_of(slot));
        for (;;) {
            TaskMessage* message = next();
            if (message->command == code_of(TaskCommand::Quit)) {
                quit = message;
                break;
            }
            // Copied because the message belongs to its sender again after ReplyMsg and may no
            // longer be read.
            const LONG command = message->command;
            // Replied before job() runs; otherwise the sender of Start would wait for a job that
            // itself needs the main side to serve its requests.
            exec::ReplyMsg(&message->tm_Message);
            if (command == code_of(TaskCommand::Pause))
                log(std::string(name) + " pause");
            if (command == code_of(TaskCommand::Start) && slot == Worker::Sender)
                job();
        }
        log(std::string(name) + " quit");
        if (notifyWhileEnding)
            send(engine::NotificationPort, code_of(TaskNotification::ReceiverState));
        // Its own messages come back before it ends.
        while (outstanding > 0) {
            // Inside the loop outstanding is above 0, so the test of outstanding-- holds and
            // lowers the count in the same step. Messages that are not replies go straight back to
            // their senders.
            exec::Message* raw = exec::GetMsg(port);
            if (!raw)
                exec::WaitPort(port);
            else if (raw->mn_Node.ln_Type == exec::NT_REPLYMSG && outstanding--)
                core::FreeTaskMessage(core::as_task_message(raw));
            else
                exec::ReplyMsg(raw);
        }
        // Withdrawn before the quit is replied, so nobody told of the end can still find this
        // port.
        engine::WorkerCommandPort[code_of(slot)] = nullptr;
        log(std::string(name) + " ended");
        // Comes after the last log line: a stop that waits for this reply finds "ended" in the log
        // before the next worker gets its quit.
        exec::ReplyMsg(&quit->tm_Message);
    }

    // Runs on the worker's own task. An AwaitAnswer step takes whatever message comes next that is
    // not a reply, so a plan may hold one only where an answer is due.
    void job()
    {
        for (const Step& step : plan) {
            if (step.kind == Step::Ask)
                send(engine::RequestPort, step.code, kSequence, reinterpret_cast<core::TaskArg>(kName));
            if (step.kind == Step::Notify)
                send(engine::NotificationPort, step.code);
            // Once the request is back, the main process has taken it.
            while (step.kind == Step::AwaitReply && !requestBack) {
                if (exec::Message* raw = exec::GetMsg(port)) {
                    core::FreeTaskMessage(core::as_task_message(raw));  // only our request comes meanwhile
                    --outstanding;
                    requestBack = true;
                } else {
                    exec::WaitPort(port);
                }
            }
            if (step.kind == Step::AwaitAnswer) {
                // next() also takes the returned request on its way and logs it, which puts
                // "request back" ahead of the answer line.
                TaskMessage* answer = next();
                log(std::string(name) + " answer " + std::to_string(answer->command) + " value " +
                    std::to_string(answer->argument1) + " sequence " + std::to_string(answer->sequence));
                exec::ReplyMsg(&answer->tm_Message);
            }
        }
    }
};

void sender_task()
{
    FakeWorker worker{"Sender", Worker::Sender};
    worker.run();
}

void receiver_task()
{
    FakeWorker worker{"Receiver", Worker::Receiver};
    worker.run();
}

struct RunMessagesTest : ::testing::Test {
    void SetUp() override
    {
        // Done without the lock, so no worker may be running when SetUp is called.
        workerLog.clear();
        plan.clear();
        notifyWhileEnding = false;
        core::WorkerEntries[code_of(Worker::Sender)] = sender_task;
        core::WorkerEntries[code_of(Worker::Receiver)] = receiver_task;
    }

    // Starts the Sender stand-in on the plan, serves until it reports the end, stops it.
    void run_plan(test_support::FakeMain& main)
    {
        ASSERT_TRUE(main.open());
        ASSERT_NE(core::StartWorkerTask(code_of(Worker::Sender)), nullptr);
        main.send_and_wait(Worker::Sender, code_of(TaskCommand::Start));
        // The condition is never true, so serving has to end by the job's own end; the plans run
        // here close with JobFinished or JobUnfinished.
        EXPECT_TRUE(main.serve_until([] { return false; }));
        main.stop_workers({Worker::Sender});
    }
};

const std::string kAnswerFirst = "Sender answer " + std::to_string(code_of(TaskAnswer::First));

TEST_F(RunMessagesTest, ARequestIsRepliedAtOnceAndAnsweredAfterwards)
{
    plan = {{Step::Ask, code_of(TaskRequest::FileExists)},
            {Step::AwaitAnswer},
            {Step::Notify, code_of(TaskNotification::JobFinished)}};
    test_support::FakeMain main;
    main.script.answers[code_of(TaskRequest::FileExists)] = code_of(TaskAnswer::First);
    run_plan(main);
    ASSERT_EQ(main.requests.size(), 1u);
    EXPECT_EQ(main.requests[0].text, kName);
    EXPECT_EQ(main.requests[0].answer, code_of(TaskAnswer::First));
    EXPECT_TRUE(main.failures.empty());
    const std::vector<std::string> lines = log_lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Sender request back") << "the request comes back before its answer";
    EXPECT_EQ(lines[1], kAnswerFirst + " value 0 sequence 7") << "the answer carries the request's sequence";
}

TEST_F(RunMessagesTest, ALateAnswerGoesOutOnlyWhenSent)
{
    plan = {{Step::Ask, code_of(TaskRequest::FileExists)},
            {Step::AwaitAnswer},
            {Step::Notify, code_of(TaskNotification::JobFinished)}};
    test_support::FakeMain main;
    main.script.answer = [](const operation::SeenRequest&) -> std::optional<LONG> { return operation::kAnswerLater; };
    ASSERT_TRUE(main.open());
    ASSERT_NE(core::StartWorkerTask(code_of(Worker::Sender)), nullptr);
    main.send_and_wait(Worker::Sender, code_of(TaskCommand::Start));
    // The worker now sits in AwaitAnswer and cannot send JobFinished, so the request is certain to
    // be still open when the late answer goes out.
    EXPECT_TRUE(main.serve_until([&] { return !main.requests.empty(); }));
    ASSERT_EQ(main.awaiting.size(), 1u);
    EXPECT_EQ(main.requests[0].answer, 0) << "no answer yet";
    // The 42 differs from the default value 0, so the log line "value 42 sequence 7" shows that
    // both the value and the request's sequence were carried.
    EXPECT_TRUE(operation::send_late_answer(main, code_of(TaskAnswer::First), 42));
    EXPECT_TRUE(main.serve_until([] { return false; }));
    main.stop_workers({Worker::Sender});
    EXPECT_EQ(main.requests[0].answer, code_of(TaskAnswer::First));
    const std::vector<std::string> lines = log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), kAnswerFirst + " value 42 sequence 7"), lines.end());
    EXPECT_FALSE(operation::send_late_answer(main, code_of(TaskAnswer::First))) << "nothing waits any more";
}

// A withdrawn request (the awaited medium arrived) and the end of the job
// each end the wait for a late answer: none is sent afterwards.
TEST_F(RunMessagesTest, WithdrawalAndTheEndDropALateAnswer)
{
    for (const LONG ending : {code_of(TaskNotification::RequestWithdrawn), code_of(TaskNotification::JobUnfinished)}) {
        SCOPED_TRACE(ending);
        // The framework calls SetUp once per test, so the second round has to clear the first
        // round's log and plan itself.
        SetUp();
        // The request and the notification go to different ports, so their order is not fixed by
        // sending. AwaitReply makes sure the request has been taken before the notification that
        // ends it is sent.
        plan = {{Step::Ask, code_of(TaskRequest::FileExists)}, {Step::AwaitReply}, {Step::Notify, ending}};
        test_support::FakeMain main;
        main.script.answer = [](const operation::SeenRequest&) -> std::optional<LONG> {
            return operation::kAnswerLater;
        };
        ASSERT_TRUE(main.open());
        ASSERT_NE(core::StartWorkerTask(code_of(Worker::Sender)), nullptr);
        main.send_and_wait(Worker::Sender, code_of(TaskCommand::Start));
        // After RequestWithdrawn this plan sends no end of the job, so the wait looks for the
        // notification itself.
        EXPECT_TRUE(main.serve_until([&] {
            return std::find(main.notifications.begin(), main.notifications.end(), ending) != main.notifications.end();
        }));
        ASSERT_EQ(main.requests.size(), 1u);
        EXPECT_TRUE(main.awaiting.empty());
        EXPECT_FALSE(operation::send_late_answer(main, code_of(TaskAnswer::First)));
        main.stop_workers({Worker::Sender});
    }
}

TEST_F(RunMessagesTest, AnUnexpectedRequestIsAFailureAndQuitsTheJob)
{
    // The script is left without an answer for this request. The worker still gets one, Quit with
    // sequence 7, and so does not hang in AwaitAnswer.
    plan = {{Step::Ask, code_of(TaskRequest::FileExists)},
            {Step::AwaitAnswer},
            {Step::Notify, code_of(TaskNotification::JobUnfinished)}};
    test_support::FakeMain main;
    run_plan(main);
    ASSERT_EQ(main.failures.size(), 1u);
    EXPECT_EQ(main.failures[0], "unexpected request 47 (Work:x)");
    const std::vector<std::string> lines = log_lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "Sender answer " + std::to_string(code_of(TaskAnswer::Quit)) + " value 0 sequence 7"),
              lines.end());
}

// Workers that send on their way out and wait for it: the stop ends only
// because the ports are served, and each is stopped once the one before is gone.
TEST_F(RunMessagesTest, WorkersAreStoppedInTurnWhileThePortsAreServed)
{
    notifyWhileEnding = true;
    test_support::FakeMain main;
    ASSERT_TRUE(main.open());
    ASSERT_NE(core::StartWorkerTask(code_of(Worker::Sender)), nullptr);
    ASSERT_NE(core::StartWorkerTask(code_of(Worker::Receiver)), nullptr);
    main.stop_workers({Worker::Sender, Worker::Receiver});
    EXPECT_FALSE(core::worker_is_running(code_of(Worker::Sender)));
    EXPECT_FALSE(core::worker_is_running(code_of(Worker::Receiver)));
    std::vector<std::string> stops = log_lines();
    // Pause lines are dropped so that only the order of quits and ends is compared.
    std::erase_if(stops, [](const std::string& line) { return line.ends_with(" pause"); });
    EXPECT_EQ(stops, (std::vector<std::string>{"Sender quit", "Sender ended", "Receiver quit", "Receiver ended"}));
    EXPECT_EQ(std::count(main.notifications.begin(), main.notifications.end(),
                         code_of(TaskNotification::ReceiverState)),
              2);
}

TEST_F(RunMessagesTest, TheRunPortsAreMadeOnlyWhenMissing)
{
    ASSERT_EQ(engine::RequestPort, nullptr);
    {
        // The inner scope destroys this object before the ports are checked for null again.
        test_support::FakeMain main;
        ASSERT_TRUE(main.open());
        EXPECT_NE(engine::RequestPort, nullptr);
        EXPECT_NE(engine::NotificationPort, nullptr);
        EXPECT_NE(core::ServerPort, nullptr);
    }
    EXPECT_EQ(engine::RequestPort, nullptr) << "made by the run, gone with it";
    EXPECT_EQ(engine::NotificationPort, nullptr);
    EXPECT_EQ(core::ServerPort, nullptr);

    // Made ahead of the run this time: open() must take these ports over, and the end of the run
    // must leave them for delete_run_ports().
    ASSERT_TRUE(engine::create_run_ports());
    exec::MsgPort* request = engine::RequestPort;
    {
        test_support::FakeMain main;
        ASSERT_TRUE(main.open());
        EXPECT_EQ(engine::RequestPort, request) << "the program's own ports are used";
    }
    EXPECT_EQ(engine::RequestPort, request) << "and stay";
    engine::delete_run_ports();
    EXPECT_EQ(engine::RequestPort, nullptr);
}

}  // namespace
