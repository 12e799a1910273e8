// The pieces of restore_files that need no running Writer: the free names of
// the ".orig" and ".rest" policies, and where a link's target lands in the
// destination (or that it is refused).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/backup_stream.h"
#include "engine/restore_files.h"
#include "platform/dos/dos_list.h"

using namespace engine;
namespace fs = std::filesystem;

TEST(UniqueTrialName, NamesAreCutToThirtyCharacters)
{
    const std::string name26 = "abcdefghijklmnopqrstuvwxyz";       // 26
    const std::string name30 = "abcdefghijklmnopqrstuvwxyz0123";   // 30
    const std::string name34 = "abcdefghijklmnopqrstuvwxyz01234567";
    struct Case {
        std::string name;
        const char* suffix;
        int trial;
        std::string expected;
    };
    const Case cases[] = {
        {"Text", ".orig", 1, "Text.orig"},
        {"Text", ".orig", 2, "Text.orig2"},
        {"Text", ".rest", 99, "Text.rest99"},
        {name26, ".orig", 1, "abcdefghijklmnopqrstuvwxyz.ori"},
        {name26, ".orig", 2, "abcdefghijklmnopqrstuvwxyz.or2"},
        {name26, ".orig", 10, "abcdefghijklmnopqrstuvwxyz.o10"},
        {"abcdefghijklmnopqrstuvwx", ".orig", 2, "abcdefghijklmnopqrstuvwx.orig2"},  // 29: room for one digit
        {"abcdefghijklmnopqrstuvwx", ".orig", 10, "abcdefghijklmnopqrstuvwx.ori10"},
        {name30, ".orig", 1, name30},  // the name itself: never free, so trial 2 follows
        {name30, ".orig", 2, "abcdefghijklmnopqrstuvwxyz0122"},
        {name34, ".orig", 1, name30},
        {name34, ".orig", 99, "abcdefghijklmnopqrstuvwxyz0199"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + c.suffix + " trial " + std::to_string(c.trial));
        const std::string trial = unique_trial_name(c.name, c.suffix, c.trial);
        EXPECT_EQ(trial, c.expected);
        EXPECT_LE(trial.size(), 30u);
    }
}

struct UniqueNames : ::testing::Test {
    std::string top;

    void SetUp() override
    {
        char pattern[] = "/tmp/brisolk-unique-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        top = fs::canonical(pattern).string();
        std::ofstream(top + "/mountlist") << "volume Dest root=" << top << "\n";
        ::setenv("BRISOLK_MOUNTLIST", (top + "/mountlist").c_str(), 1);
        dos::reload_dos_list();
    }
    void TearDown() override
    {
        std::error_code ignored;
        fs::remove_all(top, ignored);
    }
    void touch(const std::string& name) { std::ofstream(top + "/" + name) << "x"; }
};

TEST_F(UniqueNames, TheFirstFreeTrialIsTaken)
{
    std::string out;
    touch("Text");
    ASSERT_TRUE(MakeUniqueName(out, "Dest:", "Text", ".orig"));
    EXPECT_EQ(out, "Dest:Text.orig");
    touch("Text.orig");
    ASSERT_TRUE(MakeUniqueName(out, "Dest:", "Text", ".orig"));
    EXPECT_EQ(out, "Dest:Text.orig2") << "Text.orig exists: the old file becomes Text.orig2";
    // A dangling link holds its name too.
    fs::create_symlink("nowhere", top + "/Text.orig2");
    ASSERT_TRUE(MakeUniqueName(out, "Dest:", "Text", ".orig"));
    EXPECT_EQ(out, "Dest:Text.orig3");
    // Names compare without case.
    touch("TEXT.ORIG3");
    ASSERT_TRUE(MakeUniqueName(out, "Dest:", "Text", ".orig"));
    EXPECT_EQ(out, "Dest:Text.orig4");
}

