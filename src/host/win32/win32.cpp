#include "host.hpp"
#include "host/line_ends.hpp"
#include "win32_text.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <optional>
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

// Some file systems and network shares give every file the index 0: no
// identity at all, as an inode number of 0 on POSIX.
std::optional<std::uint64_t> file_index(const BY_HANDLE_FILE_INFORMATION& info)
{
    const std::uint64_t index = (std::uint64_t{info.nFileIndexHigh} << 32U) | info.nFileIndexLow;
    if (index == 0) {
        return std::nullopt;
    }
    return index;
}

// Only disk files are opened, so whatever is not a folder is a file.
Facts facts_of(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE || GetFileInformationByHandle(handle, &info) == 0) {
        return {};
    }
    const FileId id{.device = info.dwVolumeSerialNumber,
                    .inode = file_index(info),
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

// How a handle's name is asked for, best first: normalized, long names for
// short ones (with the drive, then relative to the volume, Windows 8 and
// later), and as it was reached, relative to the volume, links followed
// but short names kept (wine tells only this one past 260 characters).
enum class Naming { final_path, normalized, reached };

std::wstring name_info(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind)
{
    constexpr DWORD longest = 32768 * sizeof(wchar_t);
    std::wstring info((sizeof(FILE_NAME_INFO) + longest) / sizeof(wchar_t) + 1, L'\0');
    if (GetFileInformationByHandleEx(handle, kind, info.data(),
                                     static_cast<DWORD>(info.size() * sizeof(wchar_t))) == 0) {
        return {};
    }
    FILE_NAME_INFO header{};
    std::memcpy(&header, info.data(), sizeof header);
    const std::size_t at = offsetof(FILE_NAME_INFO, FileName) / sizeof(wchar_t);
    return info.substr(at, std::min<std::size_t>(header.FileNameLength / sizeof(wchar_t), longest));
}

// The name of what is open on `handle`; empty when the host does not tell
// it this way.
std::wstring name_of(HANDLE handle, Naming how)
{
    switch (how) {
    case Naming::final_path: {
        const DWORD needed = GetFinalPathNameByHandleW(handle, nullptr, 0, FILE_NAME_NORMALIZED);
        if (needed == 0) {
            return {};
        }
        std::wstring name(needed, L'\0');
        const DWORD size =
            GetFinalPathNameByHandleW(handle, name.data(), needed, FILE_NAME_NORMALIZED);
        name.resize(size != 0 && size < needed ? size : 0);
        return name;
    }
    case Naming::normalized:
        return name_info(handle,
                         static_cast<FILE_INFO_BY_HANDLE_CLASS>(24)); // FileNormalizedNameInfo
    case Naming::reached:
        return name_info(handle, FileNameInfo);
    }
    return {};
}

// How long the root of a long-form path is: `\\?\C:\`, `\\?\UNC\server\share\`.
std::size_t root_length(std::wstring_view path)
{
    constexpr std::size_t prefix = 4; // "\\?\" or "\\.\"
    if (path.size() < prefix) {
        return 0;
    }
    std::size_t parts = path.substr(prefix).starts_with(L"UNC\\") ? 3 : 1;
    std::size_t at = prefix;
    while (parts-- > 0 && at < path.size()) {
        const std::size_t slash = path.find(L'\\', at);
        at = slash == std::wstring_view::npos ? path.size() : slash + 1;
    }
    return at;
}

// The folder a long-form path names its file in; a root keeps its separator.
std::wstring folder_of(const std::wstring& path)
{
    const std::size_t slash = path.find_last_of(L"\\/");
    if (slash == std::wstring::npos) {
        return {};
    }
    return path.substr(0, slash < root_length(path) ? slash + 1 : slash);
}

std::wstring joined(std::wstring folder, std::wstring_view name)
{
    if (!folder.ends_with(L'\\')) {
        folder.push_back(L'\\');
    }
    folder.append(name);
    return folder;
}

// A handle of the port's own, closed when it goes out of scope.
struct Handle {
    HANDLE handle;
    explicit Handle(HANDLE opened) : handle(opened) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle()
    {
        if (handle != INVALID_HANDLE_VALUE) {
            CloseHandle(handle);
        }
    }
};

// The volume's serial number; none where Windows does not tell it.
std::optional<DWORD> volume_of(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info) == 0) {
        return std::nullopt;
    }
    return info.dwVolumeSerialNumber;
}

enum class Place { same, elsewhere, untold };

