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
    char out[kWriterPathBytes];
    touch("Text");
    ASSERT_TRUE(MakeUniqueName(out, "Dest:", "Text", ".orig"));
    EXPECT_STREQ(out, "Dest:Text.orig");
    touch("Text.orig");
    ASSERT_TRUE(MakeUniqueName(out, "Dest:", "Text", ".orig"));
    EXPECT_STREQ(out, "Dest:Text.orig2") << "Text.orig exists: the old file becomes Text.orig2";
    // A dangling link holds its name too.
    fs::create_symlink("nowhere", top + "/Text.orig2");
    ASSERT_TRUE(MakeUniqueName(out, "Dest:", "Text", ".orig"));
    EXPECT_STREQ(out, "Dest:Text.orig3");
    // Names compare without case.
    touch("TEXT.ORIG3");
    ASSERT_TRUE(MakeUniqueName(out, "Dest:", "Text", ".orig"));
    EXPECT_STREQ(out, "Dest:Text.orig4");
}

TEST_F(UniqueNames, NoneOfTheNinetyNineFreeIsAFailure)
{
    touch("Text.rest");
    for (int trial = 2; trial <= 99; ++trial)
        touch("Text.rest" + std::to_string(trial));
    char out[kWriterPathBytes];
    EXPECT_FALSE(MakeUniqueName(out, "Dest:", "Text", ".rest"));
    fs::remove(top + "/Text.rest99");
    ASSERT_TRUE(MakeUniqueName(out, "Dest:", "Text", ".rest"));
    EXPECT_STREQ(out, "Dest:Text.rest99");
}

TEST_F(UniqueNames, APathTooLongIsNoName)
{
    const std::string directory = "Dest:" + std::string(390, 'd');
    char out[kWriterPathBytes];
    EXPECT_FALSE(MakeUniqueName(out, directory.c_str(), "Text", ".orig"));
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

TEST(LinkTargets, SoftLinkTextsStayInsideTheDestination)
{
    struct Case {
        const char* target;
        std::size_t depth;  // directories between the destination and the link
        bool flattened;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"Text", 0, false, "Text"},
        {"dir/Text", 0, false, "dir/Text"},
        {"/Text", 1, false, "/Text"},
        {"/Text", 0, false, std::nullopt},  // above the destination
        {"//Text", 1, false, std::nullopt},
        {"a//b", 0, false, "a//b"},         // down, up, down
        {"dir/", 0, false, "dir/"},
        {"/Text", 1, true, std::nullopt},   // flattened, there is nothing above
        {"../Text", 3, false, std::nullopt},
        {"Work:dir/Text", 2, false, "Dest:out/dir/Text"},
        {"Work:dir/Text", 2, true, "Dest:out/Text"},
        {"System:etc/passwd", 0, false, std::nullopt},
        {":etc/passwd", 0, false, std::nullopt},
        {"Work:dir/../x", 0, false, std::nullopt},
        {"", 0, false, std::nullopt},
        {"Brisolk_Backup_SL_failed", 0, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " at depth " + std::to_string(c.depth));
        EXPECT_EQ(soft_link_text(c.target, "Work:", "Dest:out", c.depth, c.flattened), c.expected);
    }
    EXPECT_EQ(std::string(kSoftLinkFailed), "Brisolk_Backup_SL_failed");
}
