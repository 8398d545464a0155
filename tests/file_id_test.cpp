#include "file_io.hpp"

#include <gtest/gtest.h>

#include <string>

namespace belviko {
namespace {

struct Pair {
    std::string name;
    FileId a;
    FileId b;
    bool same;
};

void PrintTo(const Pair& pair, std::ostream* out)
{
    *out << pair.name;
}

class SameFile : public testing::TestWithParam<Pair> {};

TEST_P(SameFile, TellsFilesApart)
{
    EXPECT_EQ(same_file(GetParam().a, GetParam().b), GetParam().same);
    EXPECT_EQ(same_file(GetParam().b, GetParam().a), GetParam().same);
}

constexpr FileId lower{.device = 8, .inode = 42, .size = 100, .modified = 7, .changed = 9};

FileId with(FileId id, std::uint64_t device, std::uint64_t inode)
{
    id.device = device;
    id.inode = inode;
    return id;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SameFile,
    testing::Values(Pair{"one_device_one_inode", lower, lower, true},
                    // A file written since still is the same file on its own device.
                    Pair{"one_device_other_attributes", lower, FileId{8, 42, 5, 1, 2}, true},
                    Pair{"one_device_other_inode", lower, with(lower, 8, 43), false},
                    Pair{"overlay_view_of_the_lower_file", lower, with(lower, 41, 42), true},
                    Pair{"other_device_other_size", lower, FileId{41, 42, 101, 7, 9}, false},
                    Pair{"other_device_other_modification", lower, FileId{41, 42, 100, 8, 9},
                         false},
                    Pair{"other_device_other_change", lower, FileId{41, 42, 100, 7, 10}, false},
                    Pair{"other_device_other_inode", lower, with(lower, 41, 43), false},
                    Pair{"identities_unknown", FileId{}, FileId{}, false}),
    [](const testing::TestParamInfo<Pair>& row) { return row.param.name; });

} // namespace
} // namespace belviko