// Whether the handle's name, whole, is its folder's name and the name
// given, each asked for the same way: a link reaches a file elsewhere even
// when that file has the very name given (work\DOOR.raw to keep\DOOR.raw),
// and a normalized name shows an 8.3 alias as the long name it stands for.
// `reached` names keep short names, so they tell the place alone.
Place place_of(HANDLE handle, const std::wstring& opened_as, bool& normalized)
{
    const Handle folder{CreateFileW(folder_of(opened_as).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)};
    if (folder.handle == INVALID_HANDLE_VALUE) {
        return Place::untold;
    }
    if (volume_of(folder.handle) != volume_of(handle)) {
        return Place::elsewhere;
    }
    for (const Naming how : {Naming::final_path, Naming::normalized, Naming::reached}) {
        const std::wstring name = name_of(handle, how);
        const std::wstring beside = name_of(folder.handle, how);
        if (!name.empty() && !beside.empty()) {
            normalized = how != Naming::reached;
            return same_name(name, joined(beside, last_part(opened_as))) ? Place::same
                                                                         : Place::elsewhere;
        }
    }
    return Place::untold;
}

// Whether the file open on `handle` is another than the one its name names
// in its folder: a link leads to a file elsewhere, and an 8.3 alias such as
// EXPLOS~1.RAW reaches a file of a long name that nobody meant. Where no
// normalized name can be had, the folder's listing tells a long name from
// its alias; where nothing tells, it counts as another file.
bool reached_elsewhere(HANDLE handle, const std::wstring& opened_as)
{
    // Windows shows a link at the name as a reparse point at any length.
    const DWORD own = GetFileAttributesW(opened_as.c_str());
    if (own == INVALID_FILE_ATTRIBUTES || (own & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return true;
    }
    bool normalized = false;
    const Place place = place_of(handle, opened_as, normalized);
    if (place == Place::elsewhere || normalized) {
        return place == Place::elsewhere;
    }
    WIN32_FIND_DATAW found{};
    const HANDLE listing = FindFirstFileW(opened_as.c_str(), &found);
    if (listing == INVALID_HANDLE_VALUE) {
        return true;
    }
    FindClose(listing);
    return !same_name(found.cFileName, last_part(opened_as));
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
// a link that leads nowhere; `created` tells which. A file it creates
// shares deletion, so that it can be removed by its handle (see keep).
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
        handle = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, share | FILE_SHARE_DELETE,
                             nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        // Another program may have made it meanwhile: then open that.
        if (handle != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
            created = true;
            return handle;
        }
    }
    return INVALID_HANDLE_VALUE;
}

// Removes the file open on `handle`, which this run created, by the handle
// and not by a name another file may hold by now: only while it is empty,
// and only where no other program has it open, as the share modes of every
// other handle must allow the deletion.
void remove_created(HANDLE handle)
{
    LARGE_INTEGER size{};
    if (GetFileSizeEx(handle, &size) == 0 || size.QuadPart != 0) {
        return;
    }
    const Handle deleting{
        ReOpenFile(handle, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0)};
    if (deleting.handle != INVALID_HANDLE_VALUE) {
        FILE_DISPOSITION_INFO gone{.DeleteFile = TRUE};
        (void)SetFileInformationByHandle(deleting.handle, FileDispositionInfo, &gone, sizeof gone);
    }
}

// The descriptor of the output this run created and has not kept: a run
// has one output open at a time.
int created_fd = -1;

} // namespace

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
    const bool refused = GetFileType(handle) != FILE_TYPE_DISK || reached_elsewhere(handle, host);
    const int fd = refused ? -1
                           : _open_osfhandle(reinterpret_cast<intptr_t>(handle),
                                             (readable ? _O_RDWR : _O_WRONLY) | _O_BINARY);
    if (fd < 0) {
        // A refused run leaves no file of its own behind.
        if (created) {
            remove_created(handle);
        }
        CloseHandle(handle);
        return -1;
    }
    if (created) {
        created_fd = fd;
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

bool rewind(int fd)
{
    return _lseeki64(fd, 0, SEEK_SET) == 0;
}

bool truncate(int fd, std::uint64_t size)
{
    return _chsize_s(fd, static_cast<long long>(size)) == 0;
}

void keep(int fd)
{
    if (fd == created_fd) {
        created_fd = -1;
    }
}

bool close(int fd)
{
    if (fd == created_fd) {
        created_fd = -1;
        remove_created(handle_of(fd));
    }
    return _close(fd) == 0;
}

// A console takes UTF-16 whatever its code page, so the code page is never
// touched; anything else gets UTF-8 bytes.
void say(int console, std::string_view message)
{
    // Room for a CR before every character: the whole message in one piece.
    std::string text(message.size() * 2, '\0');
    text.resize(take_crlf(message, text).size());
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
