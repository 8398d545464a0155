/*
 * Text is turned from bytes into UTF-16 and back one code point at a time. On the way in, `widen`
 * takes each code from `next_code` and splits those past 0xFFFF into two surrogates; on the way
 * out, `narrow` joins such pairs before `append_utf8` writes one to four bytes. A surrogate
 * without a partner travels as a three-byte sequence in both directions. `long_path` works on
 * UTF-16 alone, so a byte path has to be widened first.
 */
#include "win32_text.hpp"

#include <windows.h>

// WTF-8 both ways, and the long form of a path.
namespace belviko {

namespace {

constexpr char32_t replacement = 0xFFFD;

void append_utf8(std::string& out, char32_t code)
{
    const auto byte = [&](char32_t value) { out.push_back(static_cast<char>(value)); };
    if (code < 0x80) {
        byte(code);
    } else if (code < 0x800) {
        byte(0xC0U | (code >> 6U));
        byte(0x80U | (code & 0x3FU));
    } else if (code < 0x10000) {
        byte(0xE0U | (code >> 12U));
        byte(0x80U | ((code >> 6U) & 0x3FU));
        byte(0x80U | (code & 0x3FU));
    } else {
        byte(0xF0U | (code >> 18U));
        byte(0x80U | ((code >> 12U) & 0x3FU));
        byte(0x80U | ((code >> 6U) & 0x3FU));
        byte(0x80U | (code & 0x3FU));
    }
}

// One code point from `text` at `at`, which moves past it; lone surrogates
// come through as themselves.
char32_t next_code(std::string_view text, std::size_t& at)
{
    const auto lead = static_cast<unsigned char>(text[at++]);
    if (lead < 0x80U) {
        return lead;
    }
    std::size_t extra = 0;
    char32_t code = 0;
    if ((lead & 0xE0U) == 0xC0U) {
        extra = 1;
        code = lead & 0x1FU;
    } else if ((lead & 0xF0U) == 0xE0U) {
        extra = 2;
        code = lead & 0x0FU;
    } else if ((lead & 0xF8U) == 0xF0U) {
        extra = 3;
        code = lead & 0x07U;
    } else {
        return replacement;
    }
    for (std::size_t i = 0; i < extra; ++i) {
        // A missing or wrong continuation byte is not consumed, so the next call reads it as a
        // lead: E2 41 gives U+FFFD and then "A".
        if (at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0U) != 0x80U) {
            return replacement;
        }
        code = (code << 6U) | (static_cast<unsigned char>(text[at++]) & 0x3FU);
    }
    // Four bytes can spell more than UTF-16 can carry: F4 90 80 80 comes to 0x110000 and is
    // replaced.
    return code <= 0x10FFFF ? code : replacement;
}

bool starts_with(const std::wstring& text, std::wstring_view prefix)
{
    return std::wstring_view(text).starts_with(prefix);
}

} // namespace

std::wstring widen(std::string_view text)
{
    std::wstring wide;
    wide.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const char32_t code = next_code(text, at);
        if (code >= 0x10000) {
            // The 20 bits left after subtracting 0x10000 are split ten and ten: U+1F600 leaves
            // 0xF600, which gives D83D and DE00.
            wide.push_back(static_cast<wchar_t>(0xD800U + ((code - 0x10000U) >> 10U)));
            wide.push_back(static_cast<wchar_t>(0xDC00U + ((code - 0x10000U) & 0x3FFU)));
        } else {
            wide.push_back(static_cast<wchar_t>(code));
        }
    }
    return wide;
}

std::string narrow(std::wstring_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto unit = static_cast<char32_t>(text[at]);
        // The bound is tested before the next unit is read, so a high surrogate at the very end is
        // encoded on its own.
        const bool pair = unit >= 0xD800 && unit < 0xDC00 && at + 1 < text.size() &&
                          text[at + 1] >= 0xDC00 && text[at + 1] < 0xE000;
        if (pair) {
            const auto low = static_cast<char32_t>(text[++at]);
            append_utf8(out, 0x10000U + ((unit - 0xD800U) << 10U) + (low - 0xDC00U));
        } else {
            append_utf8(out, unit);
        }
    }
    return out;
}

std::wstring long_path(const std::wstring& path)
{
    constexpr std::wstring_view verbatim = L"\\\\?\\";
    constexpr std::wstring_view device = L"\\\\.\\";
    if (path.empty() || starts_with(path, verbatim) || starts_with(path, device)) {
        return path;
    }
    DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) {
        return path;
    }
    // The first call's size counts the terminating null and the second's does not, so the later
    // resize drops it.
    std::wstring full(size, L'\0');
    size = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    full.resize(size);
    // A bare NUL can come back as \\.\NUL, which must not get a second prefix.
    if (starts_with(full, verbatim) || starts_with(full, device)) {
        return full;
    }
    // A share loses its two leading backslashes: \\server\share\a becomes \\?\UNC\server\share\a.
    if (starts_with(full, L"\\\\")) {
        return std::wstring(verbatim) + L"UNC\\" + full.substr(2);
    }
    return std::wstring(verbatim) + full;
}

} // namespace belviko
