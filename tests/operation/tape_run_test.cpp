// Whole runs to and from the virtual tape drive through the run control: the
// real Sender, Packer and Receiver write tape cartridges of a library, the
// real Reader, Unpacker and Writer read them back, and the trees are checked
// byte for byte on the host. The tape questions are answered as the tools
// answer them (operation::TapeRunAnswers).
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/error_list.h"
#include "core/settings_values.h"
#include "core/streamer_settings.h"
#include "core/timer_request.h"
#include "engine/backup_catalog.h"
#include "engine/run_state.h"
#include "engine/tape_medium.h"
#include "engine/tape_reader.h"
#include "operation/backup_run.h"
#include "operation/restore_run.h"
#include "operation/tape_answers.h"
#include "platform/devices/backends/virtual_tape/tape_image.h"
#include "platform/devices/backends/virtual_tape/tape_library.h"
#include "platform/devices/builtin_devices.h"
#include "platform/devices/scsi.h"
#include "platform/devices/timer.h"
#include "selection/volume_list.h"
#include "tape/tape_catalog.h"
#include "tape/tape_format.h"
#include "tape/tape_list.h"
#include "tape/tape_ui.h"
#include "tests/support/fake_main.h"
#include "tests/support/tree_fixture.h"

namespace {

namespace fs = std::filesystem;
using core::code_of;
using core::TaskAnswer;
using core::TaskRequest;

constexpr exec::ULONG kUnit = 6;

// Every regular file under root, by its relative path, with its bytes.
std::map<std::string, std::string> files_of(const fs::path& root)
{
    std::map<std::string, std::string> out;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        out[fs::relative(entry.path(), root).string()] =
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return out;
}

namespace vt = devices::virtual_tape;

// The objects of a cartridge image, as the drive holds them.
struct TapeObject {
    vt::ObjectKind kind = vt::ObjectKind::Block;
    std::vector<std::uint8_t> data;
};

std::vector<TapeObject> objects_of(const std::string& image)
{
    vt::ImageFile file;
    bool readOnly = false;
    std::string why;
    EXPECT_TRUE(vt::open_image(image, &file, &readOnly, &why)) << why;
    std::vector<TapeObject> out;
    for (const vt::Object& object : file.scan.objects) {
        TapeObject o;
        o.kind = object.kind;
        o.data.resize(object.length);
        EXPECT_TRUE(vt::read_object_data(file, object, o.data));
        out.push_back(std::move(o));
    }
    return out;
}

void write_objects(const std::string& image, const std::vector<TapeObject>& objects)
{
    vt::ImageHeader header;
    {
        vt::ImageFile file;
        bool readOnly = false;
        std::string why;
        ASSERT_TRUE(vt::open_image(image, &file, &readOnly, &why)) << why;
        header = file.header;
    }
    fs::remove(image);
    std::string why;
    ASSERT_TRUE(vt::create_image(image, header, &why)) << why;
    vt::ImageFile file;
    bool readOnly = false;
    ASSERT_TRUE(vt::open_image(image, &file, &readOnly, &why)) << why;
    for (const TapeObject& o : objects)
        ASSERT_TRUE(vt::append_object(file, o.kind, o.data));
    ASSERT_TRUE(vt::sync_image(file));
}

// Indexes of the filemarks among the objects.
std::vector<std::size_t> filemarks_of(const std::vector<TapeObject>& objects)
{
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < objects.size(); ++i)
        if (objects[i].kind == vt::ObjectKind::Filemark)
            out.push_back(i);
    return out;
}

std::uint32_t be32(const std::vector<std::uint8_t>& bytes, std::size_t at)
{
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           bytes[at + 3];
}

class TapeRunTest : public ::testing::Test {
protected:
    test_support::TreeFixture fixture;
    std::shared_ptr<devices::virtual_tape::TapeLibrary> library;
    core::StreamerSettings savedStored;
    // Asked first by the backups' script; nullopt leaves the question to the tools' answers.
    std::function<std::optional<exec::LONG>(const operation::SeenRequest&)> firstAnswer;

    void SetUp() override
    {
        core::FreeErrorRecords();
        savedStored = core::StoredStreamerSettings;
        ASSERT_EQ(fixture.build(R"(
volume Src
volume Dest
volume Cat
volume Lib
file Src:t/a size=70000 seed=1
file Src:t/b size=0
file Src:t/sub/c size=250000 seed=2
file Src:t/sub/d size=123 seed=3
dir Src:t/empty
)"),
                  "");
        devices::register_builtin_devices();
        core::Settings.scsiDevice = {};
        std::snprintf(core::Settings.scsiDevice.data(), core::Settings.scsiDevice.size(), "%s", devices::SCSINAME);
        core::Settings.scsiUnit = kUnit;
        core::TapeCatalogPath = {};
        std::strcpy(core::TapeCatalogPath.data(), "Cat:");
        core::StreamerSettings& s = core::StoredStreamerSettings;
        s = core::StreamerSettings{};
        s.MaxBlockLength = 0x100000;
        s.MaxTransfer = 8192;
        s.AnsiVersion = 2;
        // No stall wait after a tape change: the virtual drive is ready at once.
        s.Options = core::kStreamerOptionEarlyWarning | core::kStreamerOptionLocateByMarks |
                    core::kStreamerOptionSyncCounter;
        tape::TapeUi ui;
        ui.delay = [](exec::LONG) {};
        tape::set_tape_ui(ui);
        make_library(8u << 20);
    }

    void TearDown() override
    {
        devices::detach_scsi_unit(kUnit);
        tape::set_tape_ui({});
        core::StoredStreamerSettings = savedStored;
        core::close_timer_templates();
        core::FreeErrorRecords();
        selection::FreeVolumeListIfAny(selection::RestoreVolumeList);
        selection::RestoreVolumeList = nullptr;
    }

    void make_library(std::uint64_t capacity, std::uint64_t earlyWarning = 0)
    {
        library = std::make_shared<devices::virtual_tape::TapeLibrary>(fixture.roots["Lib"], capacity, earlyWarning);
        devices::attach_scsi_unit(kUnit, library->drive());
    }

    // Loads the highest cartridge (or the first), as the tools do.
    void load_last()
    {
        std::string why;
        ASSERT_TRUE(library->load(std::max(1u, library->highest()), &why)) << why;
    }

