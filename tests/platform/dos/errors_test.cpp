// Fault texts and the host error table.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "platform/dos/errors.h"

using namespace dos;

TEST(Fault, HeaderForms)
{
    char buffer[80];
    // The return value is the length without the closing zero: 2 for the colon and space, 16 for
    // the text. An empty header still gives the colon, and only a null header leaves it out.
    EXPECT_EQ(Fault(ERROR_OBJECT_NOT_FOUND, "", buffer, sizeof buffer), 18);
    EXPECT_STREQ(buffer, ": object not found");
    Fault(ERROR_OBJECT_NOT_FOUND, "Lock", buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "Lock: object not found");
    Fault(ERROR_DISK_FULL, nullptr, buffer, sizeof buffer);
    EXPECT_STREQ(buffer, "disk is full");
    Fault(9999, "", buffer, sizeof buffer);
    EXPECT_STREQ(buffer, ": Error 9999");
}

TEST(Fault, StaysInsideTheBuffer)
{
    char buffer[8] = "xxxxxxx";
    // A size of 6 leaves room for five characters and the closing zero. With size 0 there is no
    // room even for the zero, so the result is 0.
    EXPECT_EQ(Fault(ERROR_OBJECT_NOT_FOUND, "", buffer, 6), 5);
    EXPECT_STREQ(buffer, ": obj");
    EXPECT_EQ(Fault(ERROR_OBJECT_NOT_FOUND, "", buffer, 0), 0);
}

TEST(ErrorFromErrno, CoversTheNumbersTheProgramTests)
{
    // Most codes are written as numbers, so a changed constant shows up here. The last row is an
    // errno without a code of its own.
    struct Row {
        int error;
        LONG code;
    } rows[] = {
        {ENOMEM, 103},  {EMFILE, 103},  {ENFILE, 103},  {ERANGE, 115},  {EBUSY, 202},  {EEXIST, 203}, {ENOTDIR, 204},    {ENOENT, 205},
        {EILSEQ, 206},  {EFBIG, 207},   {ENOSYS, 209}, {ENOTSUP, 209}, {ENAMETOOLONG, 210}, {EBADF, 211},
        {EISDIR, 212},  {EUCLEAN, 213}, {EROFS, 214},  {EXDEV, 215},  {ENOTEMPTY, 216},  {ELOOP, 217},
        {ENODEV, 218},  {ESPIPE, 219},  {E2BIG, 220},  {ENOSPC, 221}, {EDQUOT, 221},     {EPERM, 223},
        {EACCES, 224},  {EMEDIUMTYPE, 225}, {ENOMEDIUM, 226}, {ENODATA, 232}, {EHOSTDOWN, ERROR_NOT_IMPLEMENTED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.error);
        EXPECT_EQ(error_from_errno(row.error), row.code);
        char text[80];
        Fault(row.code, nullptr, text, sizeof text);
        // Fault writes "Error " and the number for a code it has no text for, as HeaderForms shows
        // with 9999.
        EXPECT_EQ(std::string(text).find("Error "), std::string::npos) << "every mapped code has a text";
    }
}
