// Settings files in a temporary folder that is the program's directory, with
// a second volume Work: beside it. A scripted settings UI answers the file
// requester and records every requester shown.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/message_catalog.h"
#include "core/settings_file.h"
#include "core/settings_record.h"
#include "platform/dos/dos_list.h"
#include "platform/exec/types.h"
#include "tests/support/temp_dir.h"

using namespace core;
namespace fs = std::filesystem;

namespace {

std::string make_temp_dir()
{
    return test_support::make_temp_dir("settings");
}

// Opening the stream truncates an existing file, so a test can write one name again and again
// without bytes of a longer earlier content staying behind.
void write_bytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives an empty vector instead of an error, so a missing file shows
// up as a failed comparison in the caller.
std::vector<std::uint8_t> read_bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::uint8_t> bytes_of(const SettingsRecord& record)
{
    return std::vector<std::uint8_t>(record.bytes.begin(), record.bytes.end());
}

// Stores v with its highest byte first, whatever the host's byte order: 1000 is 0x3E8 and becomes
// 00 00 03 E8. The at() call throws if the four bytes do not all lie inside the vector; it does
// not enlarge it.
void set_u32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes.at(offset + i) = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

// One requester as the settings code showed it. The texts are copied into strings, so a test can
// compare them after the call that showed them has returned.
struct Shown {
    exec::ULONG kind;
    exec::LONG message;
    std::string title;
    std::string text;
    std::string buttons;
};

// The test sets the script fields, calls the settings code, then reads what the two callbacks
// recorded. The settings, the changed flag, the settings UI and the list of volumes are global, so
// SetUp and TearDown bring them to a known state around each test.
struct SettingsFileTest : ::testing::Test {
    std::string top;
    std::string progdir;  // PROGDIR:
    std::string work;     // Work:

    // The file requester's script: its answer and the choice it makes.
    exec::LONG ask_result = 1;
    // Handed out only while ask_result is 1. Left empty, the drawer stands for the program's
    // directory.
    std::string ask_drawer;
    std::string ask_file;
    std::vector<std::string> asked_with;  // drawer|file it started from
    std::vector<SettingsFileRequest> requests;
    // The answer to every requester shown, error messages as well as the quit question, since the
    // callback does not look at the kind.
    exec::LONG button = 0;
    std::vector<Shown> shown;

    void SetUp() override
    {
        top = make_temp_dir();
        ASSERT_FALSE(top.empty());
        progdir = top + "/progdir";
        work = top + "/work";
        fs::create_directories(progdir + "/sub");
        fs::create_directories(work + "/drawer");
        // The unnamed stream is destroyed at the end of this statement, which closes the file and
        // puts its line on disk before the list of volumes is reloaded below.
        std::ofstream(top + "/mountlist") << "volume Work root=" << work << "\n";
        ::setenv("BRISOLK_MOUNTLIST", (top + "/mountlist").c_str(), 1);
        dos::reload_dos_list();
        dos::set_program_directory(progdir);

        SettingsUi ui;
        // The callbacks capture this fixture and write to its members, so they may stay installed
        // only as long as the fixture lives.
        ui.ask_file = [this](const SettingsFileRequest& request, std::string& drawer, std::string& file) {
            requests.push_back(request);
            // Recorded before the answer overwrites drawer and file, so the entry holds what the
            // requester was opened with, not what it returned.
            asked_with.push_back(drawer + "|" + file);
            // With another result both strings stay as they came in, as when a user closes the
            // requester without choosing.
            if (ask_result == 1) {
                drawer = ask_drawer;
                file = ask_file;
            }
            return ask_result;
        };
        ui.show_requester = [this](exec::ULONG kind, exec::LONG message, const char* title, const char* text,
                                   const char* buttons) {
            shown.push_back({kind, message, title, text, buttons});
            return button;
        };
        set_settings_ui(std::move(ui));
        // The requester remembers its last drawer and file between calls. Without the reset a test
        // would start from the previous test's choice instead of the standard file.
        reset_settings_file_requester();
        ASSERT_TRUE(ApplySettings(&DefaultSettingsRecord()));
        // Cleared last, after the defaults are applied, so each test starts with nothing to save.
        SettingsChanged = false;
    }

