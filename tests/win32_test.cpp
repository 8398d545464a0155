/*
 * Checks the text conversions beneath Windows file access: UTF-16 names to bytes and back, and
 * paths to the verbatim form that starts with \\?\. Both are table-driven, with separate cases for
 * malformed bytes and for length. The path table depends on the process's current folder, which
 * its test body sets before each conversion.
 */
#include "host/win32/win32_text.hpp"
#include "table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <windows.h>

namespace belviko {
namespace {

using test::PrintTo; // NOLINT(misc-unused-using-decls)

struct Text {
    std::string name;
    std::wstring wide;
    std::string narrow;
};

class Wtf8 : public testing::TestWithParam<Text> {};

// Every name NTFS can hold comes back as it went, lone surrogates included.
TEST_P(Wtf8, RoundTripsBothWays)
{
    EXPECT_EQ(narrow(GetParam().wide), GetParam().narrow);
    EXPECT_EQ(widen(GetParam().narrow), GetParam().wide);
}

// The pair D83C DFB5 joins into U+1F3B5 and takes four bytes, while a lone D800 takes three, ED A0
// 80, which strict UTF-8 forbids. Surrogates in reverse order must stay two separate units.
INSTANTIATE_TEST_SUITE_P(
    Table, Wtf8,
    testing::Values(Text{"ascii", L"DOOR.SND", "DOOR.SND"},
                    Text{"two_bytes", L"T\u00fcr", "T\xC3\xBCr"},
                    Text{"three_bytes", L"\u266a", "\xE2\x99\xAA"},
                    Text{"surrogate_pair", L"\xD83C\xDFB5", "\xF0\x9F\x8E\xB5"},
                    Text{"lone_high_surrogate", L"a\xD800.SND", "a\xED\xA0\x80.SND"},
                    Text{"lone_low_surrogate", L"\xDC00", "\xED\xB0\x80"},
                    Text{"reversed_pair", L"\xDC00\xD800", "\xED\xB0\x80\xED\xA0\x80"}),
    test::row_name<Text>);

// One way only: the original bytes cannot be recovered from U+FFFD.
TEST(Wtf8, BrokenBytesBecomeTheReplacementCharacter)
{
    // The literal is split because "b" is a hex digit and would otherwise extend the \xFF escape.
    EXPECT_EQ(widen("a\xFF"
                    "b"),
              L"a\uFFFDb");
    // A lead byte cut off by the end of the input still yields one character.
    EXPECT_EQ(widen("\xC3"), L"\uFFFD");
}

struct LongPath {
    std::string name;
    std::wstring path;
    std::wstring full;
};

class LongPathForms : public testing::TestWithParam<LongPath> {};

// From a known folder, so that relative paths have one answer.
TEST_P(LongPathForms, TakeTheVerbatimForm)
{
    // This changes the folder for the whole process.
    ASSERT_NE(SetCurrentDirectoryW(L"C:\\windows"), 0);
    EXPECT_EQ(long_path(GetParam().path), GetParam().full);
}

// Windows does not resolve ".." or forward slashes after \\?\, so that happens before the prefix
// goes on. A UNC path trades its two leading backslashes for \\?\UNC\, while device, verbatim and
// empty paths come back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, LongPathForms,
    testing::Values(
        LongPath{"relative", L"sfx\\DOOR.SND", L"\\\\?\\C:\\windows\\sfx\\DOOR.SND"},
        LongPath{"drive_relative", L"C:DOOR.SND", L"\\\\?\\C:\\windows\\DOOR.SND"},
        LongPath{"parent", L"..\\DOOR.SND", L"\\\\?\\C:\\DOOR.SND"},
        LongPath{"forward_slashes", L"C:/sfx/DOOR.SND", L"\\\\?\\C:\\sfx\\DOOR.SND"},
        LongPath{"absolute", L"C:\\sfx\\DOOR.SND", L"\\\\?\\C:\\sfx\\DOOR.SND"},
        LongPath{"unc", L"\\\\server\\share\\DOOR.SND", L"\\\\?\\UNC\\server\\share\\DOOR.SND"},
        LongPath{"already_verbatim", L"\\\\?\\C:\\sfx\\DOOR.SND", L"\\\\?\\C:\\sfx\\DOOR.SND"},
        LongPath{"device", L"\\\\.\\NUL", L"\\\\.\\NUL"}, LongPath{"empty", L"", L""}),
    test::row_name<LongPath>);

TEST(LongPaths, ReachPastTheOldLimit)
{
    // 312 characters, past the classic MAX_PATH of 260.
    const std::wstring deep = L"C:\\" + std::wstring(300, L'a') + L"\\DOOR.SND";
    EXPECT_EQ(long_path(deep), L"\\\\?\\" + deep);
}

} // namespace
} // namespace belviko
