#include "host.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

// The port on DOS: INT 21h, in a program whose code, data and stack share
// one 64 KiB segment.
namespace belviko::host {

namespace {

// Under DOSBox the number of calls, not the bytes, sets the speed: the
// largest power of two that fits the segment beside the program.
constexpr std::size_t block = std::size_t{32} << 10U;

// DOS moves at most this much in one call.
constexpr std::size_t transfer_cap = 0xFE00;

// One block, and room for a header before it.
unsigned char storage[block + 64]; // NOLINT(modernize-avoid-c-arrays)

// DOS hands out at most 20 handles to a program.
constexpr std::size_t handles = 20;

// What DOS tells of a handle only through its name, kept with the handle
// when it is opened, in a table its number indexes, as DOS keeps its own.
struct Handle {
    // The digest of its canonical name, for an identity: DOS has no inodes.
    std::uint64_t name = 0;
    // Its drive, 1 for A:, 0 where its name names none (a network path).
    std::uint8_t drive = 0;
    // The name it was opened for writing by, which the caller keeps while
    // it is open, for a cut that creates the file anew; null for a handle
    // opened for reading.
    const char* path = nullptr;
};

std::array<Handle, handles> table{};

// The handle's record; null for a number no open here handed out.
Handle* record(int fd)
{
    return fd >= 0 && static_cast<std::size_t>(fd) < handles
               ? &table.at(static_cast<std::size_t>(fd))
               : nullptr;
}

struct Registers {
    std::uint16_t ax = 0;
    std::uint16_t bx = 0;
    std::uint16_t cx = 0;
    std::uint16_t dx = 0;
    std::uint16_t si = 0;
    std::uint16_t di = 0;
};

// One INT 21h call; false when DOS reports failure by the carry flag.
bool dos(Registers& r)
{
    std::uint8_t failed = 0;
    asm volatile("int $0x21\n\tsetc %[failed]"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si),
                   "+D"(r.di), [failed] "=m"(failed)
                 :
                 : "cc", "memory");
    return failed == 0;
}

// Data lives in the one segment, so a near pointer is its address's low word.
std::uint16_t near(const void* address)
{
    return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(address));
}

// TRUENAME: the drive, the folders and the 8.3 name as DOS resolves them,
// whatever case, ".\", "SUB\..\" or overlong name spelled them.
bool canonical_digest(const std::string& path, std::uint64_t& digest, std::uint8_t& drive)
{
    std::array<char, 128> name{};
    Registers r{.ax = 0x6000, .si = near(path.c_str()), .di = near(name.data())};
    if (!dos(r)) {
        return false;
    }
    const auto letter = static_cast<unsigned char>(name[0] & ~0x20);
    drive = name[1] == ':' && letter >= 'A' && letter <= 'Z' ? letter - 'A' + 1 : 0;
    // FNV-1a: names that differ may share a digest, which only refuses.
    digest = 0xCBF29CE484222325U;
    for (std::size_t at = 0; at < name.size() && name[at] != '\0'; ++at) {
        digest = (digest ^ static_cast<unsigned char>(name[at])) * 0x100000001B3U;
    }
    return digest != 0;
}

bool is_device(int fd)
{
    Registers r{.ax = 0x4400, .bx = static_cast<std::uint16_t>(fd)};
    return !dos(r) || (r.dx & 0x80U) != 0;
}

constexpr std::uint16_t read_only = 0x01;
constexpr std::uint16_t folder = 0x10;

// The attributes of what `path` names, 0 when nothing is there.
std::uint16_t attributes(const std::string& path)
{
    Registers r{.ax = 0x4300, .dx = near(path.c_str())};
    return dos(r) ? r.cx : 0;
}

// Seeks from the start (0), the current position (1) or the end (2).
bool seek(int fd, std::uint8_t from, std::uint32_t offset, std::uint32_t& at)
{
    Registers r{.ax = static_cast<std::uint16_t>(0x4200U | from),
                .bx = static_cast<std::uint16_t>(fd),
                .cx = static_cast<std::uint16_t>(offset >> 16U),
                .dx = static_cast<std::uint16_t>(offset)};
    if (!dos(r)) {
        return false;
    }
    at = (std::uint32_t{r.dx} << 16U) | r.ax;
    return true;
}

// Only files are read or written: NUL, CON, AUX, PRN, COMn and LPTn are
// devices in every folder and with any extension. `writing` keeps the name
// for a cut that creates the file anew.
int file_only(const std::string& path, int fd, bool writing)
{
    Handle opened;
    if (fd < 0) {
        return -1;
    }
    Handle* const kept = record(fd);
    if (kept == nullptr || is_device(fd) || !canonical_digest(path, opened.name, opened.drive)) {
        close(fd);
        return -1;
    }
    if (writing) {
        opened.path = path.c_str();
    }
    *kept = opened;
    return fd;
}

} // namespace

constinit const Blocks blocks{
    .scratch = storage, .block_size = block, .max_transfer = transfer_cap};

int open_read(const std::string& path)
{
    if ((attributes(path) & folder) != 0) {
        return -1;
    }
    Registers r{.ax = 0x3D00, .dx = near(path.c_str())};
    return file_only(path, dos(r) ? r.ax : -1, false);
}

// Only files are opened, and none waits.
int open_file(const std::string& path)
{
    return open_read(path);
}

int open_write(const std::string& path)
{
    // DOSBox's FAT driver writes a read-only file as any other.
    if ((attributes(path) & (folder | read_only)) != 0) {
        return -1;
    }
    // Extended open: read and write, errors returned rather than asked
    // about; open an existing file without cutting it, or create one.
    Registers r{.ax = 0x6C00, .bx = 0x2002, .cx = 0, .dx = 0x0011, .si = near(path.c_str())};
    return file_only(path, dos(r) ? r.ax : -1, true);
}

