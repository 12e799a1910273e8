// The backup run control over stand-in workers: the Packer's decision and
// JobHeader +124, the rings' sizes, the start commands consumers first, the
// stop producer first while the ports are served, and what is left after.
#include "operation/backup_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/buffer_ring.h"
#include "core/indexed_list.h"
#include "core/settings_values.h"
#include "engine/run_state.h"
#include "selection/volume_list.h"
#include "tests/support/fake_main.h"
#include "tests/support/recording_workers.h"

namespace {

using core::CompressionMode;
using core::TaskNotification;
using core::Worker;
using core::code_of;
using operation::LONG;
using operation::ULONG;

// What the Receiver stand-in saw when its job started.
struct AtStart {
    // These are copies, taken while the job runs, because the rings, the job pointer and the
    // password are gone once the run has ended.
    ULONG senderRing = 0, receiverRing = 0;  // buffers
    ULONG bufferSize = 0;
    bool oneRing = false;
    bool noPackerStage = false;
    exec::UWORD packed = 0;  // JobHeader +124
    bool encrypt = false;
    std::string password;
};
// Filled by the command hook that SetUp installs and read by the test after the run. SetUp resets
// both variables, so a test that wants another ending sets receiverEnds after it.
AtStart atStart;
LONG receiverEnds = code_of(TaskNotification::JobFinished);  // 0: the job goes on until the run ends it

// Keeps the matching log lines in their recorded order, so the result can be compared as a
// sequence. Log lines read "Sender Quit", and a suffix with its leading space matches the whole
// last word.
std::vector<std::string> only(const std::vector<std::string>& lines, const std::string& suffix)
{
    std::vector<std::string> out;
    for (const std::string& line : lines)
        if (line.ends_with(suffix))
            out.push_back(line);
    return out;
}

// Gives each test a fresh volume list, known settings and an empty log. The settings and the hook
// are global, so TearDown has to put them back for the tests that follow.
struct BackupRunTest : ::testing::Test {
    selection::BackupJob job;
    core::IndexedList* list = nullptr;
    // Copied when the fixture is constructed, which is before SetUp changes the settings.
    core::SettingsValues saved = core::Settings;

    void SetUp() override
    {
        test_support::clear_recorded();
        atStart = AtStart{};
        receiverEnds = code_of(TaskNotification::JobFinished);
        // The table test calls SetUp again for each case, so a list from the case before may still
        // be here.
        selection::FreeVolumeListIfAny(list);
        list = core::CreateIndexedList(nullptr, selection::kVolumeListCapacity, selection::kVolumeListGrowStep);
        // This is the n of the ring sizes checked below: 4 * 3 = 12 buffers for one ring, 2 * 3 =
        // 6 for each of two.
        core::Settings.bufferLevel = 3;
        // The run uses the mode from its options; this value is here to show that the setting is
        // restored afterwards.
        core::Settings.compressionMode = 2;
        // Runs for each recorded command but acts only on the Receiver's Start, when the rings and
        // the job header must already be set up.
        test_support::OnRecordedCommand = [](Worker self, LONG command) {
            if (self != Worker::Receiver || command != code_of(core::TaskCommand::Start))
                return;
            atStart.senderRing = engine::SenderRing->count;
            atStart.receiverRing = engine::ReceiverRing->count;
            atStart.bufferSize = engine::SenderRing->bufferSize;
            // Without a Packer both pointers name the same ring, so identity is compared, not
            // size.
            atStart.oneRing = engine::SenderRing == engine::ReceiverRing;
            atStart.noPackerStage = engine::NoPackerStage;
            atStart.packed = engine::CurrentBackupJob->header.packed;
            atStart.encrypt = engine::EncryptBackup;
            atStart.password = engine::BackupPassword;
            // Reports the end of the job at once, unless the test set 0 to keep it running.
            if (receiverEnds)
                test_support::recorded_notify(receiverEnds);
        };
    }
    void TearDown() override
    {
        test_support::OnRecordedCommand = nullptr;
        selection::FreeVolumeListIfAny(list);
        list = nullptr;
        core::Settings = saved;
    }

