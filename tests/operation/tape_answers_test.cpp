// The windows' answers to the Receiver's question where a backup goes on the
// tape just read, and to the Reader's question which backup of the tape it reads: the tape's first record and its index in a temporary
// catalog folder, the requesters answered from a script.
#include "operation/tape_answers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/streamer_settings.h"
#include "engine/run_state.h"
#include "engine/tape_medium.h"
#include "platform/dos/dos_list.h"
#include "tape/tape_catalog.h"
#include "tape/tape_format.h"
#include "tests/support/tape_drive_fixture.h"

namespace {

namespace fs = std::filesystem;
using core::TaskAnswer;
using core::code_of;

// One call of the requester as the script saw it, kept so a test can check the number of questions
// and their wording.
struct Asked {
    exec::ULONG kind;
    std::string text;
    std::string buttons;
};

// Sets count from 0 here but from 1 in titles: set 1 becomes "Weekly 2", dated day 17000, minute
// 60. The random number, together with the date, marks which job a set belongs to.
tape::TapeSetHeader set_entry(exec::ULONG set, exec::ULONG random)
{
    tape::TapeSetHeader header;
    header.setNumber = set;
    selection::set_job_title(&header.job, "Weekly " + std::to_string(set + 1));
    header.job.date = {17000, static_cast<exec::LONG>(60 * set), 0};
    header.job.random = random;
    return header;
}

// A test puts the tape's first record into memory and, where wanted, an index on disk, fills
// results, and then calls choose() or choose_to_read(). What was asked ends up in asked, and the
// catalog handed over in the engine's global tape indexes.
struct TapeChoiceTest : ::testing::Test {
    std::string top;
    tape::TapeHeader tape;
    selection::BackupJob job;
    std::vector<Asked> asked;
    // Used from the front at each call; once they run out, the requester returns -1.
    std::vector<exec::LONG> results;  // the requesters' results in turn

    void SetUp() override
    {
        top = tape_test::make_temp_dir("choice");
        ASSERT_FALSE(top.empty());
        fs::create_directories(top + "/data");
        dos::load_dos_list_text("volume Test root=" + top + "\n");
        dos::set_data_directory(top + "/data");
        // The whole array is zeroed first, so nothing of a longer earlier path remains behind the
        // copied name.
        core::TapeCatalogPath = {};
        std::strcpy(core::TapeCatalogPath.data(), "Tape Catalogs");
        tape.date = {17000, 600, 25};
        // The tests tell tapes apart by this number: a tape written anew must not keep it, and a
        // catalog given to the Reader must show it.
        tape.tapeId = 6699;
        job.header.date = {18000, 5, 5};
        // Lies outside the 100, 101 and so on that write_index() gives its sets, so no set matches
        // this job by accident.
        job.header.random = 4242;
        // The global points into the fixture, which is destroyed after the test, so TearDown has
        // to clear it.
        engine::CurrentBackupJob = &job;
        engine::ReceiverTapeIndex = {};
    }
    void TearDown() override
    {
        engine::CurrentBackupJob = nullptr;
        // Both indexes are globals and would carry their catalogs into the next test.
        engine::ReceiverTapeIndex.catalog.reset();
        engine::ReaderTapeIndex.catalog.reset();
        dos::clear_volume_room();
        std::error_code ignored;
        // With an error_code the removal does not throw, so a folder that cannot be deleted does
        // not fail the test.
        fs::remove_all(top, ignored);
    }

