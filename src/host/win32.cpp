#include "host.hpp"
#include "win32_text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <utility>
#include <windows.h>

// The port on Windows: the C runtime's descriptors over Win32 handles.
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
        if (at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0U) != 0x80U) {
            return replacement;
        }
        code = (code << 6U) | (static_cast<unsigned char>(text[at++]) & 0x3FU);
    }
    return code <= 0x10FFFF ? code : replacement;
}

bool starts_with(const std::wstring& text, std::wstring_view prefix)
{
    return std::wstring_view(text).starts_with(prefix);
}

// Hands `text` to `write` until all of it is taken or a call fails.
template <typename Unit, typename Write>
void write_whole(HANDLE handle, std::basic_string_view<Unit> text, Write write)
{
    while (!text.empty()) {
        DWORD written = 0;
        if (write(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) == 0 ||
            written == 0) {
            return;
        }
        text.remove_prefix(written);
    }
}

HANDLE handle_of(int fd)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(fd));
}

// Only disk files are opened, so whatever is not a folder is a file.
host::Facts facts_of(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || GetFileInformationByHandle(handle, &info) == 0) {
        return {};
    }
    const FileId id{.device = info.dwVolumeSerialNumber,
                    .inode = (std::uint64_t{info.nFileIndexHigh} << 32U) | info.nFileIndexLow,
                    .size = (std::uint64_t{info.nFileSizeHigh} << 32U) | info.nFileSizeLow};
    const bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return {.known = true,
            .directory = directory,
            .regular = !directory,
            .holds_bytes = id.size != 0,
            .id = id};
}

} // namespace