    void TearDown() override
    {
        // Removes the callbacks first, because they point into this fixture, which is destroyed
        // after TearDown.
        set_settings_ui({});
        ApplySettings(&DefaultSettingsRecord());
        SettingsChanged = false;
        // With an error code remove_all reports a failure instead of throwing, so a leftover
        // folder does not fail the test.
        std::error_code ignored;
        fs::remove_all(top, ignored);
    }

    // A record with values that differ from the defaults all along it.
    static SettingsRecord changed_record()
    {
        // PackSettings reads the global settings, so the values are set there, packed, and put
        // back. The caller's settings are unchanged afterwards, and a later load can get these
        // values only from the record.
        const SettingsValues saved = Settings;
        Settings.medium = 1;
        std::strcpy(Settings.backupPath.data(), "Work:Backup");
        Settings.restorePolicy = 3;
        Settings.fontSize = 13;
        std::strcpy(Settings.floppyNames[3].data(), "DF9");
        const core::StreamerSettings saved_streamer = core::StoredStreamerSettings;
        core::StoredStreamerSettings.TapeType = 0x25;
        SettingsRecord record;
        // Must come before the two restoring lines, or the record would hold the old values.
        PackSettings(&record);
        Settings = saved;
        core::StoredStreamerSettings = saved_streamer;
        return record;
    }

    // Builds the expected text from the same catalogue string the settings code uses. The
    // arguments are passed as plain addresses in the order name, fault, so both strings must live
    // until the formatting is done. The fault brings its own leading colon and space.
    std::string formatted(exec::LONG message, const std::string& name, const char* fault)
    {
        const exec::IPTR args[] = {reinterpret_cast<exec::IPTR>(name.c_str()), reinterpret_cast<exec::IPTR>(fault)};
        return FormatCatalogString(message, args);
    }
};

}  // namespace

TEST_F(SettingsFileTest, SaveWritesThePackedRecordAndClearsTheChangedFlag)
{
    Settings.medium = 2;
    SettingsChanged = true;
    ASSERT_TRUE(SaveSettings(exec::FALSE, kStandardSettingsName));
    SettingsRecord packed;
    PackSettings(&packed);
    EXPECT_EQ(read_bytes(progdir + "/BrisolkStandard.prefs"), bytes_of(packed));
    EXPECT_FALSE(SettingsChanged);
    EXPECT_TRUE(shown.empty());
    // Neither the temporary file nor a set-aside old one may be left beside the finished file.
    EXPECT_FALSE(fs::exists(progdir + "/BrisolkStandard.prefs.tmp"));
    EXPECT_FALSE(fs::exists(progdir + "/BrisolkStandard.prefs.old"));

    // Saving again replaces the file.
    Settings.medium = 1;
    ASSERT_TRUE(SaveSettings(exec::FALSE, kStandardSettingsName));
    // The first save stored medium 2, so a 1 here shows that the second one really replaced the
    // content.
    EXPECT_EQ(read_bytes(progdir + "/BrisolkStandard.prefs").at(kMediumOffset), 1);
    EXPECT_FALSE(fs::exists(progdir + "/BrisolkStandard.prefs.old"));
}

TEST_F(SettingsFileTest, LoadThenSaveIsByteIdentical)
{
    // Taking the record leaves the live settings at the defaults, so the 13 and 0x25 checked below
    // must have come through the file.
    const SettingsRecord record = changed_record();
    write_bytes(progdir + "/in.prefs", bytes_of(record));
    SettingsChanged = true;
    ASSERT_TRUE(LoadSettings(exec::FALSE, "in.prefs"));
    EXPECT_FALSE(SettingsChanged);
    EXPECT_EQ(Settings.fontSize, 13);
    // The record was packed from the stored streamer settings, while this reads the live ones: a
    // load has to bring the value there too.
    EXPECT_EQ(core::LiveStreamerSettings.TapeType, 0x25);
    ASSERT_TRUE(SaveSettings(exec::FALSE, "out.prefs"));
    EXPECT_EQ(read_bytes(progdir + "/out.prefs"), bytes_of(record));
}