    operation::BackupReport backup(exec::ULONG overwriteSet = 0,
                                   core::CompressionMode compression = core::CompressionMode::None,
                                   const std::string& password = {}, bool encrypt = false,
                                   std::string* refusal = nullptr)
    {
        load_last();
        auto answers = std::make_shared<operation::TapeRunAnswers>();
        answers->library = library;
        answers->writing = true;
        answers->write.overwriteSet = overwriteSet;
        answers->firstCartridge = library->loaded();
        core::IndexedList* list =
            core::CreateIndexedList(nullptr, selection::kVolumeListCapacity, selection::kVolumeListGrowStep);
        EXPECT_EQ(operation::add_selected_path(list, "Src:t"), "");
        core::Settings.medium = 2;
        core::Settings.blockDeviceMedium = 0;
        selection::BackupJob job;
        operation::BackupRunOptions options;
        options.volumes = list;
        options.job = &job;
        options.compression = compression;
        options.password = password;
        options.encrypt = encrypt;
        options.script.answer = [this, answers](const operation::SeenRequest& seen) -> std::optional<exec::LONG> {
            if (firstAnswer)
                if (const std::optional<exec::LONG> answer = firstAnswer(seen))
                    return answer;
            return answers->answer(seen);
        };
        options.script.value = [answers](const operation::SeenRequest& seen) { return answers->value(seen); };
        operation::BackupReport report = test_support::run_backup(options);
        selection::FreeVolumeListIfAny(list);
        if (refusal)
            *refusal = answers->refusal;
        return report;
    }

    operation::RestoreReport restore(bool compare, exec::ULONG set = 0, const std::string& password = {},
                                     std::string* refusal = nullptr)
    {
        load_last();
        auto answers = std::make_shared<operation::TapeRunAnswers>();
        answers->library = library;
        answers->writing = false;
        answers->read.set = set;
        answers->firstCartridge = library->loaded();
        core::Settings.blockDeviceMedium = 0;
        operation::RestoreRunOptions options;
        options.tape = true;
        options.password = password;
        options.destination = "Dest:";
        options.compare = compare;
        options.policy = 2;
        options.script.answers[code_of(TaskRequest::CancelQuestion)] = code_of(TaskAnswer::First);
        options.script.answer = [answers](const operation::SeenRequest& seen) { return answers->answer(seen); };
        options.script.value = [answers](const operation::SeenRequest& seen) { return answers->value(seen); };
        operation::RestoreReport report = test_support::run_restore(options);
        if (refusal)
            *refusal = answers->refusal;
        return report;
    }

    void expect_restored_exactly()
    {
        fs::remove_all(fixture.roots["Dest"] + "/t");
        std::string refusal;
        const operation::RestoreReport report = restore(false, 0, {}, &refusal);
        ASSERT_TRUE(report.finished) << refusal << (report.failures.empty() ? "" : " " + report.failures.front());
        EXPECT_TRUE(report.failures.empty()) << report.failures.front();
        EXPECT_EQ(files_of(fixture.roots["Dest"] + "/t"), files_of(fixture.roots["Src"] + "/t"));
        EXPECT_TRUE(fs::is_directory(fixture.roots["Dest"] + "/t/empty"));
        const operation::RestoreReport compared = restore(true);
        ASSERT_TRUE(compared.finished);
        EXPECT_EQ(compared.counts.restoredOrEqual, 4u);
        EXPECT_EQ(compared.counts.differentContents + compared.counts.notWrittenOrMissing, 0u);
    }
};

TEST_F(TapeRunTest, BackupToTapeComesBackExactWithAndWithoutSequenceNumbers)
{
    for (const bool sequence : {true, false}) {
        SCOPED_TRACE(sequence ? "sequence numbers" : "no sequence numbers");
        fs::remove_all(fixture.roots["Lib"]);
        fs::create_directories(fixture.roots["Lib"]);
        devices::detach_scsi_unit(kUnit);
        make_library(8u << 20);
        if (sequence)
            core::StoredStreamerSettings.Options |= core::kStreamerOptionSyncCounter;
        else
            core::StoredStreamerSettings.Options &= static_cast<exec::UWORD>(~core::kStreamerOptionSyncCounter);
        std::string refusal;
        const operation::BackupReport report = backup(0, core::CompressionMode::None, {}, false, &refusal);
        ASSERT_TRUE(report.finished) << refusal << (report.failures.empty() ? "" : " " + report.failures.front());
        ASSERT_TRUE(report.failures.empty()) << report.failures.front();
        EXPECT_EQ(library->highest(), 1u);
        expect_restored_exactly();
    }
}

TEST_F(TapeRunTest, SecondSetIsAppendedAndBothComeBack)
{
    ASSERT_TRUE(backup().finished);
    // The source changes; the second set holds the new bytes, the first the old.
    const std::map<std::string, std::string> before = files_of(fixture.roots["Src"] + "/t");
    {
        std::ofstream out(fixture.roots["Src"] + "/t/a", std::ios::binary | std::ios::trunc);
        out << "the second set's bytes";
    }
    std::string refusal;
    ASSERT_TRUE(backup(0, core::CompressionMode::None, {}, false, &refusal).finished) << refusal;
    EXPECT_EQ(library->highest(), 1u);
    fs::remove_all(fixture.roots["Dest"] + "/t");
    ASSERT_TRUE(restore(false).finished);
    EXPECT_EQ(files_of(fixture.roots["Dest"] + "/t"), files_of(fixture.roots["Src"] + "/t"));
    fs::remove_all(fixture.roots["Dest"] + "/t");
    const operation::RestoreReport first = restore(false, 1, {}, &refusal);
    ASSERT_TRUE(first.finished) << refusal;
    EXPECT_EQ(files_of(fixture.roots["Dest"] + "/t"), before);
}

TEST_F(TapeRunTest, OverwriteOfAChosenSetKeepsTheOnesBefore)
{
    // Direct LOCATE in fixed mode, so that set 2 can be written over.
    core::StoredStreamerSettings.UseDirectLocate = 1;
    core::StoredStreamerSettings.OverwriteEnabled = 1;
    ASSERT_TRUE(backup().finished);
    ASSERT_TRUE(backup().finished);
    ASSERT_TRUE(backup().finished);
    std::string refusal;
    ASSERT_TRUE(backup(2, core::CompressionMode::None, {}, false, &refusal).finished) << refusal;
    // The catalog now holds sets 1 and 2.
    fs::remove_all(fixture.roots["Dest"] + "/t");
    const operation::RestoreReport last = restore(false, 0, {}, &refusal);
    ASSERT_TRUE(last.finished) << refusal;
    EXPECT_EQ(files_of(fixture.roots["Dest"] + "/t"), files_of(fixture.roots["Src"] + "/t"));
    const operation::RestoreReport third = restore(false, 3, {}, &refusal);
    EXPECT_FALSE(third.finished) << "set 3 was overwritten and left the catalog";
    fs::remove_all(fixture.roots["Dest"] + "/t");
    ASSERT_TRUE(restore(false, 1, {}, &refusal).finished) << refusal;
    EXPECT_EQ(files_of(fixture.roots["Dest"] + "/t"), files_of(fixture.roots["Src"] + "/t"));
}

