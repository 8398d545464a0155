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

// Hands `text` to `write` until all of it is taken or a call fails: the
// console's own loop, in its own units (UTF-16 for a console), beside the
// port's one loop on descriptors.
template <typename Unit, typename Write>
void write_handle(HANDLE handle, std::basic_string_view<Unit> text, Write write)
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
                    .size = (std::uint64_t{info.nFileSizeHigh} << 32U) | info.nFileSizeLow,
                    .modified = static_cast<std::int64_t>(
                        (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32U) |
                        info.ftLastWriteTime.dwLowDateTime)};
    const bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return {.known = true,
            .directory = directory,
            .regular = !directory,
            .holds_bytes = id.size != 0,
            .id = id};
}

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
    return std::wstring_view(host).starts_with(L"\\\\.\\") && !path.starts_with("\\\\.\\");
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
    // A link at the name leads to another file whatever that file is
    // called, and the listing would show the link's own name: one rule at
    // any length.
    const DWORD own = GetFileAttributesW(opened_as.c_str());
    if (own == INVALID_FILE_ATTRIBUTES || (own & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return true;
    }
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

// An existing file for reading and writing, or, where its rights allow no
// reading, for writing alone. Another program's share mode that denies
// reading fails the open: nothing could then be compared.
HANDLE open_existing(const std::wstring& path, DWORD share, bool& readable)
{
    HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    readable = handle != INVALID_HANDLE_VALUE;
    if (!readable && GetLastError() == ERROR_ACCESS_DENIED) {
        handle = CreateFileW(path.c_str(), GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    return handle;
}

// Opens an existing file as it stands, or creates a new one, never through
// a link that leads nowhere; `created` tells which.
HANDLE open_for_writing(const std::wstring& path, bool& created, bool& readable)
{
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    for (int turn = 0; turn < 2; ++turn) {
        HANDLE handle = open_existing(path, share, readable);
        if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_NOT_FOUND) {
            created = false;
            return handle;
        }
        readable = true;
        handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr, CREATE_NEW,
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

constinit const Blocks blocks{
    .scratch = storage, .block_size = block, .max_transfer = transfer_cap};

int open_read(const std::string& path)
{
    const std::wstring host = host_path(path);
    if (reserved_device(path, host)) {
        return -1;
    }
    return disk_file_only(_wopen(host.c_str(), _O_RDONLY | _O_BINARY));
}

// Only disk files are opened, and none waits.
int open_file(const std::string& path)
{
    return open_read(path);
}

int open_write(const std::string& path)
{
    const std::wstring host = host_path(path);
    if (reserved_device(path, host)) {
        return -1;
    }
    bool created = false;
    bool readable = false;
    const HANDLE handle = open_for_writing(host, created, readable);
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
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle),
                                   (readable ? _O_RDWR : _O_WRONLY) | _O_BINARY);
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

// Every write counts in the length at once.
bool flush(int /*fd*/)
{
    return true;
}

bool rewind(int fd)
{
    return _lseeki64(fd, 0, SEEK_SET) == 0;
}

bool has_room(int /*fd*/, std::uint64_t /*size*/)
{
    return true;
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
        write_handle(handle, std::string_view(text), WriteFile);
    } else {
        write_handle(handle, std::wstring_view(widen(text)), WriteConsoleW);
    }
}

} // namespace host

} // namespace belviko
