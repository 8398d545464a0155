/*
 * Swaps a path's extension as plain text: a.snd gives a.raw, and so does a dotless a, where rfind
 * returns npos.
 */
#include "raw_name.hpp"

namespace belviko {

std::string raw_name(std::string_view input_path)
{
    constexpr std::string_view extension = ".raw";
    const std::string_view stem = input_path.substr(0, input_path.rfind('.'));
    std::string name;
    name.reserve(stem.size() + extension.size());
    name.append(stem).append(extension);
    return name;
}

} // namespace belviko