TEST_F(SettingsFileTest, ShortLongAndMalformedFiles)
{
    const std::vector<std::uint8_t> changed = bytes_of(changed_record());
    // Just the first 8 bytes: four of magic, then the stored length at offset 4.
    auto head = [&](std::uint32_t length) {
        std::vector<std::uint8_t> bytes(changed.begin(), changed.begin() + 8);
        set_u32(bytes, 4, length);
        return bytes;
    };
    // Sets the stored length and the real file size independently. A larger size is filled up with
    // 0xEE, which must not show in the loaded settings; a smaller one cuts the record.
    auto with_length = [&](std::uint32_t length, std::size_t size) {
        std::vector<std::uint8_t> bytes = changed;
        bytes.resize(size, 0xEE);
        set_u32(bytes, 4, length);
        return bytes;
    };
    std::vector<std::uint8_t> wrong_magic = changed;
    // Flips one bit in the last of the four magic bytes, the smallest possible difference.
    wrong_magic[3] ^= 1;
    std::vector<std::uint8_t> bad_block_size = changed;
    // Magic and length stay good here, so the refusal must come from checking the values
    // themselves.
    set_u32(bad_block_size, kStreamerOffset + core::kStreamerOffsetBlockSize, 0);

    struct Case {
        const char* name;
        std::vector<std::uint8_t> file;
        exec::BOOL result;
        exec::LONG message;  // -1: none shown
        // What the settings are after the load: 0 as before, 1 the defaults,
        // 2 the changed record, 3 the changed record up to offset 1000.
        int applied;
    };
    // The stored length decides how much content is needed, up to the size of the record: 1000
    // with 999 bytes fails, 2358 with 2000 fails, but 5000 with 2358 loads. Lengths 0 and 4 are
    // refused, since they do not even cover the 8-byte head, while exactly 8 is accepted and gives
    // plain defaults. Message 29 stands for a file that could not be read in full, 30 for one with
    // the wrong content.
    const std::vector<Case> cases = {
        {"empty", {}, exec::FALSE, 29, 0},
        {"five bytes", std::vector<std::uint8_t>(changed.begin(), changed.begin() + 5), exec::FALSE, 29, 0},
        {"seven bytes", std::vector<std::uint8_t>(changed.begin(), changed.begin() + 7), exec::FALSE, 29, 0},
        {"stored length 4", head(4), exec::FALSE, 29, 0},
        {"stored length 0 with content", with_length(0, 2358), exec::FALSE, 29, 0},
        {"head only, length 8", head(8), exec::TRUE, -1, 1},
        {"length 1000", with_length(1000, 1000), exec::TRUE, -1, 3},
        {"length 1000, more content", with_length(1000, 2358), exec::TRUE, -1, 3},
        {"length 5000", with_length(5000, 5000), exec::TRUE, -1, 2},
        {"length 5000, 2358 bytes", with_length(5000, 2358), exec::TRUE, -1, 2},
        {"content shorter than its length", with_length(2358, 2000), exec::FALSE, 29, 0},
        {"length 1000, content 999", with_length(1000, 999), exec::FALSE, 29, 0},
        {"wrong magic", wrong_magic, exec::FALSE, 30, 0},
        {"wrong magic, short", std::vector<std::uint8_t>(wrong_magic.begin(), wrong_magic.begin() + 8), exec::FALSE,
         30, 0},
        {"block size 0", bad_block_size, exec::FALSE, 30, 0},
    };

    // What a length of 1000 should give: bytes 0 to 999 from the file and the defaults from there
    // on.
    SettingsRecord expected_1000 = DefaultSettingsRecord();
    std::copy(changed.begin(), changed.begin() + 1000, expected_1000.bytes.begin());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(ApplySettings(&DefaultSettingsRecord()));
        // Differs from both the default 11 and the file's 13, so all outcomes can be told apart.
        Settings.fontSize = 99;  // a mark that shows whether anything was applied
        const SettingsValues before = Settings;
        // Set before each load because success must clear it and failure must leave it alone.
        SettingsChanged = true;
        shown.clear();
        write_bytes(progdir + "/case.prefs", c.file);

        EXPECT_EQ(LoadSettings(exec::FALSE, "case.prefs"), c.result);
        if (c.message < 0) {
            EXPECT_TRUE(shown.empty());
            EXPECT_FALSE(SettingsChanged);
        } else {
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].kind, kRequesterSettingsLoadError);
            EXPECT_EQ(shown[0].message, c.message);
            EXPECT_EQ(shown[0].title, "Brisolk Backup");
            EXPECT_EQ(shown[0].buttons, GetString(0));
            EXPECT_TRUE(SettingsChanged);
            if (c.message == 30) {
                EXPECT_EQ(shown[0].text, "The file\n'PROGDIR:case.prefs'\nis not a Brisolk configuration file!");
            }
        }
        // Packed before the switch, because case 3 applies another record over the live settings.
        SettingsRecord now;
        PackSettings(&now);
        switch (c.applied) {
        case 0: EXPECT_EQ(Settings, before); break;
        case 1: EXPECT_EQ(now.bytes, DefaultSettingsRecord().bytes); break;
        case 2: EXPECT_EQ(bytes_of(now), changed); break;
        case 3: {
            SettingsRecord packed_expectation;
            // The expectation goes through the same apply and pack as the loaded file, so both
            // sides are packed records; the head copied from the file is not compared raw.
            ASSERT_TRUE(ApplySettings(&expected_1000));
            PackSettings(&packed_expectation);
            EXPECT_EQ(now.bytes, packed_expectation.bytes);
            EXPECT_EQ(Settings.medium, 1);        // from the file
            EXPECT_EQ(Settings.fontSize, 11);     // from the defaults
            EXPECT_STREQ(Settings.floppyNames[3].data(), "DF3");  // from the defaults
            break;
        }
        }
    }
}