    // The tape's first record: a TapeHeader with this version word.
    void put_header(exec::ULONG version = tape::kTapeHeaderVersion)
    {
        engine::ReceiverTapeIndex.headerBytes = {};
        exec::BeWriter out(engine::ReceiverTapeIndex.headerBytes);
        tape::EncodeTapeHeader(out, tape);
        // Bytes 4 to 7 are overwritten after the encoding, so the given version stands and the
        // rest of the header stays as encoded. That lets a test change the version alone.
        exec::BeWriter v(std::span<exec::UBYTE>(engine::ReceiverTapeIndex.headerBytes).subspan(4, 4));
        v.put_u32(version);
    }
    // Clears the record first, so everything behind the text is zero. The text is measured with
    // strlen and therefore ends at its first zero byte.
    void put_bytes(const char* text)
    {
        engine::ReceiverTapeIndex.headerBytes = {};
        std::memcpy(engine::ReceiverTapeIndex.headerBytes.data(), text, std::strlen(text));
    }
    // The default ~0u equals no index below sets, so no set is the running job's. write_index(3,
    // 1) gives the random numbers 100, 4242 and 102, and the middle set also gets the job's date.
    // The header is whatever the fixture's tape holds at the time.
    void write_index(exec::ULONG sets, exec::ULONG runningAt = ~0u)
    {
        tape::TapeCatalog catalog;
        catalog.header = tape;
        for (exec::ULONG i = 0; i < sets; ++i) {
            catalog.entries.push_back(set_entry(i, 100 + i));
            if (i == runningAt) {
                catalog.entries.back().job.date = job.header.date;
                catalog.entries.back().job.random = job.header.random;
            }
        }
        exec::LONG error = 0;
        ASSERT_EQ(tape::WriteTapeIndexFile(catalog, &error), 1) << error;
    }
    // A controlPlace of 0 stands for no place given by a control client, so the user may be asked.
    // The Receiver's catalog is not reset here; whatever an earlier call left is still there when
    // the choice begins.
    operation::TapeChoice choose(exec::LONG controlPlace = 0)
    {
        asked.clear();
        // Starts at 0 for each call, so the same results can serve one call after another. The
        // callback holds a reference to it and may not be used after this call returns.
        std::size_t next = 0;
        return operation::choose_tape_for_writing(
            [&](exec::ULONG kind, const std::string& text, const std::string& buttons) {
                asked.push_back({kind, text, buttons});
                return next < results.size() ? results[next++] : exec::LONG{-1};
            },
            controlPlace);
    }
    // The Reader's question over the same first record.
    operation::TapeChoice choose_to_read(bool choose, exec::LONG controlNumber = 0)
    {
        // The helpers fill only the Receiver's record, so it is copied to let both questions be
        // tested on the same tape.
        engine::ReaderTapeIndex.headerBytes = engine::ReceiverTapeIndex.headerBytes;
        // Dropped beforehand, so a catalog found afterwards can only come from this call.
        engine::ReaderTapeIndex.catalog.reset();
        asked.clear();
        std::size_t next = 0;
        return operation::choose_tape_for_reading(
            [&](exec::ULONG kind, const std::string& text, const std::string& buttons) {
                asked.push_back({kind, text, buttons});
                return next < results.size() ? results[next++] : exec::LONG{-1};
            },
            choose, &job.header, controlNumber);
    }
};

// When writing, First means the tape is used and the value says how many sets stay in front: 3
// appends after set 3, 0 starts at the beginning. When reading, the value is the index of the set,
// counted from 0.
constexpr exec::LONG kFirst = code_of(TaskAnswer::First);
constexpr exec::LONG kSecond = code_of(TaskAnswer::Second);
constexpr exec::LONG kCancel = code_of(TaskAnswer::Cancel);
constexpr exec::LONG kNone = code_of(TaskAnswer::NoUsableChoice);

}  // namespace