std::wstring widen(std::string_view text)
{
    std::wstring wide;
    wide.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const char32_t code = next_code(text, at);
        if (code >= 0x10000) {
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
    std::wstring full(size, L'\0');
    size = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    full.resize(size);
    if (starts_with(full, verbatim) || starts_with(full, device)) {
        return full;
    }
    if (starts_with(full, L"\\\\")) {
        return std::wstring(verbatim) + L"UNC\\" + full.substr(2);
    }
    return std::wstring(verbatim) + full;
}

namespace {

// How every path reaches the host: UTF-16, in its long form.
std::wstring host_path(const std::string& path)
{
    return long_path(widen(path));
}

} // namespace

namespace host {

namespace {

constexpr std::size_t page_size = 4096;
constexpr std::size_t block = std::size_t{256} << 10U;

// ReadFile and WriteFile count in 32 bits.
constexpr std::size_t transfer_cap = std::size_t{1} << 30U;

alignas(page_size) unsigned char storage[block + page_size]; // NOLINT(modernize-avoid-c-arrays)

// Windows 10 and earlier take NUL, CON, COM1 and the like for devices in
// any folder and with any extension; the full name then is the device's.
bool reserved_device(const std::string& path, const std::wstring& host)
{
    return starts_with(host, L"\\\\.\\") && !path.starts_with("\\\\.\\");
}

// Only disk files are read or written: a console would wait for keys or
// show the data, a serial port would send it away.
int disk_file_only(int fd)
{
    if (fd >= 0 && GetFileType(handle_of(fd)) != FILE_TYPE_DISK) {
        (void)_close(fd);
        return -1;
    }
    return fd;
}

std::wstring_view last_part(std::wstring_view path)
{
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring_view::npos ? path : path.substr(slash + 1);
}

bool same_name(std::wstring_view a, std::wstring_view b)
{
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The normalized name of the file open on `handle`, long names for short
// ones; empty when the host does not tell (wine past 260 characters, some
// RAM disks and image mounts).
std::wstring final_name(HANDLE handle)
{
    const DWORD needed = GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED);
    if (needed != 0) {
        std::wstring name(needed, L'\0');
        const DWORD size =
            GetFinalPathNameByHandleW(handle, name.data(), needed, FILE_NAME_NORMALIZED);
        if (size != 0 && size < needed) {
            name.resize(size);
            return name;
        }
    }
    // Windows 8 and later tell the same relative to the volume.
    constexpr auto normalized =
        static_cast<FILE_INFO_BY_HANDLE_CLASS>(24); // FileNormalizedNameInfo
    constexpr DWORD longest = 32768 * sizeof(wchar_t);
    std::wstring info((sizeof(FILE_NAME_INFO) + longest) / sizeof(wchar_t) + 1, L'\0');
    if (GetFileInformationByHandleEx(handle, normalized, info.data(),
                                     static_cast<DWORD>(info.size() * sizeof(wchar_t))) == 0) {
        return {};
    }
    FILE_NAME_INFO header{};
    std::memcpy(&header, info.data(), sizeof header);
    const std::size_t at = offsetof(FILE_NAME_INFO, FileName) / sizeof(wchar_t);
    return info.substr(at, std::min<std::size_t>(header.FileNameLength / sizeof(wchar_t), longest));
}

// Whether the file open on `handle` has another name than the one it was
// opened by: an 8.3 alias such as EXPLOS~1.RAW reaches a file of a long
// name that nobody meant, and so does a link. Where the handle's name
// cannot be had, the folder's listing tells a long name from its alias;
// where nothing tells, it counts as another name.
bool reached_by_alias(HANDLE handle, const std::wstring& opened_as)
{
    const std::wstring_view given = last_part(opened_as);
    const std::wstring name = final_name(handle);
    if (!name.empty()) {
        return !same_name(last_part(name), given);
    }
    WIN32_FIND_DATAW found{};
    const HANDLE listing = FindFirstFileW(opened_as.c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE) {
        return true;
    }
    FindClose(listing);
    return !same_name(found.cFileName, given);
}

// Opens an existing file as it stands, or creates a new one, never through
// a link that leads nowhere; `created` tells which.
HANDLE open_for_writing(const std::wstring& path, bool& created)
{
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    for (int turn = 0; turn < 2; ++turn) {
        HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_NOT_FOUND) {
            created = false;
            return handle;
        }
        handle = CreateFileW(path.c_str(), GENERIC_WRITE, share, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        // Another program may have made it meanwhile: then open that.
        if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
            created = true;
            return handle;
        }
    }
    return INVALID_HANDLE_VALUE;
}

} // namespace

const Blocks& blocks()
{
    static constinit const Blocks host{
        .scratch = storage, .size = block, .max_transfer = transfer_cap};
    return host;
}

int open_read(const std::string& path)
{
    const std::wstring host = host_path(path);
    if (reserved_device(path, host)) {
        return -1;
    }
    return disk_file_only(_wopen(host.c_str(), _O_RDONLY | _O_BINARY));
}

int open_write(const std::string& path)
{
    const std::wstring host = host_path(path);
    if (reserved_device(path, host)) {
        return -1;
    }
    bool created = false;
    const HANDLE handle = open_for_writing(host, created);
    if (handle == INVALID_HANDLE_VALUE) {
        return -1;
    }
    if (GetFileType(handle) != FILE_TYPE_DISK || reached_by_alias(handle, host)) {
        CloseHandle(handle);
        // A refused run leaves no file of its own behind.
        if (created) {
            (void)DeleteFileW(host.c_str());
        }
        return -1;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(handle);
    }
    return fd;
}

Lock lock(int fd, bool wait)
{
    OVERLAPPED whole{};
    const DWORD how =
        wait ? LOCKFILE_EXCLUSIVE_LOCK : LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;
    if (LockFileEx(handle_of(fd), how, 0, MAXDWORD, MAXDWORD, &whole) != 0) {
        return Lock::held;
    }
    return GetLastError() == ERROR_LOCK_VIOLATION ? Lock::busy : Lock::held;
}

Facts identify(int fd)
{
    return facts_of(handle_of(fd));
}

Facts identify_path(const std::string& path)
{
    const HANDLE handle = CreateFileW(host_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return {};
    }
    const Facts known = facts_of(handle);
    CloseHandle(handle);
    return known;
}

long long read_some(int fd, unsigned char* bytes, std::size_t size)
{
    return _read(fd, bytes, static_cast<unsigned>(size));
}

long long write_some(int fd, const unsigned char* bytes, std::size_t size)
{
    return _write(fd, bytes, static_cast<unsigned>(size));
}

bool truncate(int fd, std::uint64_t size)
{
    return _chsize_s(fd, static_cast<long long>(size)) == 0;
}

bool close(int fd)
{
    return _close(fd) == 0;
}

// A console takes UTF-16 whatever its code page, so the code page is never
// touched; anything else gets UTF-8 bytes.
void say(int console, std::string_view message)
{
    std::string text;
    text.reserve(message.size() + 4);
    for (const char c : message) {
        if (c == '\n') {
            text.push_back('\r');
        }
        text.push_back(c);
    }
    const HANDLE handle = handle_of(console);
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode) == 0) {
        // Straight to the handle: the C runtime's text mode would add a CR of its own.
        write_whole(handle, std::string_view(text), WriteFile);
    } else {
        write_whole(handle, std::wstring_view(widen(text)), WriteConsoleW);
    }
}

} // namespace host

} // namespace belviko