TEST_F(TapeRunTest, BackupRunsOntoASecondTapeAndComesBackAcrossBoth)
{
    struct Case {
        core::CompressionMode mode;
        const char* password;
        bool encrypt;
        bool earlyWarning;  // the tape ends at its early warning; else at the drive's VOLUME OVERFLOW
        std::uint64_t capacity = 200u << 10;
        std::uint64_t earlyZone = 32u << 10;
        exec::ULONG maxTransfer = 8192;
    };
    const Case cases[] = {
        {core::CompressionMode::None, "", false, true},
        {core::CompressionMode::Fast, "secret", true, true},
        {core::CompressionMode::None, "", false, false},
        // A buffer larger than a tape's room before its early warning: each tape keeps one.
        {core::CompressionMode::None, "", false, true, 100u << 10, 80u << 10, 65536},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("password '") + c.password + "'" + (c.earlyWarning ? "" : ", to the hard end"));
        if (c.earlyWarning)
            core::StoredStreamerSettings.Options |= core::kStreamerOptionEarlyWarning;
        else
            core::StoredStreamerSettings.Options &= static_cast<exec::UWORD>(~core::kStreamerOptionEarlyWarning);
        fs::remove_all(fixture.roots["Lib"]);
        fs::remove_all(fixture.roots["Cat"]);
        fs::create_directories(fixture.roots["Lib"]);
        fs::create_directories(fixture.roots["Cat"]);
        devices::detach_scsi_unit(kUnit);
        // A cartridge smaller than the backup: its early warning comes in the data part.
        make_library(c.capacity, c.earlyZone);
        core::StoredStreamerSettings.MaxTransfer = c.maxTransfer;
        std::string refusal;
        const operation::BackupReport report = backup(0, c.mode, c.password, c.encrypt, &refusal);
        ASSERT_TRUE(report.finished) << refusal << (report.failures.empty() ? "" : " " + report.failures.front());
        EXPECT_GE(library->highest(), 2u);
        // The restore starts from the first cartridge, the one of the set's beginning.
        std::string why;
        ASSERT_TRUE(library->load(1, &why));
        fs::remove_all(fixture.roots["Dest"] + "/t");
        auto answers = std::make_shared<operation::TapeRunAnswers>();
        answers->library = library;
        answers->writing = false;
        answers->read.set = 1;
        answers->firstCartridge = 1;
        operation::RestoreRunOptions options;
        options.tape = true;
        options.password = c.password;
        options.destination = "Dest:";
        options.policy = 2;
        options.script.answers[code_of(TaskRequest::CancelQuestion)] = code_of(TaskAnswer::First);
        options.script.answer = [answers](const operation::SeenRequest& seen) { return answers->answer(seen); };
        options.script.value = [answers](const operation::SeenRequest& seen) { return answers->value(seen); };
        const operation::RestoreReport restored = test_support::run_restore(options);
        ASSERT_TRUE(restored.finished) << answers->refusal
                                       << (restored.failures.empty() ? "" : " " + restored.failures.front());
        EXPECT_TRUE(restored.failures.empty()) << restored.failures.front();
        EXPECT_EQ(files_of(fixture.roots["Dest"] + "/t"), files_of(fixture.roots["Src"] + "/t"));
        core::FreeErrorRecords();
    }
}

TEST_F(TapeRunTest, ReaderTellsWhatTheTapeDoesAtEveryStepOfAPassAndAtEachChangeWhileReadingTheDirectory)
{
    fs::remove_all(fixture.roots["Lib"]);
    fs::create_directories(fixture.roots["Lib"]);
    devices::detach_scsi_unit(kUnit);
    make_library(200u << 10, 32u << 10);
    std::string refusal;
    ASSERT_TRUE(backup(0, core::CompressionMode::None, {}, false, &refusal).finished) << refusal;
    ASSERT_EQ(library->highest(), 2u);
    std::string why;
    ASSERT_TRUE(library->load(1, &why)) << why;
    auto answers = std::make_shared<operation::TapeRunAnswers>();
    answers->library = library;
    answers->writing = false;
    answers->read.set = 1;
    answers->firstCartridge = 1;
    std::vector<engine::ReaderTapeState> states;
    operation::RestoreRunOptions options;
    options.tape = true;
    options.destination = "Dest:";
    options.policy = 2;
    options.script.answers[code_of(TaskRequest::CancelQuestion)] = code_of(TaskAnswer::First);
    options.script.answer = [answers](const operation::SeenRequest& seen) { return answers->answer(seen); };
    options.script.value = [answers](const operation::SeenRequest& seen) { return answers->value(seen); };
    options.onNotification = [&states](const core::TaskMessage& message) {
        if (message.command == code_of(core::TaskNotification::ReaderState))
            states.push_back(engine::get_reader_tape_state(message));
    };
    const operation::RestoreReport report = test_support::run_restore(options);
    ASSERT_TRUE(report.finished) << answers->refusal;
    ASSERT_GE(states.size(), 4u);

    using engine::TapeActivity;
    EXPECT_EQ(states.front().activity, TapeActivity::Rewinding);
    EXPECT_EQ(states.front().tapeNumber, 1u);
    // The directory reading tells each change only: up to its tape standing
    // at the set, no activity comes twice in a row.
    std::size_t i = 0;
    for (; i < states.size() && states[i].activity != TapeActivity::WaitingForData; ++i) {
        const auto a = static_cast<int>(states[i].activity);
        EXPECT_TRUE(a == 1 || a == 2 || a == 4 || a == 7) << a;
        if (i > 0) {
            EXPECT_NE(states[i].activity, states[i - 1].activity) << "message " << i;
        }
    }
    ASSERT_LT(i, states.size()) << "the positioning ends waiting for data";

    // The pass tells every read: the tapes in order, the blocks counted up,
    // the second tape's positioning ending in waiting for data, and its
    // data read after that.
    std::size_t readsInARow = 0, most = 0;
    exec::ULONG tapeSeen = 1, blocks = 0, blocksAtTape2 = 0;
    bool waitedOnTape2 = false, readTape2 = false;
    for (++i; i < states.size(); ++i) {
        const engine::ReaderTapeState& s = states[i];
        EXPECT_GE(s.tapeNumber, tapeSeen);
        tapeSeen = s.tapeNumber;
        if (s.activity == TapeActivity::ReadingData) {
            EXPECT_GE(s.blockCounter, blocks);
            blocks = s.blockCounter;
            most = std::max(most, ++readsInARow);
        } else {
            readsInARow = 0;
        }
        if (s.tapeNumber == 2 && s.activity == TapeActivity::WaitingForData) {
            waitedOnTape2 = true;
            blocksAtTape2 = s.blockCounter;
        }
        if (waitedOnTape2 && s.activity == TapeActivity::ReadingData && s.blockCounter > blocksAtTape2)
            readTape2 = true;
    }
    EXPECT_GE(most, 2u);
    EXPECT_GT(blocks, 0u);
    EXPECT_TRUE(readTape2);
}

