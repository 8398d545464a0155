#pragma once

#include <string>
#include <string_view>

namespace belviko {

// The output's path: the input path cut at its last "." (anywhere in the
// path, directories included) with ".raw" appended. Pure text; no length
// limit.
std::string raw_name(std::string_view input_path);

} // namespace belviko
