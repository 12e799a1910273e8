// AddPart, FilePart and PathPart as AmigaDOS has them, sizes included.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/dos/errors.h"
#include "platform/dos/names.h"

using namespace dos;
using exec::UBYTE;
using exec::ULONG;

TEST(AddPart, JoinsAndRefusesWhatDoesNotFit)
{
    // On success result is the joined name; on failure it is dir again, because a refused join
    // must leave the buffer as it was. "Other:long-name" is refused by its own length, 15
    // characters and a terminator against 10, since it would replace "Work:" and not follow it.
    struct Row {
        const char* dir;
        const char* file;
        ULONG size;
        bool ok;
        const char* result;
    } rows[] = {
        {"Work:", "file", 64, true, "Work:file"},
        {"Work:dir", "file", 64, true, "Work:dir/file"},
        {"Work:dir/", "file", 64, true, "Work:dir/file"},
        {"", "file", 64, true, "file"},
        {"Work:dir", "", 64, true, "Work:dir"},
        {"progdir:", "Other:settings.prefs", 64, true, "Other:settings.prefs"},  // its own volume replaces
        {"Work:dir", "/up", 64, true, "Work:dir//up"},
        {"Work:dir", "file", 14, true, "Work:dir/file"},   // 13 characters and the terminator
        {"Work:dir", "file", 13, false, "Work:dir"},       // one short
        {"Work:", "Other:long-name", 10, false, "Work:"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.dir) + " + " + row.file);
        // The real buffer is larger than the sizes passed in the failing rows, so it is the size
        // argument that makes AddPart refuse.
        char buffer[64];
        std::strcpy(buffer, row.dir);
        // Cleared first, so that the error read below can only come from this call.
        SetIoErr(0);
        EXPECT_EQ(AddPart(buffer, row.file, row.size), row.ok ? DOSTRUE : DOSFALSE);
        EXPECT_STREQ(buffer, row.result);
        if (!row.ok) {
            EXPECT_EQ(IoErr(), ERROR_LINE_TOO_LONG);
        }
    }
}

TEST(FilePartPathPart, SplitTheLastComponent)
{
    struct Row {
        const char* path;
        const char* file;
        const char* dir;  // the path cut at PathPart
    } rows[] = {
        {"Work:dir/file", "file", "Work:dir"},
        {"Work:file", "file", "Work:"},
        {"file", "file", ""},
        {"dir/sub/", "", "dir/sub"},
        {"Work:", "", "Work:"},
        {"/file", "file", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_STREQ(FilePart(row.path), row.file);
        std::string copy = row.path;
        // PathPart points into the string it was given, so the distance from the start is the
        // length to keep: 8 for "Work:dir/file", which leaves "Work:dir".
        copy.resize(static_cast<std::size_t>(PathPart(copy.c_str()) - copy.c_str()));
        EXPECT_EQ(copy, row.dir);
    }
}

TEST(FoldName, ComparesWithoutCase)
{
    EXPECT_TRUE(names_equal_nocase("ReadMe.TXT", "readme.txt"));
    EXPECT_TRUE(names_equal_nocase("\xC4rger", "\xE4rger"));  // Latin-1 Ä and ä
    EXPECT_FALSE(names_equal_nocase("a", "b"));
    // A name is not equal to a longer one that starts with it.
    EXPECT_FALSE(names_equal_nocase("abc", "abcd"));
}