TEST_F(TapeChoiceTest, ATapeThatCannotBeAppendedToIsWrittenAnewOnlyOnOverwrite)
{
    struct Case {
        const char* what;
        int tapeKind;  // 0 unrecognised bytes, 1 empty, 2 old version, 3 no index, 4 another tape's index
        exec::LONG result;
        exec::LONG answer;
    };
    const Case cases[] = {
        {"foreign data, Overwrite", 0, 1, kFirst},
        {"foreign data, Change tape", 0, 2, kSecond},
        {"foreign data, Cancel", 0, 0, kCancel},
        {"foreign data, withdrawn", 0, -2, kNone},
        {"an empty tape, Overwrite", 1, 1, kFirst},
        {"an old format, Overwrite", 2, 1, kFirst},
        {"an old format, Cancel", 2, 0, kCancel},
        {"no index on disk, Overwrite", 3, 1, kFirst},
        {"no index on disk, Change tape", 3, 2, kSecond},
        {"the index of another tape, Overwrite", 4, 1, kFirst},
        {"the index of another tape, no window", 4, -1, kNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        // Clears what the case before wrote. The "no index" cases need the folder gone, and
        // copy_file below would throw if its target already existed.
        fs::remove_all(top + "/data/Tape Catalogs", ignored);
        switch (c.tapeKind) {
        // The literal is split because E is a hexadecimal digit and would otherwise be read as
        // part of the \x escape.
        case 0: put_bytes("\x7F" "ELF and then some"); break;
        // put_bytes() clears the record, so the second word has to be copied in after it.
        case 1: put_bytes("BRIS"); std::memcpy(engine::ReceiverTapeIndex.headerBytes.data() + 4, "EMPT", 4); break;
        case 2: put_header(50001); break;
        // A current header alone: the catalog folder was removed above, so reading the index
        // fails.
        case 3: put_header(); break;
        case 4: {
            put_header();
            // The tape's directory holds an Index whose header is another tape's.
            const tape::TapeHeader mine = tape;
            // Changed only while the index is written, so that it lands in the directory of tape
            // 7000. The real header is put back before the tape's own directory is worked out.
            tape.tapeId = 7000;
            write_index(2);
            std::array<char, tape::kTapeIndexPathSize> other{}, own{};
            ASSERT_EQ(tape::GetTapeIndexDir(other, tape), 1);
            tape = mine;
            ASSERT_EQ(tape::GetTapeIndexDir(own, tape), 1);
            // Turns a path with a volume into one of the host: "A:b/c" becomes "/data/b/c" under
            // the test's folder. The path must contain a colon, as the part after it is taken
            // without a check.
            const auto host = [&](const char* path) { return top + "/data/" + (std::strchr(path, ':') + 1); };
            // copy_file does not create directories, and nothing has been written for this tape
            // yet.
            fs::create_directories(host(own.data()));
            fs::copy_file(host(other.data()) + "/Index", host(own.data()) + "/Index");
            break;
        }
        }
        results = {c.result};
        const operation::TapeChoice choice = choose();
        EXPECT_EQ(choice.answer, c.answer);
        // The value is 0 for all these answers: a tape written anew keeps no sets, and the other
        // answers use no tape.
        EXPECT_EQ(choice.value, 0);
        ASSERT_EQ(asked.size(), 1u);
        const char* begins = c.tapeKind <= 1 ? "The tape is empty or contains unrecognizable data."
                             : c.tapeKind == 2 ? "This tape has been created by Brisolk Backup 3.x"
                             : c.tapeKind == 3 ? "Error reading tape index file.\n\nDOS Error message: "
                                               : "Tape indexfile does not match";
        // rfind from position 0 can match only at the very start, so this compares the beginning
        // and leaves the rest open, such as the DOS error text that follows.
        EXPECT_EQ(asked[0].text.rfind(begins, 0), 0u) << asked[0].text;
        EXPECT_EQ(asked[0].kind, c.tapeKind <= 1   ? 0x501306u
                                 : c.tapeKind == 2 ? 0x800000u
                                                   : 0x501305u);
        const auto& made = engine::ReceiverTapeIndex.catalog;
        if (c.answer == kFirst) {
            // Written from its beginning: a new header, an empty catalog.
            ASSERT_TRUE(made);
            EXPECT_TRUE(made->entries.empty());
            EXPECT_NE(made->header.tapeId, 6699u);
        } else {
            // An earlier Overwrite case leaves a catalog and choose() does not clear it, so this
            // also requires the choice itself to drop the old one.
            EXPECT_FALSE(made);
        }
    }
}

TEST_F(TapeChoiceTest, ATapeOfThisBackupIsChangedWithoutAQuestion)
{
    put_header();
    // The set at index 1 gets the running job's date and random number, which is what shows that
    // the tape already belongs to this backup.
    write_index(3, 1);
    const operation::TapeChoice choice = choose();
    EXPECT_EQ(choice.answer, kSecond);
    EXPECT_EQ(choice.value, -1);
    EXPECT_TRUE(asked.empty());
}

TEST_F(TapeChoiceTest, TheControlClientsPlaceDecidesWithoutAQuestionAndNeverBeyondTheLastSet)
{
    put_header();
    write_index(3);
    struct Case {
        exec::LONG place;
        exec::LONG value;
    };
    // Places count from 1 and the value is the number of sets kept before it: place 2 gives 1,
    // place 1 gives 0. Place 10 lies beyond the last set and, like the negative places, appends
    // after all 3.
    for (const Case c : {Case{-1, 3}, Case{10, 3}, Case{2, 1}, Case{1, 0}, Case{-7, 3}}) {
        SCOPED_TRACE(c.place);
        const operation::TapeChoice choice = choose(c.place);
        EXPECT_EQ(choice.answer, kFirst);
        EXPECT_EQ(choice.value, c.value);
        EXPECT_TRUE(asked.empty());
        ASSERT_TRUE(engine::ReceiverTapeIndex.catalog);
        // All three sets are still listed even where the value is 0 or 1; the choice only names
        // the place and does not shorten the catalog.
        EXPECT_EQ(engine::ReceiverTapeIndex.catalog->entries.size(), 3u);
    }
}

TEST_F(TapeChoiceTest, TheUserAppendsOrPicksTheSetToWriteOver)
{
    put_header();
    write_index(3);
    struct Case {
        const char* what;
        std::vector<exec::LONG> results;
        exec::LONG answer;
        exec::LONG value;
        std::size_t questions;
    };
    // Buttons count from 1 at the left and the last one returns 0. So {2, 0, 1} is "Overwrite a
    // set", then "Back", which asks the first question again, then "Append": three questions and
    // the value 3.
    const Case cases[] = {
        {"append", {1}, kFirst, 3, 1},
        {"over set 2", {2, 2}, kFirst, 1, 2},
        {"over set 1", {2, 1}, kFirst, 0, 2},
        {"back, then append", {2, 0, 1}, kFirst, 3, 3},
        {"cancel", {0}, kCancel, 0, 1},
        {"the set question withdrawn", {2, -2}, kNone, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        results = c.results;
        const operation::TapeChoice choice = choose();
        EXPECT_EQ(choice.answer, c.answer);
        EXPECT_EQ(choice.value, c.value);
        ASSERT_EQ(asked.size(), c.questions);
        EXPECT_NE(asked[0].text.find("This tape holds 3 backup sets:"), std::string::npos) << asked[0].text;
        EXPECT_NE(asked[0].text.find("Set 2: "), std::string::npos);
        EXPECT_NE(asked[0].text.find("Weekly 2"), std::string::npos);
        EXPECT_NE(asked[0].text.find("The tape contents window is not there yet."), std::string::npos);
        EXPECT_EQ(asked[0].buttons, "_Append after set 3|_Overwrite a set...|_Cancel");
        // A choice that can lose sets is a person's alone.
        EXPECT_GE(asked[0].kind, 0x800000u);
        if (c.questions > 1) {
            EXPECT_EQ(asked[1].buttons, "Set 1|Set 2|Set 3|_Back");
            EXPECT_GE(asked[1].kind, 0x800000u);
        }
        // Only First hands over a catalog; a cancelled or withdrawn question leaves none behind.
        EXPECT_EQ(static_cast<bool>(engine::ReceiverTapeIndex.catalog), c.answer == kFirst);
    }
}

TEST_F(TapeChoiceTest, ManySetsOfferTheLastNineteenToWriteOver)
{
    put_header();
    write_index(25);
    // The first result opens the set question, the second presses its first button. With 25 sets
    // and 19 offered that button stands for set 7, so its number has to be shifted by 6 to give
    // the right place.
    results = {2, 1};
    const operation::TapeChoice choice = choose();
    EXPECT_EQ(choice.answer, kFirst);
    EXPECT_EQ(choice.value, 6);  // set 7 is the first button: six sets stay
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].buttons.rfind("Set 7|Set 8|", 0), 0u) << asked[1].buttons;
    EXPECT_NE(asked[1].buttons.find("|Set 25|_Back"), std::string::npos);
}

