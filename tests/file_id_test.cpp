#include "file_io.hpp"
#include "table.hpp"

#include <gtest/gtest.h>

#include <string>

namespace belviko {
namespace {

using test::PrintTo; // NOLINT(misc-unused-using-decls)

struct Pair {
    std::string name;
    FileId a;
    FileId b;
    bool same;
};

class SameFile : public testing::TestWithParam<Pair> {};

TEST_P(SameFile, TellsFilesApart)
{
    EXPECT_EQ(same_file(GetParam().a, GetParam().b), GetParam().same);
    EXPECT_EQ(same_file(GetParam().b, GetParam().a), GetParam().same);
}

constexpr FileId file{.inode = 42, .size = 100};

// Another mount's view of a file (an overlay, a FUSE mirror that still shows
// old times, a snapshot) agrees on the inode number alone: that is enough.
INSTANTIATE_TEST_SUITE_P(
    Table, SameFile,
    testing::Values(Pair{"one_inode", file, file, true},
                    Pair{"one_inode_other_size", file, FileId{.inode = 42, .size = 5}, true},
                    Pair{"other_inode", file, FileId{.inode = 43, .size = 100}, false},
                    Pair{"identities_unknown", FileId{}, FileId{}, false},
                    Pair{"one_identity_unknown", file, FileId{.size = 100}, false},
                    // An inode number of 0 is a number where a host tells one.
                    Pair{"inode_zero", FileId{.inode = 0}, FileId{.inode = 0}, true}),
    test::row_name<Pair>);

} // namespace
} // namespace belviko