// DOS runs one program at a time.
Lock lock(int /*fd*/, bool /*wait*/)
{
    return Lock::held;
}

Facts identify(int fd)
{
    std::uint32_t at = 0;
    std::uint32_t end = 0;
    std::uint32_t back = 0;
    const Handle* const opened = record(fd);
    if (opened == nullptr || !seek(fd, 1, 0, at) || !seek(fd, 2, 0, end) ||
        !seek(fd, 0, at, back)) {
        return {};
    }
    return {.known = true,
            .regular = true,
            .holds_bytes = end != 0,
            .by_name = true,
            .id = FileId{.inode = opened->name, .size = end}};
}

Facts identify_path(const std::string& path)
{
    std::uint64_t digest = 0;
    std::uint8_t drive = 0;
    if (!canonical_digest(path, digest, drive)) {
        return {};
    }
    return {.known = true, .by_name = true, .id = FileId{.inode = digest}};
}

long long read_some(int fd, unsigned char* bytes, std::size_t size)
{
    Registers r{.ax = 0x3F00,
                .bx = static_cast<std::uint16_t>(fd),
                .cx = static_cast<std::uint16_t>(std::min(size, transfer_cap)),
                .dx = near(bytes)};
    return dos(r) ? r.ax : -1;
}

long long write_some(int fd, const unsigned char* bytes, std::size_t size)
{
    Registers r{.ax = 0x4000,
                .bx = static_cast<std::uint16_t>(fd),
                .cx = static_cast<std::uint16_t>(std::min(size, transfer_cap)),
                .dx = near(bytes)};
    return dos(r) ? r.ax : -1;
}

// A write of no bytes sets the length at the file's position. FAT holds no
// file past 4 GiB, so a longer length cannot be asked for.
bool cut_at(int fd, std::uint64_t size)
{
    std::uint32_t at = 0;
    if (size > 0xFFFFFFFFU || !seek(fd, 0, static_cast<std::uint32_t>(size), at)) {
        return false;
    }
    Registers r{.ax = 0x4000, .bx = static_cast<std::uint16_t>(fd), .cx = 0};
    return dos(r) && identify(fd).id.size == size;
}

// Creating the file anew cuts it where a write of no bytes does not (DOSBox's
// FAT driver); the new handle then takes the old one's number. DOSBox's
// create over an existing file keeps the old clusters allocated for good,
// so the file is closed and removed first: DOS runs nothing else meanwhile.
bool recreate(int fd, const char* path)
{
    Registers remove{.ax = 0x4100, .dx = near(path)};
    if (!close(fd) || !dos(remove)) {
        return false;
    }
    Registers create{.ax = 0x3C00, .cx = 0, .dx = near(path)};
    if (!dos(create)) {
        return false;
    }
    if (create.ax != fd) {
        Registers force{.ax = 0x4600, .bx = create.ax, .cx = static_cast<std::uint16_t>(fd)};
        const bool moved = dos(force);
        (void)close(create.ax);
        if (!moved) {
            return false;
        }
    }
    return identify(fd).id.size == 0;
}

// Commit: function 68h, DOS 3.3 on.
bool flush(int fd)
{
    Registers r{.ax = 0x6800, .bx = static_cast<std::uint16_t>(fd)};
    return dos(r);
}

bool rewind(int fd)
{
    std::uint32_t at = 0;
    return seek(fd, 0, 0, at) && at == 0;
}

// Function 36h answers in clusters; on a large volume it caps its answer
// near 2 GiB, so only a smaller one is taken at its word.
bool has_room(int fd, std::uint64_t size)
{
    const Handle* const opened = record(fd);
    if (opened == nullptr || opened->drive == 0) {
        return true;
    }
    Registers r{.ax = 0x3600, .dx = opened->drive};
    (void)dos(r);
    const std::uint32_t cluster = std::uint32_t{r.ax} * r.cx;
    if (r.ax == 0xFFFF || cluster == 0) {
        return true;
    }
    const std::uint32_t free = r.bx;
    if (std::uint64_t{free + 1} * cluster >= (std::uint64_t{1} << 31U)) {
        return true;
    }
    // FAT holds no file past 4 GiB; 32-bit division is what the 386 has.
    const std::uint64_t held = identify(fd).id.size;
    if (size > 0xFFFFFFFFU || held > 0xFFFFFFFFU) {
        return false;
    }
    const auto clusters = [&](std::uint64_t bytes) {
        const auto whole = static_cast<std::uint32_t>(bytes);
        return whole / cluster + (whole % cluster != 0 ? 1U : 0U);
    };
    return clusters(size) <= free + clusters(held);
}

bool truncate(int fd, std::uint64_t size)
{
    if (cut_at(fd, size)) {
        return true;
    }
    const Handle* const opened = record(fd);
    return size == 0 && opened != nullptr && opened->path != nullptr && recreate(fd, opened->path);
}

// A file the run created stays, empty, after a refusal.
void keep(int /*fd*/) {}

bool close(int fd)
{
    Registers r{.ax = 0x3E00, .bx = static_cast<std::uint16_t>(fd)};
    return dos(r);
}

// CR LF for each line end, the whole message in one write where it fits; a
// fixed buffer, so that even a report of running out of memory gets out.
void say(int console, std::string_view message)
{
    std::array<unsigned char, 512> text{};
    std::size_t used = 0;
    const auto send = [&] {
        (void)write_whole(console, std::span(text).first(used));
        used = 0;
    };
    for (const char c : message) {
        if (used + 2 > text.size()) {
            send();
        }
        if (c == '\n') {
            text.at(used++) = '\r';
        }
        text.at(used++) = static_cast<unsigned char>(c);
    }
    send();
}

} // namespace belviko::host
