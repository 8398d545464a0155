#pragma once

#include <string>
#include <string_view>

// Windows text: paths travel through the program as WTF-8 (UTF-8 that also
// carries lone surrogates), so that every name NTFS can hold survives the
// round trip to UTF-16 and back.
namespace belviko {

std::wstring widen(std::string_view text);
std::string narrow(std::wstring_view text);

// The \\?\ form of a path's full name, which has no 260-character limit
// and needs no registry setting; device names and prefixed paths unchanged.
std::wstring long_path(const std::wstring& path);

} // namespace belviko