TEST_F(SettingsFileTest, NamesAreJoinedToTheProgramsDirectory)
{
    // Without asking, a name is used as it is: no ".prefs" appended.
    ASSERT_TRUE(SaveSettings(exec::FALSE, "Plain"));
    EXPECT_TRUE(fs::exists(progdir + "/Plain"));
    // A relative name is in the program's directory, for saving and loading.
    ASSERT_TRUE(SaveSettings(exec::FALSE, "sub/nested.prefs"));
    EXPECT_TRUE(fs::exists(progdir + "/sub/nested.prefs"));
    ASSERT_TRUE(LoadSettings(exec::FALSE, "sub/nested.prefs"));
    // A name with its own volume is not joined to the program's directory.
    ASSERT_TRUE(SaveSettings(exec::FALSE, "Work:My.settings"));
    EXPECT_TRUE(fs::exists(work + "/My.settings"));
    EXPECT_FALSE(fs::exists(progdir + "/My.settings"));
    ASSERT_TRUE(LoadSettings(exec::FALSE, "Work:My.settings"));

    // Chosen in the requester, a file name without a dot gets ".prefs".
    ask_drawer = "Work:drawer";
    // The same word as the volume's name, to show that it is treated as a file name: the result is
    // Work:drawer/Work.prefs.
    ask_file = "Work";
    ASSERT_TRUE(SaveSettings(exec::TRUE, nullptr));
    EXPECT_TRUE(fs::exists(work + "/drawer/Work.prefs"));
    ask_file = "Dotted.cfg";
    ASSERT_TRUE(SaveSettings(exec::TRUE, nullptr));
    EXPECT_TRUE(fs::exists(work + "/drawer/Dotted.cfg"));
    // An empty drawer is the program's directory.
    ask_drawer = "";
    ask_file = "Mine";
    ASSERT_TRUE(SaveSettings(exec::TRUE, nullptr));
    EXPECT_TRUE(fs::exists(progdir + "/Mine.prefs"));
    EXPECT_TRUE(shown.empty());

    // Loading appends nothing: "Mine" is not "Mine.prefs".
    ASSERT_FALSE(LoadSettings(exec::TRUE, nullptr));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, 29);
    EXPECT_EQ(shown[0].kind, kRequesterSettingsLoadError);
    EXPECT_EQ(shown[0].text, formatted(29, "PROGDIR:Mine", ": object not found"));
    ask_file = "Mine.prefs";
    ASSERT_TRUE(LoadSettings(exec::TRUE, nullptr));

    // The one requester starts where it was left, first at the standard file.
    ASSERT_GE(asked_with.size(), 2u);
    EXPECT_EQ(asked_with[0], "|BrisolkStandard.prefs");
    // The requester remembers the name as it was chosen, "Work", not the "Work.prefs" that was
    // written.
    EXPECT_EQ(asked_with[1], "Work:drawer|Work");
    EXPECT_TRUE(requests[0].save_mode);
    EXPECT_STREQ(requests[0].pattern, "#?.prefs");
    EXPECT_STREQ(requests[0].title, GetString(437));
    EXPECT_STREQ(requests[0].positive, GetString(438));
    EXPECT_STREQ(requests[0].negative, GetString(439));
    // The last request was a load, the first one a save; the two differ in mode and in all three
    // texts.
    EXPECT_FALSE(requests.back().save_mode);
    EXPECT_STREQ(requests.back().title, GetString(440));
    EXPECT_STREQ(requests.back().positive, GetString(441));
    EXPECT_STREQ(requests.back().negative, GetString(442));
}