TEST_F(TapeChoiceTest, AnIndexWithoutSetsIsWrittenAtItsBeginningWithoutAQuestion)
{
    put_header();
    // With no sets there is nothing to lose, and appending and starting over are the same place,
    // 0.
    write_index(0);
    const operation::TapeChoice choice = choose();
    EXPECT_EQ(choice.answer, kFirst);
    EXPECT_EQ(choice.value, 0);
    EXPECT_TRUE(asked.empty());
}

namespace {
constexpr exec::LONG kRebuild = code_of(TaskAnswer::Rebuild);
constexpr exec::LONG kScanTape = code_of(TaskAnswer::ScanTape);
}  // namespace

// Which backup the Reader reads, by the tape, its index, who chooses and
// the answer given: the value goes with First, and the catalog then goes to
// the Reader.
TEST_F(TapeChoiceTest, TheReaderIsToldWhichSetOfTheTapeItReads)
{
    struct Case {
        const char* what;
        int tapeKind;  // 0 foreign data, 1 old version, 2 no index, 3 index of 3 sets (set 2 the job's), 4 empty index
        bool choose;
        exec::LONG control;
        exec::LONG result;    // of the one question; none asked when kNoQuestion
        exec::LONG answer;
        core::TaskArg value;
        exec::ULONG kind;
        const char* begins;
    };
    // A value no case uses as a requester's result. It is still put into results, but a question
    // asked against expectation fails on the check that asked is empty.
    constexpr exec::LONG kNoQuestion = -100;
    const char* const sets = "This tape holds 3 backup sets:\n\nSet 1: ";
    // With three sets, buttons 1 to 3 give the indexes 0 to 2, button 4 changes the tape and 0
    // cancels. A control client's number also counts from 1: 3 gives index 2, while 9 and -1 both
    // end at the last set. Without choose the job's own set is looked up and nothing is asked
    // while the index can be read.
    const Case cases[] = {
        {"foreign data, Change tape", 0, true, 0, 1, kSecond, 0, 0x502304, "The tape is empty or contains"},
        {"foreign data, Cancel", 0, false, 0, 0, kCancel, 0, 0x502304, "The tape is empty or contains"},
        {"foreign data, withdrawn", 0, true, 0, -2, kNone, 0, 0x502304, "The tape is empty or contains"},
        {"an old format, Change tape", 1, true, 0, 1, kSecond, 0, 0x800000, "This tape has been created by"},
        {"an old format, Cancel", 1, false, 0, 0, kCancel, 0, 0x800000, "This tape has been created by"},
        {"no index, Rebuild", 2, true, 0, 1, kRebuild, 0, 0x502301, "Error reading tape index file."},
        {"no index, Scan tape", 2, true, 0, 2, kScanTape, 0, 0x502301, "Error reading tape index file."},
        {"no index, Change tape", 2, true, 0, 3, kSecond, 0, 0x502301, "Error reading tape index file."},
        {"no index, Cancel", 2, true, 0, 0, kCancel, 0, 0x502301, "Error reading tape index file."},
        {"no index, a control client's number", 2, true, 2, 2, kScanTape, 0, 0x502301, "Error reading tape index"},
        {"no index, finding the job: scanned", 2, false, 0, kNoQuestion, kScanTape, -1, 0, nullptr},
        {"the job's set found", 3, false, 0, kNoQuestion, kFirst, 1, 0, nullptr},
        {"a control client's number", 3, true, 3, kNoQuestion, kFirst, 2, 0, nullptr},
        {"a control client's last", 3, true, -1, kNoQuestion, kFirst, 2, 0, nullptr},
        {"a control client's number beyond the last", 3, true, 9, kNoQuestion, kFirst, 2, 0, nullptr},
        {"the user takes set 1", 3, true, 0, 1, kFirst, 0, 0x800003, sets},
        {"the user takes set 3", 3, true, 0, 3, kFirst, 2, 0x800003, sets},
        {"the user changes the tape", 3, true, 0, 4, kSecond, -2, 0x800003, sets},
        {"the user cancels", 3, true, 0, 0, kCancel, -1, 0x800003, sets},
        {"no window for the user", 3, true, 0, -1, kNone, 0, 0x800003, sets},
        {"an empty index, the control client's last: not found", 4, true, -1, kNoQuestion, kSecond, -1, 0, nullptr},
        {"an empty index, the user: not found", 4, true, 0, kNoQuestion, kSecond, -1, 0, nullptr},
        {"an empty index, finding the job: not found", 4, false, 0, kNoQuestion, kSecond, -1, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ignored;
        // The cases share one folder, so an index from the case before would otherwise be found
        // where none should exist.
        fs::remove_all(top + "/data/Tape Catalogs", ignored);
        switch (c.tapeKind) {
        case 0: put_bytes("\x7F" "ELF and then some"); break;
        case 1: put_header(50000); break;
        case 2: put_header(); break;
        // Index 1 carries the job's date and random number, so looking up the job gives 1. The
        // cases with a user or a control client run on the same index and show that their choice
        // goes before the job's set.
        case 3: put_header(); write_index(3, 1); break;
        case 4: put_header(); write_index(0); break;
        }
        results = {c.result};
        const operation::TapeChoice choice = choose_to_read(c.choose, c.control);
        EXPECT_EQ(choice.answer, c.answer);
        EXPECT_EQ(choice.value, c.value);
        if (c.result == kNoQuestion) {
            EXPECT_TRUE(asked.empty());
        } else {
            ASSERT_EQ(asked.size(), 1u);
            EXPECT_EQ(asked[0].kind, c.kind);
            EXPECT_EQ(asked[0].text.rfind(c.begins, 0), 0u) << asked[0].text;
        }
        const auto& given = engine::ReaderTapeIndex.catalog;
        // Rebuild and ScanTape give no catalog either, since they arise only where no index could
        // be read.
        if (c.answer == kFirst) {
            ASSERT_TRUE(given);
            EXPECT_EQ(given->entries.size(), 3u);
            // The number comes from the tape set up in the fixture, so the catalog handed over is
            // the one read for this very tape.
            EXPECT_EQ(given->header.tapeId, 6699u);
        } else {
            EXPECT_FALSE(given);
        }
    }
}

TEST_F(TapeChoiceTest, TheSetsToReadAreListedWithTheirDatesAndTitles)
{
    put_header();
    write_index(3);
    // The second button is set 2, which has index 1.
    results = {2};
    const operation::TapeChoice choice = choose_to_read(true);
    EXPECT_EQ(choice.answer, kFirst);
    EXPECT_EQ(choice.value, 1);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].buttons, "Set 1|Set 2|Set 3|C_hange tape|_Cancel");
    // 17000 days after 1978-01-01, one hour apart.
    EXPECT_NE(asked[0].text.find("Set 1: 18-Jul-24 00:00:00  Weekly 1\n"), std::string::npos) << asked[0].text;
    // Set 3 was made with minute 60 * 2 = 120 of the day, hence 02:00:00 on the same date as set
    // 1.
    EXPECT_NE(asked[0].text.find("Set 3: 18-Jul-24 02:00:00  Weekly 3\n"), std::string::npos) << asked[0].text;
    EXPECT_NE(asked[0].text.find("The tape contents window is not there yet."), std::string::npos);
}
