// The restore side's questions by phase (directory read, rebuild, run):
// text, buttons, kind, the answer of each button, the flash and the clock;
// texts with their arguments; a control client's backup number on a tape.
#include "operation/restore_requests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bigsize.h"
#include "core/message_catalog.h"
#include "core/task_message.h"
#include "selection/job_header.h"
#include "tape/tape_format.h"

namespace {

using core::TaskAnswer;
using core::TaskRequest;
using core::code_of;
using operation::RestorePhase;
using operation::SeenRequest;

// Plain LONG values of the answers, so they can stand in the table and be compared directly with
// what restore_request_answer returns.
constexpr exec::LONG kFirst = code_of(TaskAnswer::First);
constexpr exec::LONG kCancel = code_of(TaskAnswer::Cancel);
constexpr exec::LONG kSecond = code_of(TaskAnswer::Second);
constexpr exec::LONG kNone = code_of(TaskAnswer::NoUsableChoice);
constexpr exec::LONG kQuit = code_of(TaskAnswer::Quit);
constexpr exec::LONG kThird = code_of(TaskAnswer::Third);
constexpr exec::LONG kRebuild = code_of(TaskAnswer::Rebuild);
constexpr exec::LONG kSkipDisk = code_of(TaskAnswer::SkipDisk);
constexpr exec::LONG kSkipFile = code_of(TaskAnswer::SkipFile);
constexpr exec::LONG kOverwrite = code_of(TaskAnswer::Overwrite);
constexpr exec::LONG kIgnore = code_of(TaskAnswer::Ignore);
// This one is defined by the restore requests themselves and is not a TaskAnswer: the Options
// button of the "file exists" question.
constexpr exec::LONG kOptions = operation::kAnswerRestoreOptions;

constexpr RestorePhase kDir = RestorePhase::Directory;
constexpr RestorePhase kRebuildPhase = RestorePhase::Rebuild;
constexpr RestorePhase kRun = RestorePhase::Run;

// Builds a question as the run control records it. Arguments not given are 0; a name or a stream
// position is not set here, so tests that need one fill in text, positionA or positionB
// afterwards.
SeenRequest request(TaskRequest code, core::TaskArg p1 = 0, core::TaskArg p2 = 0, core::TaskArg p3 = 0)
{
    SeenRequest r;
    r.code = code_of(code);
    r.argument1 = p1;
    r.argument2 = p2;
    r.argument3 = p3;
    return r;
}

// One row is one question in one phase: what goes in (code, phase, three arguments, compare,
// floppy) and the whole form that must come out. The same code may appear in several rows, because
// phase, medium and arguments all take part in the choice.
struct FormCase {
    const char* name;
    TaskRequest code;
    RestorePhase phase;
    core::TaskArg p1, p2, p3;
    bool compare, floppy;
    // Catalog numbers of the question's text and of its button line, not the strings themselves;
    // TextsCarryTheirArguments checks the strings.
    exec::LONG text, buttons;
    exec::ULONG kind;
    std::vector<exec::LONG> answers;  // for the results 1, 2, 3, 0 and -1
    // In this table the cancel question is the one that does not beep. The clock halts for every
    // question of the run phase, and while the directory is read for the cancel question and for a
    // backup found on tape.
    bool beep, halt;
};

TEST(RestoreRequests, EachRequestHasItsFormAndAnswersByPhase)
{
    // Rows to read side by side: for a floppy read error, argument 3 set to 1 gives buttons 2 and
    // 3 the same answer, where 0 keeps them apart. For a wrong disk, argument 2 is the disk found
    // and argument 3 the one wanted: in the run phase 5 against 3 picks text 136, 2 against 3
    // picks 130. For an invalid structure on floppy, argument 2 = 100 picks the text of an aborted
    // backup.
    const FormCase cases[] = {
        {"cancel question, restore", TaskRequest::CancelQuestion, kRun, 0, 0, 0, false, false, 507, 508, 0x400001,
         {kFirst, kNone, kNone, kQuit, kNone}, false, true},
        {"cancel question, compare", TaskRequest::CancelQuestion, kRun, 0, 0, 0, true, false, 510, 511, 0x400001,
         {kFirst, kNone, kNone, kQuit, kNone}, false, true},
        {"cancel question while the directory is read halts the clock", TaskRequest::CancelQuestion, kDir, 0, 0, 0,
         false, false, 507, 508, 0x400001, {kFirst, kNone, kNone, kQuit, kNone}, false, true},
        {"insert disk, directory", TaskRequest::InsertDisk, kDir, 3, 0, 0, false, true, 118, 119, 0x302101,
         {kFirst, kRebuild, kNone, kCancel, kNone}, true, false},
        {"insert disk, rebuild", TaskRequest::InsertDisk, kRebuildPhase, 3, 0, 0, false, true, 120, 121, 0x302102,
         {kFirst, kSkipDisk, kNone, kCancel, kNone}, true, false},
        {"insert disk, run", TaskRequest::InsertDisk, kRun, 3, 0, 0, false, true, 533, 534, 0x300101,
         {kFirst, kSkipDisk, kNone, kCancel, kNone}, true, true},
        {"insert tape to scan", TaskRequest::InsertTape, kDir, 1, 1, 1, false, false, 845, 846, 0x300301,
         {kFirst, kNone, kNone, kCancel, kNone}, true, false},
        {"insert the last tape", TaskRequest::InsertTape, kDir, 1, 1, 0x10000, false, false, 623, 624, 0x302301,
         {kFirst, kNone, kNone, kCancel, kNone}, true, false},
        {"insert tape, run (flags ignored)", TaskRequest::InsertTape, kRun, 2, 1, 1, false, false, 622, 117, 0x300301,
         {kFirst, kNone, kNone, kCancel, kNone}, true, true},
        {"floppy read error, directory, P3 0", TaskRequest::ReadWriteError, kDir, 0, 21, 0, false, true, 189, 190,
         0x502106, {kFirst, kSkipDisk, kRebuild, kCancel, kNone}, true, false},
        {"floppy read error, directory, P3 1", TaskRequest::ReadWriteError, kDir, 0, 21, 1, false, true, 191, 192,
         0x502107, {kFirst, kRebuild, kRebuild, kCancel, kNone}, true, false},
        {"floppy read error, rebuild, P3 0", TaskRequest::ReadWriteError, kRebuildPhase, 0, 21, 0, false, true, 193,
         194, 0x502104, {kFirst, kThird, kSkipDisk, kCancel, kNone}, true, false},
        {"floppy read error, rebuild, P3 1", TaskRequest::ReadWriteError, kRebuildPhase, 0, 21, 1, false, true, 195,
         196, 0x502105, {kFirst, kSkipDisk, kSkipDisk, kCancel, kNone}, true, false},
        {"floppy read error, run, P3 0", TaskRequest::ReadWriteError, kRun, 0, 21, 0, false, true, 197, 198, 0x502108,
         {kFirst, kThird, kSkipDisk, kCancel, kNone}, true, true},
        {"floppy read error, run, P3 1", TaskRequest::ReadWriteError, kRun, 0, 21, 1, false, true, 199, 200, 0x502109,
         {kFirst, kSkipDisk, kSkipDisk, kCancel, kNone}, true, true},
        {"medium read error, directory", TaskRequest::MediumReadWriteError, kDir, 0, 0, 1, false, false, 882, 883,
         0x502404, {kFirst, kThird, kNone, kCancel, kNone}, true, false},
        {"medium read error, run", TaskRequest::MediumReadWriteError, kRun, 0, 0, 1, false, false, 884, 885, 0x502405,
         {kFirst, kThird, kNone, kCancel, kNone}, true, true},
        // A single "_Ok" is the rightmost button: Cancel; Return gives 1.
        {"Reader ended irregularly", TaskRequest::ReaderGaveUp, kRun, 0, 0, 0, false, false, 282, 283, 0x700002,
         {kFirst, kNone, kNone, kCancel, kNone}, true, true},
        {"wrong password", TaskRequest::WrongPassword, kDir, 0, 0, 0, false, false, 535, 536, 0x602004,
         {kFirst, kNone, kNone, kCancel, kNone}, true, false},
        {"file exists: Overwrite, Skip file, Options", TaskRequest::RestoreFileExists, kRun, 0, 0, 0, false, false, 541,
         542, 0x502001, {kOverwrite, kSkipFile, kOptions, kCancel, kNone}, true, true},
        {"file cannot be created", TaskRequest::RestoreCreateFileError, kRun, 0, 0, 0, false, false, 547, 548, 0x502002,
         {kFirst, kSkipFile, kNone, kCancel, kNone}, true, true},
        {"file not complete", TaskRequest::FileIncomplete, kRun, 0, 0, 0, false, false, 543, 544, 0x502005,
         {kOverwrite, kSkipFile, kNone, kCancel, kNone}, true, true},
        {"old format", TaskRequest::CannotRestoreVersion, kDir, 1, 0, 0, false, false, 989, 990, 0x602002,
         {kFirst, kNone, kNone, kCancel, kNone}, true, false},
        {"unknown version", TaskRequest::CannotRestoreVersion, kDir, 0, 7, 0, false, false, 567, 568, 0x602002,
         {kFirst, kNone, kNone, kCancel, kNone}, true, false},
        {"other disk, run, found beyond wanted", TaskRequest::WrongDiskOfSet, kRun, 0, 5, 3, false, true, 136, 137,
         0x502101, {kFirst, kSecond, kSkipDisk, kCancel, kNone}, true, true},
        {"other disk, run", TaskRequest::WrongDiskOfSet, kRun, 0, 2, 3, false, true, 130, 131, 0x502101,
         {kFirst, kSecond, kSkipDisk, kCancel, kNone}, true, true},
        {"other disk, directory", TaskRequest::WrongDiskOfSet, kDir, 0, 2, 3, false, true, 132, 133, 0x502101,
         {kFirst, kSecond, kRebuild, kCancel, kNone}, true, false},
        {"other disk, rebuild", TaskRequest::WrongDiskOfSet, kRebuildPhase, 0, 2, 3, false, true, 134, 135, 0x502102,
         {kFirst, kSecond, kSkipDisk, kCancel, kNone}, true, false},
        {"directory invalid, floppy, aborted backup", TaskRequest::StructureInvalid, kDir, 0, 100, 0, false, true, 470,
         473, 0x602101, {kFirst, kNone, kNone, kCancel, kNone}, true, false},
        {"directory invalid, floppy, rebuild", TaskRequest::StructureInvalid, kRebuildPhase, 0, 7, 0, false, true, 474,
         475, 0x602002, {kFirst, kNone, kNone, kCancel, kNone}, true, false},
        {"directory invalid, backup file: only Cancel", TaskRequest::StructureInvalid, kDir, 0, 7, 0, false, false, 476,
         477, 0x602002, {kFirst, kNone, kNone, kCancel, kNone}, true, false},
        {"backup file missing", TaskRequest::BackupFileNotFound, kDir, 0, 0, 0, false, false, 561, 562, 0x502201,
         {kFirst, kSecond, kNone, kCancel, kNone}, true, false},
        {"another file of the set", TaskRequest::AnotherFileNeeded, kRun, 0, 0, 0, false, false, 563, 564, 0x301202,
         {kFirst, kSecond, kNone, kCancel, kNone}, true, true},
        {"wrong tape of the set", TaskRequest::SelectedBackupNotFound, kRun, 3, 2, 1, false, false, 747, 748, 0x502302,
         {kFirst, kSecond, kNone, kCancel, kNone}, true, true},
        {"device read error: Ignore", TaskRequest::DeviceReadError, kRun, 0, 0, 0, false, false, 905, 906, 0x602007,
         {kFirst, kIgnore, kNone, kCancel, kNone}, true, true},
        {"overwrite partition", TaskRequest::OverwritePartition, kRun, 0, 0, 0, false, false, 909, 910, 0x502006,
         {kFirst, kIgnore, kNone, kCancel, kNone}, true, true},
        {"video library error: Cancel quits", TaskRequest::VideoLibraryError, kRun, 0, 0, 5, false, false, 921, 919,
         0x602010, {kFirst, kIgnore, kNone, kQuit, kNone}, true, true},
        {"a backup found on the tape", TaskRequest::BackupFoundOnTape, kDir, 0, 0, 0, false, false, 686, 687, 0x302302,
         {kFirst, kIgnore, kSecond, kCancel, kNone}, true, true},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The form is worked out from the request, phase and flags alone; no run has to be going,
        // so a new question can be tested by adding a row.
        const auto form =
            operation::restore_request_form(request(c.code, c.p1, c.p2, c.p3), c.phase, c.compare, c.floppy);
        // Must be an ASSERT: the lines below dereference the form, which is not allowed when it is
        // empty.
        ASSERT_TRUE(form.has_value());
        // Both functions have to know the code. A question with a form that restore_takes_request
        // does not accept would be a contradiction between the two.
        EXPECT_TRUE(operation::restore_takes_request(code_of(c.code)));
        EXPECT_EQ(form->text, c.text);
        EXPECT_EQ(form->buttons, c.buttons);
        EXPECT_EQ(form->kind, c.kind);
        EXPECT_EQ(form->beep, c.beep);
        EXPECT_EQ(form->haltClock, c.halt);
        // The same order as FormCase::answers. 0 is the rightmost button and gives Cancel, or Quit
        // for the cancel question and the video library error; -1 gives NoUsableChoice in every
        // row.
        const exec::LONG results[] = {1, 2, 3, 0, -1};
        for (std::size_t i = 0; i < 5; ++i)
            EXPECT_EQ(operation::restore_request_answer(*form, results[i]), c.answers[i]) << "result " << results[i];
        // Unlike -1, which still yields an answer to send, -2 yields an empty optional, so a
        // caller must test for a value before it sends anything.
        EXPECT_FALSE(operation::restore_request_answer(*form, -2).has_value()) << "withdrawn: no answer";
    }
}

// An empty form does not mean that the question belongs to someone else. These three codes are
// accepted and yet have no form, so a caller has to ask restore_takes_request first and handle
// them on its own.
TEST(RestoreRequests, ThePasswordTheTapeIndexAndTheVideoProjectHaveNoPlainForm)
{
    for (const TaskRequest code :
         {TaskRequest::PasswordNeeded, TaskRequest::TapeIndexNeeded, TaskRequest::VideoPartitionsOverwritten}) {
        SCOPED_TRACE(code_of(code));
        EXPECT_TRUE(operation::restore_takes_request(code_of(code)));
        EXPECT_FALSE(operation::restore_request_form(request(code), kRun, false, false).has_value());
    }
    // The backup side's own questions are not the restore side's.
    EXPECT_FALSE(operation::restore_takes_request(code_of(TaskRequest::DiskWriteProtected)));
    // FileExists and RestoreFileExists are two different codes; the second one has a form in the
    // table above, the first has none on this side.
    EXPECT_FALSE(operation::restore_request_form(request(TaskRequest::FileExists), kRun, false, false).has_value());
}

TEST(RestoreRequests, TextsCarryTheirArguments)
{
    // Goes the same way for each text: the form picks the catalog string by phase and medium, then
    // the text is filled with the request's arguments. "(none)" stands in for an empty form, so a
    // missing form shows up as a failed comparison and is not dereferenced.
    auto text = [](const SeenRequest& r, RestorePhase phase, bool floppy = false) {
        const auto form = operation::restore_request_form(r, phase, false, floppy);
        return form ? operation::restore_request_text(r, *form) : std::string("(none)");
    };
    // The path travels in the request's text, not in one of the three numeric arguments.
    SeenRequest exists = request(TaskRequest::RestoreFileExists);
    exists.text = "Dest:work/a.txt";
    EXPECT_EQ(text(exists, kRun), "File\n'Dest:work/a.txt'\nalready exists.");
    // Arguments are the drive, the disk found and the disk wanted: 1, 4 and 2. Disk 4 lies beyond
    // disk 2, which selects the text that offers to skip to the inserted disk.
    EXPECT_EQ(text(request(TaskRequest::WrongDiskOfSet, 1, 4, 2), kRun),
              "In drive 1 is Disk 4 of the current backup set!\n\nPlease replace it with disk 2\nor select 'Next drive' to "
              "use another drive.\n\nSelect 'Skip disks' to continue with the inserted disk.");
    // No stray quote after the last sentence.
    EXPECT_EQ(text(request(TaskRequest::WrongDiskOfSet, 0, 2, 1), kDir),
              "In drive 0 is Disk 2!\n\nPlease replace it with disk 1\nor select 'Next drive' to use another drive."
              "\n\nSelect 'Rebuild' if the requested disk is not available.");
    SeenRequest another = request(TaskRequest::AnotherFileNeeded);
    // positionB is the address asked for and positionA the one where the file ends. Two different
    // values make sure that a mix-up of the two is caught.
    core::BigSizeSetUInt(&another.positionB, 3000000);
    core::BigSizeSetUInt(&another.positionA, 1048576);
    const std::string a = text(another, kRun);
    // The expected number comes from FormatBigSize with the same second argument, so the test
    // fixes which position goes where and not how a size is written.
    EXPECT_NE(a.find("Requested byte address: " + core::FormatBigSize(&another.positionB, 255)), std::string::npos) << a;
    EXPECT_NE(a.find("ends at address " + core::FormatBigSize(&another.positionA, 255)), std::string::npos) << a;
    // The error code is argument 2 and its position is positionA. With floppy left false the text
    // for a backup file is used, the one expected below.
    SeenRequest invalid = request(TaskRequest::StructureInvalid, 0, 17);
    core::BigSizeSetUInt(&invalid.positionA, 4096);
    EXPECT_EQ(text(invalid, kDir), "Backup structure invalid!\nError position: " +
                                       core::FormatBigSize(&invalid.positionA, 0) + "\nError Code: 17");
    // Compares only the first 21 characters, up to the blank after the disk number; that is enough
    // to see argument 1 put in.
    EXPECT_EQ(text(request(TaskRequest::InsertDisk, 7), kRun).substr(0, 21), "Please insert disk 7 ");
    // Three different arguments, 3, 2 and 5, show that the tape named as inserted is argument 2.
    EXPECT_EQ(text(request(TaskRequest::SelectedBackupNotFound, 3, 2, 5), kRun).substr(0, 47),
              "This is tape 2 of the current backup set.\nPleas");
    // A backup found on the tape: its title (or "<untitled>"), date, size and tape.
    tape::TapeSetHeader set;
    selection::set_job_title(&set.job, "Weekly");
    // Days since 1 January 1978, minutes of the day, and ticks of 1/50 second: day 17,000 is 18
    // July 2024, 61 minutes are 01:01 and 50 ticks are one second.
    set.job.date = {17000, 61, 50};
    core::BigSizeSetUInt(&set.job.streamLength, 3u << 20);
    set.tapeNumber = 2;
    const std::string size = core::FormatBigSize(&set.job.streamLength, 3);
    // Argument 1 carries the address of the tape header as a number, so the header must still
    // exist when the text is made; here it lives to the end of the test.
    EXPECT_EQ(text(request(TaskRequest::BackupFoundOnTape, reinterpret_cast<core::TaskArg>(&set)), kDir),
              "Backup title: Weekly\nCreated: 18-Jul-24 01:01:01\nSize: " + size +
                  "\nTape nr.: 2\n\nDo you want to use this backup?");
    selection::set_job_title(&set.job, "");
    // A day count before the epoch. The check below ends at "Created: ", so it asks for a text
    // with the right beginning and leaves open how such a date is printed.
    set.job.date = {-5, 0, 0};
    const std::string untitled =
        text(request(TaskRequest::BackupFoundOnTape, reinterpret_cast<core::TaskArg>(&set)), kDir);
    // rfind with start position 0 can match only at the very beginning, so this is a test for a
    // prefix.
    EXPECT_EQ(untitled.rfind("Backup title: <untitled>\nCreated: ", 0), 0u) << untitled;
    // The catalog text the Reader's tape index question shows when the index and the tape differ.
    EXPECT_EQ(std::string(core::GetString(835)).substr(0, 35), "Tape indexfile does not match the d");
}

// The client counts backups from 1, the result is an index from 0: number 3 of 3 gives 2. A number
// past the end gives the last backup, as 4 of 3 does, and 0 gives none.
TEST(RestoreRequests, AControlClientsBackupNumberOnATape)
{
    struct Case {
        exec::LONG number;
        // Unsigned, and 0 for an empty index. "Last" would then be count - 1 with nothing to point
        // at, so the empty index has to be dealt with before that subtraction.
        exec::ULONG count;
        // Empty when there is no such backup. Index 0 is a valid result, so callers must test
        // has_value() and not the number.
        std::optional<exec::LONG> set;
    };
    // -1 and -5 both end up at the last backup by the same path: as unsigned numbers they are
    // 4,294,967,295 and 4,294,967,291, far above a count of 3.
    const Case cases[] = {
        {1, 3, 0}, {3, 3, 2}, {-1, 3, 2}, {4, 3, 2}, {-5, 3, 2},  // -5 taken unsigned is beyond the last
        {-1, 0, std::nullopt},                                  // an empty index: not found, never -1
        {1, 0, std::nullopt}, {0, 3, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.number) + " of " + std::to_string(c.count));
        // Compares two optionals, so "no backup" and "index 0" count as different results.
        EXPECT_EQ(operation::tape_set_of_control_number(c.number, c.count), c.set);
    }
}

}  // namespace