TEST_F(SettingsFileTest, CancelledOrMissingRequester)
{
    ask_result = 0;
    // Cancelling counts as success: the user chose to do nothing, so no error is reported and no
    // file is made.
    EXPECT_TRUE(SaveSettings(exec::TRUE, nullptr));
    EXPECT_TRUE(LoadSettings(exec::TRUE, nullptr));
    EXPECT_TRUE(fs::is_empty(progdir + "/sub"));
    EXPECT_FALSE(fs::exists(progdir + "/BrisolkStandard.prefs"));

    // Without a file requester nothing is saved or loaded.
    set_settings_ui({});
    SettingsChanged = true;
    // Unlike a cancel, having nobody to ask is a failure, and the changed flag stays set.
    EXPECT_FALSE(SaveSettings(exec::TRUE, nullptr));
    EXPECT_FALSE(LoadSettings(exec::TRUE, nullptr));
    EXPECT_TRUE(SettingsChanged);
    EXPECT_TRUE(shown.empty());
}

TEST_F(SettingsFileTest, MissingFileIsSilentOnlyWithoutAsking)
{
    // The same missing file gives FALSE either way; only a file picked by the user is worth a
    // message.
    EXPECT_FALSE(LoadSettings(exec::FALSE, kStandardSettingsName));
    EXPECT_TRUE(shown.empty());
    ask_file = "none.prefs";
    EXPECT_FALSE(LoadSettings(exec::TRUE, nullptr));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, 29);
    EXPECT_EQ(shown[0].text, formatted(29, "PROGDIR:none.prefs", ": object not found"));
    // Spelled out in full as well, because the comparison above would also pass if the catalogue
    // text itself were wrong.
    EXPECT_EQ(shown[0].text,
              "Error loading configuration file\n'PROGDIR:none.prefs'\n\nDOS Error message: object not found");
}