TEST_F(TapeRunTest, CatalogFileThatCannotBeWrittenIsRetriedIgnoredOrEndsTheBackup)
{
    struct Case {
        const char* what;
        const char* file;   // in the tape's catalog directory
        std::vector<exec::LONG> answers;  // to TapeIndexWriteError, then to the cancel question
        bool finished;
        bool written;       // the file is there in the end
        std::size_t asked;  // TapeIndexWriteError questions
    };
    const exec::LONG retry = code_of(TaskAnswer::First), ignore = code_of(TaskAnswer::Ignore),
                     cancel = code_of(TaskAnswer::Cancel), quit = code_of(TaskAnswer::Quit);
    const Case cases[] = {
        {"index, retry", "Index", {retry}, true, true, 1},
        {"index, ignore each time", "Index", {ignore, ignore}, true, false, 2},
        {"index, cancel taken back", "Index", {cancel, retry}, true, true, 1},
        {"index, cancel", "Index", {cancel, quit}, false, false, 1},
        {"file list, retry", "001.Filelist", {retry}, true, true, 1},
        {"file list, ignore", "001.Filelist", {ignore}, true, false, 1},
        {"file list, cancel", "001.Filelist", {cancel, quit}, false, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(fixture.roots["Lib"]);
        fs::remove_all(fixture.roots["Cat"]);
        fs::create_directories(fixture.roots["Lib"]);
        fs::create_directories(fixture.roots["Cat"]);
        devices::detach_scsi_unit(kUnit);
        make_library(8u << 20);
        firstAnswer = nullptr;
        ASSERT_TRUE(backup().finished);
        // The tape's directory: the one the first set made.
        std::string dir;
        for (const fs::directory_entry& e : fs::directory_iterator(fixture.roots["Cat"]))
            if (e.is_directory())
                dir = e.path().string();
        ASSERT_FALSE(dir.empty());
        // The file cannot be made: a directory with something in it stands in
        // its place (the catalog goes in under a new name first).
        const std::string blocked = dir + "/" + c.file + (std::string(c.file) == "Index" ? ".new" : "");
        const auto block = [&] {
            fs::create_directories(blocked);
            std::ofstream(blocked + "/keep") << "x";
        };
        block();
        const std::vector<std::uint8_t> indexBefore = [&] {
            std::ifstream in(dir + "/Index", std::ios::binary);
            return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
        }();
        std::size_t next = 0, asked = 0;
        firstAnswer = [&](const operation::SeenRequest& seen) -> std::optional<exec::LONG> {
            if (seen.code != code_of(TaskRequest::TapeIndexWriteError) &&
                seen.code != code_of(TaskRequest::CancelQuestion))
                return std::nullopt;
            if (seen.code == code_of(TaskRequest::TapeIndexWriteError)) {
                ++asked;
                EXPECT_EQ(seen.argument2, 1) << "Ignore is offered";
            }
            const exec::LONG answer = next < c.answers.size() ? c.answers[next++] : ignore;
            if (answer == retry)
                fs::remove_all(blocked);  // the user made room
            return answer;
        };
        const operation::BackupReport report = backup();
        firstAnswer = nullptr;
        EXPECT_EQ(report.finished, c.finished);
        EXPECT_EQ(asked, c.asked);
        const bool isIndex = std::string(c.file) == "Index";
        if (isIndex) {
            std::ifstream in(dir + "/Index", std::ios::binary);
            const std::vector<std::uint8_t> after((std::istreambuf_iterator<char>(in)), {});
            // Written: the Index holds the second set; else it stays as the first set left it.
            EXPECT_EQ(after != indexBefore, c.written);
            EXPECT_EQ(be32(after, 582), c.written ? 2u : 1u) << "the sets in the Index";
        } else {
            EXPECT_EQ(fs::is_regular_file(dir + "/" + c.file), c.written);
            if (c.written) {
                EXPECT_GT(fs::file_size(dir + "/" + c.file), 170u);
            }
        }
        EXPECT_FALSE(fs::exists(dir + "/Index.new") && fs::is_regular_file(dir + "/Index.new"))
            << "no partial catalog stays";
        fs::remove_all(blocked);
        core::FreeErrorRecords();
    }
}

TEST_F(TapeRunTest, DataThatIsNotWantedIsPassedOverByLocateOrSpaceInsteadOfRead)
{
    // A large entry first, then the tree; the compare finds no folder for the
    // large one, so that the pass moves over its data to the tree's.
    {
        fs::create_directories(fixture.roots["Src"] + "/big");
        std::ofstream out(fixture.roots["Src"] + "/big/blob", std::ios::binary);
        std::string bytes(3u << 20, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
        out << bytes;
    }
    fs::copy(fixture.roots["Src"] + "/t", fixture.roots["Dest"] + "/t", fs::copy_options::recursive);
    struct Case {
        const char* what;
        exec::UWORD space, direct, locateByMarks;
        bool sequence;
        std::uint8_t moveOpcode;  // the command that moves over the blocks, 0 none
    };
    const Case cases[] = {
        {"read on", 0, 0, 1, true, 0},
        {"space, sequence numbers", 1, 0, 1, true, 0x11},
        {"space, no sequence numbers", 1, 0, 1, false, 0x11},
        {"locate, sequence numbers", 0, 1, 1, true, 0x2B},
        {"locate, no sequence numbers", 0, 1, 1, false, 0x2B},
        {"space the drive does not do itself: read on", 1, 0, 0, true, 0},
    };
    exec::ULONG readOn = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(fixture.roots["Lib"]);
        fs::remove_all(fixture.roots["Cat"]);
        fs::create_directories(fixture.roots["Lib"]);
        fs::create_directories(fixture.roots["Cat"]);
        devices::detach_scsi_unit(kUnit);
        make_library(16u << 20);
        core::StreamerSettings& st = core::StoredStreamerSettings;
        st.UseSpaceLocate = c.space;
        st.UseDirectLocate = c.direct;
        st.Options = static_cast<exec::UWORD>(core::kStreamerOptionEarlyWarning |
                                              (c.locateByMarks ? core::kStreamerOptionLocateByMarks : 0) |
                                              (c.sequence ? core::kStreamerOptionSyncCounter : 0));
        load_last();
        auto answers = std::make_shared<operation::TapeRunAnswers>();
        answers->library = library;
        answers->firstCartridge = library->loaded();
        core::IndexedList* list =
            core::CreateIndexedList(nullptr, selection::kVolumeListCapacity, selection::kVolumeListGrowStep);
        ASSERT_EQ(operation::add_selected_path(list, "Src:big"), "");
        ASSERT_EQ(operation::add_selected_path(list, "Src:t"), "");
        core::Settings.medium = 2;
        core::Settings.blockDeviceMedium = 0;
        selection::BackupJob job;
        operation::BackupRunOptions options;
        options.volumes = list;
        options.job = &job;
        options.script.answer = [answers](const operation::SeenRequest& seen) { return answers->answer(seen); };
        options.script.value = [answers](const operation::SeenRequest& seen) { return answers->value(seen); };
        const operation::BackupReport written = test_support::run_backup(options);
        selection::FreeVolumeListIfAny(list);
        ASSERT_TRUE(written.finished) << answers->refusal;

        library->drive()->take_command_log();
        const operation::RestoreReport compared = restore(true);
        ASSERT_TRUE(compared.finished);
        EXPECT_EQ(compared.counts.restoredOrEqual, 4u);
        EXPECT_EQ(compared.counts.differentContents + compared.counts.notWrittenOrMissing + compared.counts.unreadable,
                  0u);
        const std::vector<std::vector<std::uint8_t>> log = library->drive()->take_command_log();
        const auto moves = std::count_if(log.begin(), log.end(), [](const std::vector<std::uint8_t>& cdb) {
            return !cdb.empty() && ((cdb[0] == 0x11 && (cdb[1] & 0x07) == 0) || cdb[0] == 0x2B);
        });
        const exec::ULONG blocks = engine::tape_reader_counters().blocks;
        if (c.moveOpcode == 0) {
            EXPECT_EQ(moves, 0) << "no block is passed over unread";
            if (readOn == 0)
                readOn = blocks;
        } else {
            EXPECT_GE(moves, 1);
            // The large entry's blocks were not read: well under half of a read-on pass.
            EXPECT_LT(blocks, readOn / 2) << "read on: " << readOn;
        }
        core::FreeErrorRecords();
    }
    EXPECT_GT(readOn, (3u << 20) / 512 / 2);
}

TEST_F(TapeRunTest, WithoutItsIndexTheTapeIsScannedForTheSetAndItsDirectoryReadFromTheTape)
{
    ASSERT_TRUE(backup().finished);
    const std::map<std::string, std::string> first = files_of(fixture.roots["Src"] + "/t");
    {
        std::ofstream out(fixture.roots["Src"] + "/t/a", std::ios::binary | std::ios::trunc);
        out << "the second set's bytes";
    }
    ASSERT_TRUE(backup().finished);
    // The tape catalog is lost: nothing of it on disk.
    fs::remove_all(fixture.roots["Cat"]);
    fs::create_directories(fixture.roots["Cat"]);
    for (const exec::ULONG set : {1u, 2u}) {
        SCOPED_TRACE(set);
        fs::remove_all(fixture.roots["Dest"] + "/t");
        load_last();
        auto answers = std::make_shared<operation::TapeRunAnswers>();
        answers->library = library;
        answers->writing = false;
        answers->read.set = set;
        answers->read.noIndex = true;
        answers->firstCartridge = 1;
        std::vector<exec::ULONG> offered;
        operation::RestoreRunOptions options;
        options.tape = true;
        options.destination = "Dest:";
        options.policy = 2;
        options.script.answers[code_of(TaskRequest::CancelQuestion)] = code_of(TaskAnswer::First);
        options.script.answer = [&](const operation::SeenRequest& seen) {
            if (seen.code == code_of(TaskRequest::BackupFoundOnTape))
                offered.push_back(reinterpret_cast<const tape::TapeSetHeader*>(seen.argument1)->setNumber);
            return answers->answer(seen);
        };
        options.script.value = [answers](const operation::SeenRequest& seen) { return answers->value(seen); };
        const operation::RestoreReport report = test_support::run_restore(options);
        ASSERT_TRUE(report.finished) << answers->refusal
                                     << (report.failures.empty() ? "" : " " + report.failures.front());
        EXPECT_TRUE(report.failures.empty()) << report.failures.front();
        // The sets are offered in their order on the tape until one is taken.
        EXPECT_EQ(offered, (set == 1 ? std::vector<exec::ULONG>{0} : std::vector<exec::ULONG>{0, 1}));
        EXPECT_EQ(files_of(fixture.roots["Dest"] + "/t"), set == 1 ? first : files_of(fixture.roots["Src"] + "/t"));
        EXPECT_TRUE(fs::is_directory(fixture.roots["Dest"] + "/t/empty"));
    }
    EXPECT_TRUE(fs::is_empty(fixture.roots["Cat"])) << "the reading writes no catalog";
}

TEST_F(TapeRunTest, WithoutItsIndexABackupOverTwoTapesIsReadFromItsLastTapesInfoPartAndTapeList)
{
    fs::remove_all(fixture.roots["Lib"]);
    fs::create_directories(fixture.roots["Lib"]);
    devices::detach_scsi_unit(kUnit);
    make_library(200u << 10, 32u << 10);
    ASSERT_TRUE(backup().finished);
    ASSERT_EQ(library->highest(), 2u);
    fs::remove_all(fixture.roots["Cat"]);
    fs::create_directories(fixture.roots["Cat"]);
    std::string why;
    ASSERT_TRUE(library->load(1, &why)) << why;
    auto answers = std::make_shared<operation::TapeRunAnswers>();
    answers->library = library;
    answers->writing = false;
    answers->read.set = 1;
    answers->read.noIndex = true;
    answers->firstCartridge = 1;
    std::vector<exec::LONG> notFound;
    operation::RestoreRunOptions options;
    options.tape = true;
    options.destination = "Dest:";
    options.policy = 2;
    options.script.answers[code_of(TaskRequest::CancelQuestion)] = code_of(TaskAnswer::First);
    options.script.answer = [&](const operation::SeenRequest& seen) {
        if (seen.code == code_of(TaskRequest::SelectedBackupNotFound))
            notFound.push_back(static_cast<exec::LONG>(seen.argument1));
        return answers->answer(seen);
    };
    options.script.value = [answers](const operation::SeenRequest& seen) { return answers->value(seen); };
    const operation::RestoreReport report = test_support::run_restore(options);
    ASSERT_TRUE(report.finished) << answers->refusal << (report.failures.empty() ? "" : " " + report.failures.front());
    EXPECT_TRUE(report.failures.empty()) << report.failures.front();
    EXPECT_EQ(files_of(fixture.roots["Dest"] + "/t"), files_of(fixture.roots["Src"] + "/t"));
    // Tape 1 holds no info part (kind 2, the next tape given); the pass then
    // finds tape 2 in the drive and asks for tape 1 (kind 3).
    ASSERT_GE(notFound.size(), 2u);
    EXPECT_EQ(notFound.front(), 2);
    EXPECT_EQ(notFound.back(), 3);
    // The TapeList came from the tape: both tapes known.
    EXPECT_TRUE(engine::ReaderTapeList.present);
    EXPECT_EQ(engine::ReaderTapeList.list.tapes.size(), 2u);
}

TEST_F(TapeRunTest, TimeTheUserTakesToAnswerIsNotCountedAsTapeSetUpTime)
{
    // The clock moves only while the question where the backup goes is up.
    devices::use_virtual_clock(1'000'000'000);
    firstAnswer = [](const operation::SeenRequest& seen) -> std::optional<exec::LONG> {
        if (seen.code == code_of(TaskRequest::TapeIndexNeeded))
            devices::advance_virtual_clock(10'000'000);
        return std::nullopt;
    };
    const operation::BackupReport report = backup();
    firstAnswer = nullptr;
    exec::Forbid();
    const core::TimeVal setUp = engine::TapeSetupTime;
    exec::Permit();
    devices::use_system_clock();
    ASSERT_TRUE(report.finished);
    // The requester's time is the run control's pause: left out here, or it would count twice.
    EXPECT_LT(setUp.tv_secs, 10u);
}

TEST_F(TapeRunTest, OneSetOnANewTapeHasTheLayoutOfTheFormat)
{
    std::string refusal;
    ASSERT_TRUE(backup(0, core::CompressionMode::None, {}, false, &refusal).finished) << refusal;
    const std::vector<TapeObject> objects = objects_of(library->image(1));
    // TapeHeader (2 blocks of 512) FM, M (a filemark) set header FM, header
    // part FM, data part FM, info part FM, TapeList FM.
    const std::vector<std::size_t> marks = filemarks_of(objects);
    ASSERT_EQ(marks.size(), 7u);
    EXPECT_EQ(marks[0], 2u);
    EXPECT_EQ(marks[1], 3u);
    EXPECT_EQ(marks[2], 5u);
    EXPECT_EQ(marks.back(), objects.size() - 1);
    for (const TapeObject& o : objects) {
        if (o.kind == vt::ObjectKind::Block) {
            ASSERT_EQ(o.data.size(), 512u) << "fixed blocks of 512";
        }
    }
    // The TapeHeader: "BRIS", 51000, 582.
    EXPECT_EQ(be32(objects[0].data, 0), 0x42524953u);
    EXPECT_EQ(be32(objects[0].data, 4), 51000u);
    EXPECT_EQ(be32(objects[0].data, 8), 582u);
    // The set header: kind 51500, length 170, set 0, block 4 (behind the
    // header's two blocks and two marks), tape 1.
    const std::vector<std::uint8_t>& set = objects[4].data;
    EXPECT_EQ(be32(set, 0), 0x42524953u);
    EXPECT_EQ(be32(set, 4), 51500u);
    EXPECT_EQ(be32(set, 8), 170u);
    EXPECT_EQ(be32(set, 12), 0u);
    EXPECT_EQ(be32(set, 162), 4u);
    EXPECT_EQ(be32(set, 166), 1u);
    // The data part: every block opens with its sequence number from 0.
    std::uint32_t expected = 0;
    for (std::size_t i = marks[3] + 1; i < marks[4]; ++i)
        EXPECT_EQ(be32(objects[i].data, 0), expected++) << "data block " << i;
    const std::uint64_t dataBytes = std::uint64_t{marks[4] - marks[3] - 1} * 512;
    // The info part opens with the set header as kind 51800, the stream's JobHeader after it.
    const std::vector<std::uint8_t>& info = objects[marks[4] + 1].data;
    EXPECT_EQ(be32(info, 4), 51800u);
    EXPECT_EQ(be32(info, 12), 0u);
    EXPECT_EQ(be32(info, 170), 51000u) << "the trailing JobHeader";
    // The TapeList: "BRIS", 52000, 40, one tape, the info part on tape 1;
    // entry 1: tape 1 from data-part byte 0 to the last one written.
    ASSERT_EQ(marks[6] - marks[5], 2u);
    const std::vector<std::uint8_t>& list = objects[marks[5] + 1].data;
    const std::vector<std::uint32_t> head = {be32(list, 0), be32(list, 4), be32(list, 8), be32(list, 12),
                                             be32(list, 16), be32(list, 20)};
    EXPECT_EQ(head, (std::vector<std::uint32_t>{0x42524953u, 52000u, 40u, 1u, 1u, 1u}));
    EXPECT_EQ(be32(list, 24), 0u);
    EXPECT_EQ(be32(list, 28), 0u);
    const std::uint64_t last = std::uint64_t{be32(list, 32)} * 1024 + be32(list, 36);
    EXPECT_LE(last, dataBytes - 1);
    EXPECT_GT(last, dataBytes - 1 - 512);
}

// A backup whose blocks are damaged on the tape after it was written: what
// can be read comes back exact, what cannot is reported, nothing else.
TEST_F(TapeRunTest, DamagedBlocksLoseOnlyTheirFilesWithSequenceNumbers)
{
    struct Case {
        const char* name;
        bool dropBlock;    // a data block is missing
        bool strayBlock;   // an earlier block turns up again
    };
    const Case cases[] = {
        {"missing block", true, false},
        {"stray block", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(fixture.roots["Lib"]);
        fs::remove_all(fixture.roots["Cat"]);
        fs::create_directories(fixture.roots["Lib"]);
        fs::create_directories(fixture.roots["Cat"]);
        devices::detach_scsi_unit(kUnit);
        make_library(8u << 20);
        std::string refusal;
        ASSERT_TRUE(backup(0, core::CompressionMode::None, {}, false, &refusal).finished) << refusal;
        library->eject();
        std::vector<TapeObject> objects = objects_of(library->image(1));
        const std::vector<std::size_t> marks = filemarks_of(objects);
        ASSERT_EQ(marks.size(), 7u);
        // Block 200 of the data part lies inside Src:t/sub/c, the 250,000-byte file.
        const std::size_t at = marks[3] + 1 + 200;
        ASSERT_LT(at, marks[4]);
        if (c.dropBlock)
            objects.erase(objects.begin() + static_cast<std::ptrdiff_t>(at));
        if (c.strayBlock)
            objects.insert(objects.begin() + static_cast<std::ptrdiff_t>(at), objects[at - 50]);
        write_objects(library->image(1), objects);
        core::FreeErrorRecords();
        fs::remove_all(fixture.roots["Dest"] + "/t");
        const operation::RestoreReport report = restore(false, 0, {}, &refusal);
        ASSERT_TRUE(report.finished) << refusal;
        std::map<std::string, std::string> restored = files_of(fixture.roots["Dest"] + "/t");
        std::map<std::string, std::string> source = files_of(fixture.roots["Src"] + "/t");
        bool sequenceReported = false;
        for (const std::string& failure : report.failures)
            sequenceReported = sequenceReported || failure.find("synchronisation") != std::string::npos;
        EXPECT_TRUE(sequenceReported) << "the broken sequence is on the error list";
        if (c.strayBlock) {
            EXPECT_EQ(restored, source) << "a stray block is passed over";
            continue;
        }
        // The file with the lost block is reported, not restored wrong; the others are exact.
        const auto lost = std::find_if(report.files.begin(), report.files.end(),
                                       [](const operation::RestoredFile& f) { return f.path == "t/sub/c"; });
        ASSERT_NE(lost, report.files.end());
        EXPECT_TRUE(lost->status & selection::kFileUnreadable);
        EXPECT_NE(restored["sub/c"], source["sub/c"]);
        restored.erase("sub/c");
        source.erase("sub/c");
        EXPECT_EQ(restored, source);
    }
}

TEST_F(TapeRunTest, TapesThatAreNotThisBackupsAreNeverWrittenOverUnasked)
{
    // A foreign tape: data, but no TapeHeader.
    std::string why;
    ASSERT_TRUE(library->load(1, &why)) << why;
    library->eject();
    write_objects(library->image(1), {{vt::ObjectKind::Block, std::vector<std::uint8_t>(4096, 0x5A)},
                                      {vt::ObjectKind::Filemark, {}}});
    std::string refusal;
    EXPECT_FALSE(backup(0, core::CompressionMode::None, {}, false, &refusal).finished);
    EXPECT_NE(refusal.find("another program"), std::string::npos) << refusal;
    EXPECT_EQ(objects_of(library->image(1)).size(), 2u) << "the foreign tape is left as it was";
    EXPECT_FALSE(restore(false, 0, {}, &refusal).finished);
    // Written anew only when asked: --overwrite 1.
    ASSERT_TRUE(backup(1, core::CompressionMode::None, {}, false, &refusal).finished) << refusal;
    expect_restored_exactly();
}

TEST_F(TapeRunTest, TapeWrittenInAnotherBlockModeIsReadAndAppendedInItsOwn)
{
    // Written in variable mode with records of 4 KiB ...
    core::StoredStreamerSettings.FixedBlockLength = 0;
    core::StoredStreamerSettings.BlockLength = 4096;
    std::string refusal;
    ASSERT_TRUE(backup(0, core::CompressionMode::None, {}, false, &refusal).finished) << refusal;
    bool bigRecord = false;
    for (const TapeObject& o : objects_of(library->image(1)))
        bigRecord = bigRecord || o.data.size() == 4096;
    EXPECT_TRUE(bigRecord) << "the data went out in records of 4 KiB";
    // ... and the settings now say fixed blocks of 512: the tape is still ours.
    core::StoredStreamerSettings.FixedBlockLength = 1;
    core::StoredStreamerSettings.BlockLength = 512;
    ASSERT_TRUE(backup(0, core::CompressionMode::None, {}, false, &refusal).finished) << refusal;
    EXPECT_EQ(library->highest(), 1u) << "appended, not taken for a foreign tape";
    expect_restored_exactly();
    fs::remove_all(fixture.roots["Dest"] + "/t");
    ASSERT_TRUE(restore(false, 1, {}, &refusal).finished) << refusal;
    EXPECT_EQ(files_of(fixture.roots["Dest"] + "/t"), files_of(fixture.roots["Src"] + "/t"));
}

TEST_F(TapeRunTest, RecordedBlockSizeOfZeroIsRefusedBeforeAnyDivision)
{
    std::string refusal;
    ASSERT_TRUE(backup(0, core::CompressionMode::None, {}, false, &refusal).finished) << refusal;
    library->eject();
    // The recorded settings' BlockSize (TapeHeader 28 + 62) becomes 0.
    std::vector<TapeObject> objects = objects_of(library->image(1));
    for (std::size_t i = 0; i < 4; ++i)
        objects[0].data[28 + core::kStreamerOffsetBlockSize + i] = 0;
    write_objects(library->image(1), objects);
    // An append takes the next cartridge instead of dividing by the tape's 0.
    ASSERT_TRUE(backup(0, core::CompressionMode::None, {}, false, &refusal).finished) << refusal;
    EXPECT_EQ(library->highest(), 2u);
    expect_restored_exactly();
}

TEST_F(TapeRunTest, LostTapeOfATwoTapeSetEndsTheRestoreWithoutWritingWrongBytes)
{
    devices::detach_scsi_unit(kUnit);
    make_library(200u << 10, 32u << 10);
    std::string refusal;
    ASSERT_TRUE(backup(0, core::CompressionMode::None, {}, false, &refusal).finished) << refusal;
    ASSERT_GE(library->highest(), 2u);
    library->eject();
    fs::remove(library->image(2));
    std::string why;
    ASSERT_TRUE(library->load(1, &why)) << why;
    fs::remove_all(fixture.roots["Dest"] + "/t");
    auto answers = std::make_shared<operation::TapeRunAnswers>();
    answers->library = library;
    answers->writing = false;
    answers->read.set = 1;
    answers->firstCartridge = 1;
    operation::RestoreRunOptions options;
    options.tape = true;
    options.destination = "Dest:";
    options.policy = 2;
    options.script.answers[code_of(TaskRequest::CancelQuestion)] = code_of(TaskAnswer::First);
    options.script.answer = [answers](const operation::SeenRequest& seen) { return answers->answer(seen); };
    options.script.value = [answers](const operation::SeenRequest& seen) { return answers->value(seen); };
    const operation::RestoreReport report = test_support::run_restore(options);
    EXPECT_FALSE(report.finished);
    EXPECT_NE(answers->refusal.find("not in the library"), std::string::npos)
        << answers->refusal << (report.failures.empty() ? "" : " / " + report.failures.front());
    // What was written is what the backup holds.
    const std::map<std::string, std::string> source = files_of(fixture.roots["Src"] + "/t");
    if (fs::exists(fixture.roots["Dest"] + "/t")) {
        for (const auto& [path, bytes] : files_of(fixture.roots["Dest"] + "/t")) {
            if (bytes.size() == source.at(path).size()) {
                EXPECT_EQ(bytes, source.at(path)) << path;
            }
        }
    }
}

std::vector<std::uint8_t> file_bytes(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The tape catalog files below a folder, by their path relative to it.
std::map<std::string, std::vector<std::uint8_t>> catalog_files(const fs::path& root)
{
    std::map<std::string, std::vector<std::uint8_t>> out;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            out[fs::relative(entry.path(), root).string()] = file_bytes(entry.path());
    return out;
}

// The offsets at which two files differ.
std::vector<std::size_t> differences(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < std::max(a.size(), b.size()); ++i)
        if (i >= a.size() || i >= b.size() || a[i] != b[i])
            out.push_back(i);
    return out;
}

class TapeIndexRebuildTest : public TapeRunTest {
protected:
    operation::RestoreReport rebuild(unsigned cartridge, std::string* refusal)
    {
        std::string why;
        EXPECT_TRUE(library->load(cartridge, &why)) << why;
        auto answers = std::make_shared<operation::TapeRunAnswers>();
        answers->library = library;
        answers->writing = false;
        answers->firstCartridge = cartridge;
        operation::RestoreRunOptions options;
        options.tape = true;
        options.rebuildTapeIndex = true;
        options.destination = "Dest:";
        options.script.answer = [answers](const operation::SeenRequest& seen) { return answers->answer(seen); };
        options.script.value = [answers](const operation::SeenRequest& seen) { return answers->value(seen); };
        operation::RestoreReport report = test_support::run_restore(options);
        *refusal = answers->refusal;
        return report;
    }
};

TEST_F(TapeIndexRebuildTest, IndexOfCompleteSetsRebuiltFromTheTapeEqualsTheWritersCatalog)
{
    std::string refusal;
    ASSERT_TRUE(backup(0, core::CompressionMode::None, {}, false, &refusal).finished) << refusal;
    ASSERT_TRUE(backup(0, core::CompressionMode::Fast, {}, false, &refusal).finished) << refusal;
    const auto written = catalog_files(fixture.roots["Cat"]);
    ASSERT_EQ(written.size(), 3u);  // Index, 000.Filelist, 001.Filelist
    fs::remove_all(fixture.roots["Cat"]);
    fs::create_directories(fixture.roots["Cat"]);
    const operation::RestoreReport report = rebuild(1, &refusal);
    ASSERT_TRUE(report.catalogRead) << refusal << (report.failures.empty() ? "" : report.failures.front());
    const auto rebuilt = catalog_files(fixture.roots["Cat"]);
    ASSERT_EQ(rebuilt.size(), written.size());
    for (const auto& [name, bytes] : written) {
        ASSERT_TRUE(rebuilt.count(name)) << name;
        EXPECT_EQ(differences(rebuilt.at(name), bytes), std::vector<std::size_t>{}) << name;
    }
    // The restore from the rebuilt index.
    expect_restored_exactly();
}

TEST_F(TapeIndexRebuildTest, IncompleteLastSetIsFollowedOntoItsSecondTape)
{
    devices::detach_scsi_unit(kUnit);
    make_library(200u << 10, 32u << 10);
    std::string refusal;
    ASSERT_TRUE(backup(0, core::CompressionMode::None, {}, false, &refusal).finished) << refusal;
    ASSERT_EQ(library->highest(), 2u);
    const auto written = catalog_files(fixture.roots["Cat"]);
    fs::remove_all(fixture.roots["Cat"]);
    fs::create_directories(fixture.roots["Cat"]);
    const operation::RestoreReport report = rebuild(1, &refusal);
    ASSERT_TRUE(report.catalogRead) << refusal << (report.failures.empty() ? "" : report.failures.front());
    EXPECT_TRUE(std::any_of(report.requests.begin(), report.requests.end(), [](const operation::SeenRequest& r) {
        return r.code == code_of(TaskRequest::LastBackupIncomplete);
    }));
    const auto rebuilt = catalog_files(fixture.roots["Cat"]);
    // Tape 1's Index, the set's Filelist and Tapes: as the writer made them.
    for (const auto& [name, bytes] : written) {
        if (!rebuilt.count(name))
            continue;  // the second tape's own index is not rebuilt from the first
        EXPECT_EQ(differences(rebuilt.at(name), bytes), std::vector<std::size_t>{}) << name;
    }
    std::size_t compared = 0;
    for (const auto& [name, bytes] : rebuilt)
        compared += written.count(name);
    EXPECT_EQ(compared, 3u) << "Index, 000.Filelist and 000.Tapes of the first tape";
}

}  // namespace