TEST_F(UniqueNames, NoneOfTheNinetyNineFreeIsAFailure)
{
    touch("Text.rest");
    for (int trial = 2; trial <= 99; ++trial)
        touch("Text.rest" + std::to_string(trial));
    std::string out;
    EXPECT_FALSE(MakeUniqueName(out, "Dest:", "Text", ".rest"));
    fs::remove(top + "/Text.rest99");
    ASSERT_TRUE(MakeUniqueName(out, "Dest:", "Text", ".rest"));
    EXPECT_EQ(out, "Dest:Text.rest99");
}

// A path is as long as the host lets it be: no buffer of 400 bytes cuts it.
TEST_F(UniqueNames, APathLongerThanFourHundredHasFreeNames)
{
    std::string relative;
    for (int level = 0; level < 5; ++level)
        relative += (relative.empty() ? "" : "/") + std::string(100, static_cast<char>('a' + level));
    fs::create_directories(top + "/" + relative);
    const std::string directory = "Dest:" + relative;
    std::string out;
    ASSERT_TRUE(MakeUniqueName(out, directory.c_str(), "Text", ".orig"));
    EXPECT_EQ(out, directory + "/Text.orig");
}

TEST(LinkTargets, HardLinkTargetsMoveFromTheBackedUpRootToTheDestination)
{
    struct Case {
        const char* target;
        const char* root;
        bool flattened;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"Work:dir/Text", "Work:", false, "dir/Text"},
        {"work:DIR/Text", "Work:", false, "DIR/Text"},  // volume names ignore case
        {"Work:src/dir/Text", "Work:src", false, "dir/Text"},
        {"Work:src/dir/Text", "Work:src/", false, "dir/Text"},
        {"Work:srcdir/Text", "Work:src", false, std::nullopt},  // another directory
        {"Work:dir/Text", "Work:", true, "Text"},               // flattened: the files went to the top
        {"Work:", "Work:", false, std::nullopt},                // the root itself is a directory
        {"Other:dir/Text", "Work:", false, std::nullopt},
        {"Work:dir/../../etc/passwd", "Work:", false, std::nullopt},
        {"Work:dir//Text", "Work:", false, std::nullopt},       // an empty part is the parent
        {"Work:dir/./Text", "Work:", false, std::nullopt},
        {"Work:a:b", "Work:", false, std::nullopt},
        {"Brisolk_Backup_HL_failed", "Work:", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " under " + c.root);
        EXPECT_EQ(hard_link_relative(c.target, c.root, c.flattened), c.expected);
    }
}

// A soft link's text is data: it is made as stored, wherever it leads.
// Only an absolute text below the backed-up root moves to where that root is
// restored; nothing is written through the link, so it needs no refusing.
TEST(LinkTargets, SoftLinkTextsAreMadeAsStored)
{
    struct Case {
        const char* target;
        bool flattened;
        std::string expected;
    };
    const Case cases[] = {
        {"Text", false, "Text"},
        {"dir/Text", false, "dir/Text"},
        {"/Text", false, "/Text"},            // up from the link
        {"//outside.txt", false, "//outside.txt"},  // above the destination
        {"a//b", false, "a//b"},
        {"dir/", false, "dir/"},
        {"/Text", true, "/Text"},
        {"Work:dir/Text", false, "Dest:out/dir/Text"},
        {"work:DIR/Text", false, "Dest:out/DIR/Text"},  // volume names ignore case
        {"Work:dir/Text", true, "Dest:out/Text"},        // flattened: the files went to the top
        {"Work:", false, "Dest:out"},
        {"System:etc/passwd", false, "System:etc/passwd"},  // another volume: as it is
        {":etc/passwd", false, ":etc/passwd"},
        {"Work:dir/../x", false, "Work:dir/../x"},  // not a path below the root: as it is
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + (c.flattened ? " flattened" : ""));
        EXPECT_EQ(soft_link_text(c.target, "Work:", "Dest:out", c.flattened), c.expected);
    }
    EXPECT_EQ(std::string(kSoftLinkFailed), "Brisolk_Backup_SL_failed");
}
