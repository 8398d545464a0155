/*
 * Pins down how an input path becomes an output path: the text from the last dot on is dropped,
 * even when that dot sits in a folder's name, and ".raw" is appended. A table feeds one
 * parameterised case, and a separate case repeats the rule on a very long path.
 */
#include "raw_name.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace belviko {
namespace {

struct Naming {
    std::string input;
    std::string output;
};

// Must stay in Naming's own namespace, where GoogleTest finds it by argument lookup.
void PrintTo(const Naming& naming, std::ostream* out)
{
    *out << '"' << naming.input << '"';
}

class RawNames : public testing::TestWithParam<Naming> {};

TEST_P(RawNames, CutsAtTheLastDotAndAppendsRaw)
{
    EXPECT_EQ(raw_name(GetParam().input), GetParam().output);
}

// In "..\DOOR" the last dot is the second character, so one dot is kept and ".raw" makes "..raw".
INSTANTIATE_TEST_SUITE_P(
    Examples, RawNames,
    testing::Values(Naming{"DOOR.SND", "DOOR.raw"},
                    Naming{R"(C:\SFX\DOOR.SND)", R"(C:\SFX\DOOR.raw)"}, Naming{"DOOR", "DOOR.raw"},
                    Naming{"DOOR.", "DOOR.raw"}, Naming{"DOOR.SND.OLD", "DOOR.SND.raw"},
                    Naming{R"(C:\SFX.V2\DOOR)", R"(C:\SFX.raw)"}, Naming{R"(..\DOOR)", "..raw"},
                    Naming{".SND", ".raw"}, Naming{"./DOOR", ".raw"},
                    Naming{"sfx/DOOR.SND", "sfx/DOOR.raw"},
                    Naming{R"(C:\A.B\C.D\FILE)", R"(C:\A.B\C.raw)"},
                    // The suffix is always lower case, whatever the input's case.
                    Naming{"door.snd", "door.raw"}, Naming{"DOOR.RAW", "DOOR.raw"},
                    Naming{"DOOR.raw", "DOOR.raw"}, Naming{"", ".raw"}, Naming{".", ".raw"},
                    Naming{"a.b.c.d.e", "a.b.c.d.raw"}, Naming{"/sfx.d/door", "/sfx.raw"},
                    Naming{R"(mixed/dir.x\file.SND)", R"(mixed/dir.x\file.raw)"},
                    Naming{"%s%n.SND", "%s%n.raw"}),
    // A stable, readable name: its input's letters, whatever rows come before.
    [](const testing::TestParamInfo<Naming>& row) {
        // GoogleTest rejects an empty test name.
        std::string name = row.param.input.empty() ? "empty" : "";
        for (const char c : row.param.input) {
            // Names must also be unique: "a.b" and "a_b" would both become "a_b" and clash. The
            // cast matters because isalnum is undefined for negative char values.
            name.push_back(std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_');
        }
        return name;
    });

TEST(RawName, KeepsEveryCharacterOfALongPath)
{
    // 1001 characters without a dot, so the second check covers plain appending.
    const std::string stem = std::string(300, 'd') + "/" + std::string(700, 'f');
    EXPECT_EQ(raw_name(stem + ".SND"), stem + ".raw");
    EXPECT_EQ(raw_name(stem), stem + ".raw");
}

} // namespace
} // namespace belviko