    operation::BackupRunOptions options(CompressionMode mode, const char* password, bool encrypt)
    {
        operation::BackupRunOptions o;
        o.volumes = list;
        o.job = &job;
        o.compression = mode;
        o.password = password;
        o.encrypt = encrypt;
        // The entries are indexed by worker code. A test can replace a single one afterwards to
        // make that worker misbehave.
        for (const Worker w : {Worker::Sender, Worker::Packer, Worker::Receiver})
            o.entries[static_cast<std::size_t>(code_of(w))] = test_support::recording_worker(w);
        return o;
    }
};

TEST_F(BackupRunTest, ThePackerDecidesTheRingsAndTheHeaderAndTheOrders)
{
    struct Case {
        CompressionMode mode;
        const char* password;
        bool encrypt;
        bool packer;
        // Not the same as packer. A Packer runs for any compression or any password, but this is 1
        // only for compression or for a password with encrypt set. None with "secret" and no
        // encrypt gives a Packer and 0.
        exec::UWORD packed;  // JobHeader +124
    };
    const Case cases[] = {
        {CompressionMode::None, "", false, false, 0},
        {CompressionMode::None, "", true, false, 0},  // nothing to encrypt with
        {CompressionMode::Fast, "", false, true, 1},
        {CompressionMode::None, "secret", false, true, 0},  // only the header part is encrypted
        {CompressionMode::None, "secret", true, true, 1},
        {CompressionMode::Strong, "secret", true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.mode)) + " '" + c.password + "'" + (c.encrypt ? " encrypt" : ""));
        // The framework calls this once per test, not per case; without it the log and the copied
        // values of the last case would mix with this one.
        SetUp();
        const operation::BackupReport report = test_support::run_backup(options(c.mode, c.password, c.encrypt));
        // The message is evaluated only when the check fails, so front() is not reached on an
        // empty list.
        EXPECT_TRUE(report.failures.empty()) << report.failures.front();
        EXPECT_TRUE(report.started);
        EXPECT_TRUE(report.finished);
        EXPECT_EQ(report.packed, c.packer);

        EXPECT_EQ(atStart.noPackerStage, !c.packer);
        EXPECT_EQ(atStart.packed, c.packed);
        EXPECT_EQ(atStart.password, c.password);
        // The encrypt flag counts only together with a password: with an empty one the engine's
        // flag stays false.
        EXPECT_EQ(atStart.encrypt, c.encrypt && *c.password);
        EXPECT_EQ(atStart.bufferSize, 10240u);
        // n = 3 units: one ring of 4n, or two of 2n.
        EXPECT_EQ(atStart.oneRing, !c.packer);
        // The total is 12 buffers either way: two rings of 6, or one ring of 12 that both pointers
        // show.
        EXPECT_EQ(atStart.senderRing, c.packer ? 6u : 12u);
        EXPECT_EQ(atStart.receiverRing, c.packer ? 6u : 12u);

        const std::vector<std::string> log = test_support::recorded();
        const std::vector<std::string> starts = c.packer
            ? std::vector<std::string>{"Receiver Start", "Packer Start", "Sender Start"}
            : std::vector<std::string>{"Receiver Start", "Sender Start"};
        EXPECT_EQ(only(log, " Start"), starts) << "consumers first";
        std::vector<std::string> stops = c.packer
            ? std::vector<std::string>{"Sender Quit", "Sender ended", "Packer Quit", "Packer ended", "Receiver Quit",
                                       "Receiver ended"}
            : std::vector<std::string>{"Sender Quit", "Sender ended", "Receiver Quit", "Receiver ended"};
        std::vector<std::string> ends = log;
        // Quit and ended lines stay interleaved as recorded, so a worker told to quit before its
        // predecessor has ended would change the sequence.
        std::erase_if(ends, [](const std::string& line) { return !line.ends_with(" Quit") && !line.ends_with(" ended"); });
        EXPECT_EQ(ends, stops) << "producer first, each once the one before has ended";
        for (const char* worker : {"Sender", "Packer", "Receiver"}) {
            const auto pause = std::find(log.begin(), log.end(), std::string(worker) + " Pause");
            const auto quit = std::find(log.begin(), log.end(), std::string(worker) + " Quit");
            if (quit != log.end()) {
                // A missing Pause fails as well, since find then returns the end, which is not
                // before quit. The Packer is skipped in cases where it never ran.
                EXPECT_LT(pause, quit) << worker << " is paused before it is stopped";
            }
        }

        // Nothing of the run is left.
        EXPECT_EQ(engine::SenderRing, nullptr);
        EXPECT_EQ(engine::ReceiverRing, nullptr);
        EXPECT_EQ(engine::CurrentBackupJob, nullptr);
        EXPECT_EQ(engine::BackupPassword[0], '\0');
        EXPECT_FALSE(engine::EncryptBackup);
        EXPECT_EQ(core::Settings.compressionMode, 2) << "the settings' mode comes back";
        EXPECT_FALSE(operation::BackupPipelineActive);
        EXPECT_EQ(engine::RequestPort, nullptr) << "the run made the ports and took them away";
    }
}

