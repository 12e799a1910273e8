// Message texts and formatting with the built-in defaults.
#include <gtest/gtest.h>

#include "core/message_catalog.h"
#include "core/message_defaults.h"

using namespace core;

TEST(MessageCatalog, BuiltInTextsServeWithoutACatalog)
{
    EXPECT_STREQ(GetString(0), "_Ok");
    EXPECT_STREQ(GetString(23),
                 "OUT OF MEMORY!!!!\n\nFunction cancelled.\nPlease free some memory and restart\nBrisolk Backup.");
    EXPECT_STREQ(GetString(988), "%ld TB");
    EXPECT_STREQ(GetString(-1), "");
    EXPECT_STREQ(GetString(100000), "");
}

TEST(MessageCatalog, FormatsWithArgumentWords)
{
    const exec::IPTR number[] = {5120};
    EXPECT_EQ(FormatCatalogString(159, number), "5120");
    const exec::IPTR found_expected[] = {17, 16};
    EXPECT_EQ(FormatCatalogString(825, found_expected),
              "Streamer block synchronize error! Your backup medium is unreliable!\n"
              "Block number found: 17  Block number expected: 16\n\n");
}

TEST(MessageCatalog, DefaultsAreInNumberOrder)
{
    // The lookup relies on it.
    const auto table = message_defaults();
    for (std::size_t i = 1; i < table.size(); ++i)
        EXPECT_LT(table[i - 1].number, table[i].number) << table[i].number;
}
