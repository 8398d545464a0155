#pragma once

// What every table of cases shares: a row with a `name` shows it in failure
// messages and in the test's name.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace belviko::test {

// Files bring it into their own unnamed namespace with
// `using test::PrintTo;`, where GoogleTest looks.
template <typename Row>
requires requires(const Row& row)
{
    row.name;
}
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

// A table row's name in the test's name.
template <typename Row> std::string row_name(const testing::TestParamInfo<Row>& row)
{
    return row.param.name;
}

} // namespace belviko::test