TEST_F(BackupRunTest, AGiveUpAbortsAndAFailedStartStopsWhatStarted)
{
    // The report must show the job as unfinished, yet the workers are still stopped in the usual
    // order. No Packer appears, as there is neither compression nor a password.
    receiverEnds = code_of(TaskNotification::JobUnfinished);
    const operation::BackupReport gaveUp = test_support::run_backup(options(CompressionMode::None, "", false));
    EXPECT_TRUE(gaveUp.unfinished);
    EXPECT_FALSE(gaveUp.finished);
    EXPECT_EQ(only(test_support::recorded(), " ended"), (std::vector<std::string>{"Sender ended", "Receiver ended"}));

    // A Receiver that never reports its start: the Sender and the Packer are stopped again.
    test_support::clear_recorded();
    operation::BackupRunOptions o = options(CompressionMode::Fast, "", false);
    // Returns at once without reporting or recording anything, so no Receiver line can appear in
    // the log.
    o.entries[static_cast<std::size_t>(code_of(Worker::Receiver))] = [] {};
    const operation::BackupReport failed = test_support::run_backup(o);
    EXPECT_FALSE(failed.started);
    // The size is asserted first because the next line indexes the list.
    ASSERT_EQ(failed.failures.size(), 1u);
    EXPECT_EQ(failed.failures[0], "a worker did not start");
    const std::vector<std::string> log = test_support::recorded();
    EXPECT_TRUE(only(log, " Start").empty()) << "no job starts";
    EXPECT_EQ(only(log, " ended"), (std::vector<std::string>{"Sender ended", "Packer ended"}));
    EXPECT_EQ(engine::SenderRing, nullptr);
}

TEST_F(BackupRunTest, PauseAndResumeGoToEveryRunningWorkerInTurn)
{
    // Keeps the job running, so that Pause and Resume reach workers that are still busy with it.
    receiverEnds = 0;
    ASSERT_TRUE(operation::start_backup(options(CompressionMode::Fast, "", false)));
    EXPECT_TRUE(operation::BackupPipelineActive);
    operation::SendBackupTaskCommand(code_of(core::TaskCommand::Pause));
    operation::SendBackupTaskCommand(code_of(core::TaskCommand::Resume));
    // Asks for the end; the call below then serves the run until it is over and returns its
    // report.
    operation::FinishBackup();
    const operation::BackupReport report = test_support::serve_backup_to_end();
    EXPECT_TRUE(report.failures.empty()) << report.failures.front();
    const std::vector<std::string> log = test_support::recorded();
    for (const std::string worker : {"Sender", "Packer", "Receiver"}) {
        SCOPED_TRACE(worker);
        std::vector<std::string> own;
        for (const std::string& line : log)
            if (line.starts_with(worker + " "))
                own.push_back(line.substr(worker.size() + 1));
        // The first Pause and the Resume are the ones sent above. The second Pause belongs to the
        // stop, which pauses each worker before its Quit.
        EXPECT_EQ(own, (std::vector<std::string>{"Start", "Pause", "Resume", "Pause", "Quit", "ended"}));
    }
}

TEST_F(BackupRunTest, RefusedOptionsStartNothing)
{
    struct Case {
        const char* name;
        // Spoils one thing in options that are otherwise accepted, so the failure can be traced to
        // that change.
        std::function<void(operation::BackupRunOptions&)> change;
        const char* failure;
    };
    // "elevenchars" has 11 characters, one more than a password may have.
    const Case cases[] = {
        {"no job", [](auto& o) { o.job = nullptr; }, "no volume list or job"},
        {"a long password", [](auto& o) { o.password = "elevenchars"; }, "a password has at most 10 characters"},
        {"a consumer for a Packer that runs",
         [](auto& o) {
             o.compression = CompressionMode::Fast;
             o.consumerIsPacker = true;
         },
         "the test consumer cannot stand in for a Packer that runs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        operation::BackupRunOptions o = options(CompressionMode::None, "", false);
        c.change(o);
        EXPECT_FALSE(operation::start_backup(o));
        // A refused run counts as ended straight away, so its report can be taken without serving
        // anything.
        EXPECT_TRUE(operation::backup_ended());
        const operation::BackupReport report = operation::take_backup_report();
        // Exactly one failure per case also shows that those of the case before were not carried
        // over.
        EXPECT_EQ(report.failures, std::vector<std::string>{c.failure});
        EXPECT_FALSE(report.started);
    }
    // The log is not cleared between the cases, so this covers all of them.
    EXPECT_TRUE(test_support::recorded().empty());
}

}  // namespace