TEST_F(SettingsFileTest, FailedSaveKeepsTheOldFileAndTheChangedFlag)
{
    ASSERT_TRUE(SaveSettings(exec::FALSE, kStandardSettingsName));
    const std::vector<std::uint8_t> old = read_bytes(progdir + "/BrisolkStandard.prefs");
    // The temporary name is taken by a directory, so the new file cannot be made.
    fs::create_directories(progdir + "/BrisolkStandard.prefs.tmp/x");
    // A value other than the one just saved, so unchanged bytes prove that the old file was not
    // touched.
    Settings.medium = 2;
    SettingsChanged = true;
    EXPECT_FALSE(SaveSettings(exec::FALSE, kStandardSettingsName));
    EXPECT_EQ(read_bytes(progdir + "/BrisolkStandard.prefs"), old);
    EXPECT_TRUE(SettingsChanged);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, kRequesterSettingsWriteError);
    EXPECT_EQ(shown[0].message, 28);
    EXPECT_EQ(shown[0].buttons, GetString(0));

    // Names of no file.
    for (const char* name : {"", "Work:", "sub/"}) {
        SCOPED_TRACE(name);
        shown.clear();
        EXPECT_FALSE(SaveSettings(exec::FALSE, name));
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].message, 28);
    }
    EXPECT_TRUE(fs::is_empty(work + "/drawer"));

    // A volume that is not there.
    shown.clear();
    EXPECT_FALSE(SaveSettings(exec::FALSE, "Nowhere:x.prefs"));
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].message, 28);
    // Still set after five failed saves in a row, so the user's changes continue to count as
    // unsaved.
    EXPECT_TRUE(SettingsChanged);
}

// TRUE means the program may quit. The answer 1 saves first, 2 quits without saving, and 0 or -1
// keeps the program running. With nothing changed the question is not asked, so the scripted 1
// saves nothing.
TEST_F(SettingsFileTest, ConfirmQuit)
{
    struct Case {
        const char* name;
        bool changed;
        exec::LONG button;
        bool block_save;
        exec::BOOL result;
        bool saved;
    };
    const Case cases[] = {
        {"nothing changed", false, 1, false, exec::TRUE, false},
        {"save and quit", true, 1, false, exec::TRUE, true},
        {"save and quit, save failed", true, 1, true, exec::FALSE, false},
        {"quit without save", true, 2, false, exec::TRUE, false},
        {"cancel", true, 0, false, exec::FALSE, false},
        {"no window", true, -1, false, exec::FALSE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove(progdir + "/BrisolkStandard.prefs", ignored);
        // An earlier case may have left the blocking directory with content in it, which a plain
        // remove would refuse to delete.
        fs::remove_all(progdir + "/BrisolkStandard.prefs.tmp", ignored);
        if (c.block_save)
            fs::create_directories(progdir + "/BrisolkStandard.prefs.tmp/x");
        shown.clear();
        // Set again for each case, since a successful save clears it.
        SettingsChanged = c.changed;
        button = c.button;
        EXPECT_EQ(ConfirmQuitSettings(), c.result);
        // The file was removed above, so finding it shows that this very call saved it.
        EXPECT_EQ(fs::exists(progdir + "/BrisolkStandard.prefs"), c.saved);
        if (!c.changed) {
            EXPECT_TRUE(shown.empty());
            continue;
        }
        ASSERT_GE(shown.size(), 1u);
        EXPECT_EQ(shown[0].kind, kRequesterQuitQuestion);
        EXPECT_EQ(shown[0].message, 342);
        EXPECT_EQ(shown[0].title, "Brisolk Backup");
        EXPECT_EQ(shown[0].text, GetString(342));
        EXPECT_EQ(shown[0].buttons, GetString(343));
        if (c.block_save) {
            // The question is followed by the write error, and the result is FALSE: a failed save
            // must not let the program quit and lose the changes.
            ASSERT_EQ(shown.size(), 2u);
            EXPECT_EQ(shown[1].message, 28);
        }
    }

    // Without a settings UI the requester answers its rightmost button: stay.
    set_settings_ui({});
    SettingsChanged = true;
    EXPECT_FALSE(ConfirmQuitSettings());
}
