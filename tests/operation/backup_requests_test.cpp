// The backup side's questions: for each request (and the arguments that pick
// its form) the text, the buttons and the kind, and the answer each button
// sends; texts with their arguments filled in.
#include "operation/backup_requests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/message_catalog.h"
#include "core/task_message.h"

namespace {

using core::TaskAnswer;
using core::TaskRequest;
using core::code_of;
using operation::SeenRequest;

// The answers as plain codes, so that a table row can be compared directly with what
// backup_request_answer returns.
constexpr exec::LONG kFirst = code_of(TaskAnswer::First);
constexpr exec::LONG kCancel = code_of(TaskAnswer::Cancel);
constexpr exec::LONG kSecond = code_of(TaskAnswer::Second);
constexpr exec::LONG kNone = code_of(TaskAnswer::NoUsableChoice);
constexpr exec::LONG kQuit = code_of(TaskAnswer::Quit);
constexpr exec::LONG kThird = code_of(TaskAnswer::Third);
constexpr exec::LONG kIgnore = code_of(TaskAnswer::Ignore);

// Builds a request the way the form and text functions receive it. The text member is left as it
// is constructed, so a test whose message shows a name has to set it afterwards.
SeenRequest request(TaskRequest code, core::TaskArg p1 = 0, core::TaskArg p2 = 0, core::TaskArg p3 = 0)
{
    SeenRequest r;
    r.code = code_of(code);
    r.argument1 = p1;
    r.argument2 = p2;
    r.argument3 = p3;
    return r;
}

// One row of the form table. There is no first argument, because the loop passes 0 for it: the
// forms tested here are picked by the code, p2 and p3 alone.
struct FormCase {
    TaskRequest code;
    // These pick between forms of one code. VerifyError gives text 177 with p3 0 and text 181 with
    // p3 2, while TapeIndexWriteError keeps text 653 and changes its buttons from 655 to 654 when
    // p2 is 1.
    core::TaskArg p2, p3;
    exec::LONG text, buttons;
    exec::ULONG kind;
    // Answers for the results 1, 2, 3, 0 and -1.
    std::vector<exec::LONG> answers;
};

TEST(BackupRequests, EachRequestHasItsTextButtonsKindAndAnswers)
{
    // Each row reads code, p2, p3, text, buttons, kind, then the five answers. Text and buttons
    // are compared as numbers, so a change of wording does not touch this table.
    const FormCase cases[] = {
        {TaskRequest::DiskWriteProtected, 0, 0, 114, 115, 0x501104, {kFirst, kSecond, kNone, kCancel, kNone}},
        {TaskRequest::InsertDisk, 0, 0, 116, 117, 0x300101, {kFirst, kNone, kNone, kCancel, kNone}},
        {TaskRequest::CancelQuestion, 0, 0, 128, 129, 0x400001, {kFirst, kNone, kNone, kQuit, kNone}},
        {TaskRequest::VerifyError, 0, 0, 177, 178, 0x501105, {kFirst, kSecond, kThird, kCancel, kNone}},
        {TaskRequest::VerifyError, 0, 2, 181, 182, 0x501107, {kFirst, kSecond, kThird, kCancel, kNone}},
        {TaskRequest::ReadWriteError, 0, 1, 185, 186, 0x501108, {kFirst, kSecond, kThird, kCancel, kNone}},
        {TaskRequest::ReadWriteError, 0, 7, 183, 184, 0x501108, {kFirst, kSecond, kThird, kCancel, kNone}},
        {TaskRequest::FileCannotBeOpened, 0, 0, 264, 265, 0x601001, {kFirst, kIgnore, kNone, kCancel, kNone}},
        // "_Ignore|_Cancel": the left button ignores.
        {TaskRequest::FileSizeMismatch, 0, 0, 268, 269, 0x700002, {kIgnore, kIgnore, kNone, kCancel, kNone}},
        // A single "_Ok" is 0: Cancel.
        {TaskRequest::SenderGaveUp, 0, 0, 270, 271, 0x700002, {kFirst, kIgnore, kNone, kCancel, kNone}},
        {TaskRequest::PackerError, 0, 0, 274, 275, 0x601003, {kFirst, kIgnore, kNone, kCancel, kNone}},
        {TaskRequest::ReceiverGaveUp, 0, 0, 280, 281, 0x700002, {kFirst, kIgnore, kNone, kCancel, kNone}},
        {TaskRequest::FileExists, 0, 0, 294, 295, 0x501203, {kFirst, kSecond, kNone, kCancel, kNone}},
        {TaskRequest::FileWriteError, 0, 0, 300, 301, 0x501201, {kFirst, kSecond, kNone, kCancel, kNone}},
        {TaskRequest::ScsiError, 0, 1, 580, 826, 0x600301, {kFirst, kSecond, kNone, kCancel, kNone}},
        {TaskRequest::InsertTape, 0, 1, 769, 117, 0x501303, {kFirst, kNone, kNone, kCancel, kNone}},
        // "_Retry|_Ignore|_Cancel": the middle button ignores here, not the second choice.
        {TaskRequest::TapeIndexWriteError, 1, 0, 653, 654, 0x501301, {kFirst, kIgnore, kNone, kCancel, kNone}},
        {TaskRequest::TapeIndexWriteError, 0, 0, 653, 655, 0x501301, {kFirst, kIgnore, kNone, kCancel, kNone}},
        {TaskRequest::MediumReadWriteError, 0, 2, 867, 868, 0x501405, {kFirst, kSecond, kThird, kCancel, kNone}},
        {TaskRequest::InsertMedium, 1, 0, 857, 117, 0x501401, {kFirst, kNone, kNone, kCancel, kNone}},
        {TaskRequest::InsertMediumForDirectory, 0, 0, 869, 117, 0x301401, {kFirst, kNone, kNone, kCancel, kNone}},
        {TaskRequest::VideoLibraryError, 0, 0, 917, 919, 0x601005, {kFirst, kIgnore, kNone, kQuit, kNone}},
        {TaskRequest::FileSizeLimit, 0, 0, 1032, 1033, 0x501204, {kFirst, kSecond, kNone, kCancel, kNone}},
    };
    for (const FormCase& c : cases) {
        SCOPED_TRACE(code_of(c.code));
        // A code can have several rows, so p3 is traced too: it tells the two VerifyError rows
        // apart.
        SCOPED_TRACE(c.p3);
        const auto form = operation::backup_request_form(request(c.code, 0, c.p2, c.p3));
        // The form is dereferenced below, so a missing one has to end the test here.
        ASSERT_TRUE(form);
        EXPECT_EQ(form->text, c.text);
        EXPECT_EQ(form->buttons, c.buttons);
        EXPECT_EQ(form->kind, c.kind);
        EXPECT_EQ(form->beep, c.code != TaskRequest::CancelQuestion);
        // Same order as the answers in a row, with 0 and -1 last. For FileExists, result 2 is at
        // index 1 and sends Second, result 0 is at index 3 and sends Cancel, and -1 sends
        // NoUsableChoice.
        const exec::LONG results[] = {1, 2, 3, 0, -1};
        // The group found in the form is handed back with each result, which is how one button
        // number can mean Second for one request and Ignore for another.
        for (std::size_t i = 0; i < 5; ++i)
            EXPECT_EQ(operation::backup_request_answer(code_of(c.code), form->group, results[i]), c.answers[i])
                << "result " << results[i];
        // Withdrawn because the job ended: nothing is sent.
        EXPECT_FALSE(operation::backup_request_answer(code_of(c.code), form->group, -2));
    }
}

// Being taken and having a form are separate questions: TapeIndexNeeded is taken by the backup
// side but has no form, so a caller must test the form before using it.
TEST(BackupRequests, OnlyTheBackupSidesRequestsAreTaken)
{
    EXPECT_TRUE(operation::backup_takes_request(code_of(TaskRequest::FileExists)));
    EXPECT_TRUE(operation::backup_takes_request(code_of(TaskRequest::TapeIndexNeeded)));
    EXPECT_FALSE(operation::backup_takes_request(code_of(TaskRequest::RestoreFileExists)));
    EXPECT_FALSE(operation::backup_takes_request(code_of(TaskRequest::WrongPassword)));
    EXPECT_FALSE(operation::backup_request_form(request(TaskRequest::TapeIndexNeeded)));
}

TEST(BackupRequests, TextsCarryTheirArguments)
{
    // The request keeps only the address of these characters in its first argument, so the string
    // has to outlive it.
    const std::string file = "Work:dir/f0";
    SeenRequest exists = request(TaskRequest::FileExists, reinterpret_cast<core::TaskArg>(file.c_str()));
    exists.text = file;
    EXPECT_EQ(operation::backup_request_text(exists, *operation::backup_request_form(exists)),
              "File\n'Work:dir/f0'\nalready exists.");

    // The second argument is the expected size and the third the real one. The first is 0, yet the
    // name still appears in the message, since it comes from the text member.
    SeenRequest size = request(TaskRequest::FileSizeMismatch, 0, 100, 120);
    size.text = file;
    EXPECT_EQ(operation::backup_request_text(size, *operation::backup_request_form(size)),
              "Size of file\n'Work:dir/f0'\ndoes not match.\n\nExpected size: 100\nReal size: 120");

    // The arguments fill the sentence in order: drive 1, disk 3 found, disk 4 wanted.
    const SeenRequest wrong = request(TaskRequest::DiskOfThisSetInDrive, 1, 3, 4);
    EXPECT_EQ(operation::backup_request_text(wrong, *operation::backup_request_form(wrong)),
              "In drive 1 is Disk 3 of the current backup set!\n\nPlease replace it with disk 4\n"
              "or select 'Next drive' to use another drive.");

    // An error code outside the trackdisk range shows as "could not be determined".
    const SeenRequest verify = request(TaskRequest::VerifyError, 2, 99, 0);
    // Drive 2 comes from the first argument and error code 99 from the second, while the third, 0,
    // picks the form. Only this part of the message is compared.
    EXPECT_NE(operation::backup_request_text(verify, *operation::backup_request_form(verify))
                  .find("Verify error on drive 2:\nError could not be determined\n"),
              std::string::npos);
    // A code that has its own text, in contrast to 99 above.
    EXPECT_EQ(operation::floppy_error_text(29), "Disk has been changed or is not currently present");

    const std::string project = "Film";
    // The third argument is the library's error code. The second is 0 here, so the message has no
    // partition line.
    SeenRequest video = request(TaskRequest::VideoLibraryError, 0, 0, 13);
    video.text = project;
    EXPECT_EQ(operation::backup_request_text(video, *operation::backup_request_form(video)),
              "quenvidor.library reported an error.\nProject: Film\nError message: Unspecified error\n"
              "Error code: 13\n\nPlease contact Orvelant if this problem persists!");
    // Codes 1 and 12 have texts of their own, whereas 13 above came out as an unspecified error.
    EXPECT_EQ(operation::video_error_text(1), "Disk is full");
    EXPECT_EQ(operation::video_error_text(12), "Invalid partition header");

    const std::string partition = "P1";
    // A second argument that is not 0 is the address of a partition name and adds the partition
    // line. The string above must therefore stay alive until the text has been built.
    SeenRequest video2 = request(TaskRequest::VideoLibraryError, 0, reinterpret_cast<core::TaskArg>(partition.c_str()), 2);
    video2.text = project;
    const std::string text2 = operation::backup_request_text(video2, *operation::backup_request_form(video2));
    // The searched part runs from the partition to the start of the closing sentence, so it also
    // fixes the order of the lines and the blank one between them.
    EXPECT_NE(text2.find("Partition: P1\nError message: Error reading\nError code: 2\n\nPlease"), std::string::npos);
}

TEST(BackupRequests, AmendedTexts)
{
    EXPECT_EQ(std::string(core::GetString(689)), "_Retry|_Next tape|_Cancel");
    // With a start position of 0, rfind can match only at the beginning, so this compares the
    // prefix and leaves the rest of the text open.
    EXPECT_EQ(std::string(core::GetString(661)).rfind("Tape indexfile does not match", 0), 0u);
}

}  // namespace
