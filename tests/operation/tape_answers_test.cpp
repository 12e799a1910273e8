// The windows' answer to the Receiver's question where a backup goes on the
// tape just read: the tape's first record and its index in a temporary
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

struct Asked {
    exec::ULONG kind;
    std::string text;
    std::string buttons;
};

tape::TapeSetHeader set_entry(exec::ULONG set, exec::ULONG random)
{
    tape::TapeSetHeader header;
    header.setNumber = set;
    selection::set_job_title(&header.job, "Weekly " + std::to_string(set + 1));
    header.job.date = {17000, static_cast<exec::LONG>(60 * set), 0};
    header.job.random = random;
    return header;
}

struct TapeChoiceTest : ::testing::Test {
    std::string top;
    tape::TapeHeader tape;
    selection::BackupJob job;
    std::vector<Asked> asked;
    std::vector<exec::LONG> results;  // the requesters' results in turn

    void SetUp() override
    {
        top = tape_test::make_temp_dir("choice");
        ASSERT_FALSE(top.empty());
        fs::create_directories(top + "/data");
        dos::load_dos_list_text("volume Test root=" + top + "\n");
        dos::set_data_directory(top + "/data");
        core::TapeCatalogPath = {};
        std::strcpy(core::TapeCatalogPath.data(), "Tape Catalogs");
        tape.date = {17000, 600, 25};
        tape.tapeId = 6699;
        job.header.date = {18000, 5, 5};
        job.header.random = 4242;
        engine::CurrentBackupJob = &job;
        engine::ReceiverTapeIndex = {};
    }
    void TearDown() override
    {
        engine::CurrentBackupJob = nullptr;
        engine::ReceiverTapeIndex.catalog.reset();
        dos::clear_volume_room();
        std::error_code ignored;
        fs::remove_all(top, ignored);
    }

    // The tape's first record: a TapeHeader with this version word.
    void put_header(exec::ULONG version = tape::kTapeHeaderVersion)
    {
        engine::ReceiverTapeIndex.headerBytes = {};
        exec::BeWriter out(engine::ReceiverTapeIndex.headerBytes);
        tape::EncodeTapeHeader(out, tape);
        exec::BeWriter v(std::span<exec::UBYTE>(engine::ReceiverTapeIndex.headerBytes).subspan(4, 4));
        v.put_u32(version);
    }
    void put_bytes(const char* text)
    {
        engine::ReceiverTapeIndex.headerBytes = {};
        std::memcpy(engine::ReceiverTapeIndex.headerBytes.data(), text, std::strlen(text));
    }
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
    operation::TapeChoice choose(exec::LONG controlPlace = 0)
    {
        asked.clear();
        std::size_t next = 0;
        return operation::choose_tape_for_writing(
            [&](exec::ULONG kind, const std::string& text, const std::string& buttons) {
                asked.push_back({kind, text, buttons});
                return next < results.size() ? results[next++] : exec::LONG{-1};
            },
            controlPlace);
    }
};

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
        fs::remove_all(top + "/data/Tape Catalogs", ignored);
        switch (c.tapeKind) {
        case 0: put_bytes("\x7F" "ELF and then some"); break;
        case 1: put_bytes("BRIS"); std::memcpy(engine::ReceiverTapeIndex.headerBytes.data() + 4, "EMPT", 4); break;
        case 2: put_header(50001); break;
        case 3: put_header(); break;
        case 4: {
            put_header();
            // The tape's directory holds an Index whose header is another tape's.
            const tape::TapeHeader mine = tape;
            tape.tapeId = 7000;
            write_index(2);
            std::array<char, tape::kTapeIndexPathSize> other{}, own{};
            ASSERT_EQ(tape::GetTapeIndexDir(other, tape), 1);
            tape = mine;
            ASSERT_EQ(tape::GetTapeIndexDir(own, tape), 1);
            const auto host = [&](const char* path) { return top + "/data/" + (std::strchr(path, ':') + 1); };
            fs::create_directories(host(own.data()));
            fs::copy_file(host(other.data()) + "/Index", host(own.data()) + "/Index");
            break;
        }
        }
        results = {c.result};
        const operation::TapeChoice choice = choose();
        EXPECT_EQ(choice.answer, c.answer);
        EXPECT_EQ(choice.value, 0);
        ASSERT_EQ(asked.size(), 1u);
        const char* begins = c.tapeKind <= 1 ? "The tape is empty or contains unrecognizable data."
                             : c.tapeKind == 2 ? "This tape has been created by Brisolk Backup 3.x"
                             : c.tapeKind == 3 ? "Error reading tape index file.\n\nDOS Error message: "
                                               : "Tape indexfile does not match";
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
            EXPECT_FALSE(made);
        }
    }
}

TEST_F(TapeChoiceTest, ATapeOfThisBackupIsChangedWithoutAQuestion)
{
    put_header();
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
    for (const Case c : {Case{-1, 3}, Case{10, 3}, Case{2, 1}, Case{1, 0}, Case{-7, 3}}) {
        SCOPED_TRACE(c.place);
        const operation::TapeChoice choice = choose(c.place);
        EXPECT_EQ(choice.answer, kFirst);
        EXPECT_EQ(choice.value, c.value);
        EXPECT_TRUE(asked.empty());
        ASSERT_TRUE(engine::ReceiverTapeIndex.catalog);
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
        EXPECT_EQ(static_cast<bool>(engine::ReceiverTapeIndex.catalog), c.answer == kFirst);
    }
}

TEST_F(TapeChoiceTest, ManySetsOfferTheLastNineteenToWriteOver)
{
    put_header();
    write_index(25);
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
    write_index(0);
    const operation::TapeChoice choice = choose();
    EXPECT_EQ(choice.answer, kFirst);
    EXPECT_EQ(choice.value, 0);
    EXPECT_TRUE(asked.empty());
}
