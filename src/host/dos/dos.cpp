#include "host.hpp"

#include "dos_calls.hpp"
#include "host/line_ends.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

// The port on DOS: INT 21h, in a program whose code, data and stack share
// one 64 KiB segment.
namespace belviko::host {

namespace {

using int21::near;
using int21::Registers;

bool dos(Registers& r)
{
    return int21::call(r);
}

// Under DOSBox the number of calls, not the bytes, sets the speed: the
// largest power of two that fits the segment beside the program.
constexpr std::size_t block = std::size_t{32} << 10U;

// DOS moves at most this much in one call.
constexpr std::size_t transfer_cap = 0xFE00;

// One block, and room for a header before it.
unsigned char storage[block + header_room]; // NOLINT(modernize-avoid-c-arrays)

static_assert(block >= least_block);

// DOS hands out at most 20 handles to a program.
constexpr std::size_t handles = 20;

// The digest of each open handle's canonical name, for an identity (DOS has
// no inodes), in a table its number indexes, as DOS keeps its own; none for
// a number no open here handed out.
std::array<std::optional<std::uint64_t>, handles> digests{};

// The handle's digest; null for a number past DOS's table.
std::optional<std::uint64_t>* digest_of(int fd)
{
    return fd >= 0 && static_cast<std::size_t>(fd) < handles
               ? &digests.at(static_cast<std::size_t>(fd))
               : nullptr;
}

// DOS takes no longer name, its drive and folders spelled out.
constexpr std::size_t name_room = 128;

// The one file open for writing (a run writes one output at a time), with
// what only its name tells: its length past 2 GiB, the room it holds, and
// a cut that creates it anew.
struct Written {
    // Zero when none is: the record stays out of the program's image.
    bool open = false;
    int fd = 0;
    std::array<char, name_room> path{}; // as it was opened
    // Its drive, 1 for A:; none where its name names none (a network path).
    std::optional<std::uint8_t> drive;
    // The volume's serial number at the open, where DOS tells one: a disk
    // changed under the copy answers another.
    std::optional<std::uint32_t> volume;
};

Written written;

// The file open for writing on `fd`; null for any other handle.
const Written* writer(int fd)
{
    return written.open && fd == written.fd ? &written : nullptr;
}

std::uint32_t word32(const unsigned char* at)
{
    return at[0] | (std::uint32_t{at[1]} << 8U) | (std::uint32_t{at[2]} << 16U) |
           (std::uint32_t{at[3]} << 24U);
}

// TRUENAME: the drive, the folders and the 8.3 name as DOS resolves them,
// whatever case, ".\", "SUB\..\" or overlong name spelled them.
bool canonical_digest(const std::string& path, std::uint64_t& digest,
                      std::optional<std::uint8_t>& drive)
{
    std::array<char, 128> name{};
    Registers r{.ax = 0x6000, .si = near(path.c_str()), .di = near(name.data())};
    if (!dos(r)) {
        return false;
    }
    const auto letter = static_cast<unsigned char>(name[0] & ~0x20);
    drive = name[1] == ':' && letter >= 'A' && letter <= 'Z'
                ? std::optional<std::uint8_t>(letter - 'A' + 1)
                : std::nullopt;
    // FNV-1a: names that differ may share a digest, which only refuses.
    digest = 0xCBF29CE484222325U;
    for (std::size_t at = 0; at < name.size() && name[at] != '\0'; ++at) {
        digest = (digest ^ static_cast<unsigned char>(name[at])) * 0x100000001B3U;
    }
    return true;
}

bool is_device(int fd)
{
    Registers r{.ax = 0x4400, .bx = static_cast<std::uint16_t>(fd)};
    return !dos(r) || (r.dx & 0x80U) != 0;
}

constexpr std::uint16_t read_only = 0x01;
constexpr std::uint16_t hidden = 0x02;
constexpr std::uint16_t system_file = 0x04;
constexpr std::uint16_t folder = 0x10;
constexpr std::uint16_t archive = 0x20;

// The attributes of what `path` names; none when nothing is there.
std::optional<std::uint16_t> attributes(const char* path)
{
    Registers r{.ax = 0x4300, .dx = near(path)};
    return dos(r) ? std::optional(r.cx) : std::nullopt;
}

// Whether `path` names something with any of `these` attributes.
bool has_any(const char* path, std::uint16_t these)
{
    const std::optional<std::uint16_t> found = attributes(path);
    return found && (*found & these) != 0;
}

// What the folder entry of `path` holds, from function 4Eh: exact at any
// length FAT keeps, where a seek's answer is not (DOSBox seeks with signed
// 32-bit positions). After a commit it tells what the volume holds.
struct Entry {
    std::uint8_t attributes = 0;
    std::uint32_t size = 0;
};

bool folder_entry(const char* path, Entry& entry)
{
    // A pattern would find another file.
    for (const char* c = path; *c != '\0'; ++c) {
        if (*c == '*' || *c == '?') {
            return false;
        }
    }
    // The program's own transfer area: DOS's default is the command tail.
    static std::array<unsigned char, 43> area{};
    Registers set{.ax = 0x1A00, .dx = near(area.data())};
    (void)dos(set);
    Registers find{.ax = 0x4E00, .cx = hidden | system_file | folder, .dx = near(path)};
    if (!dos(find)) {
        return false;
    }
    entry = {.attributes = area[0x15], .size = word32(&area[0x1A])};
    return true;
}

// The serial number of the volume in a drive: INT 21h function 440Dh's
// media ID (CX=0866h), or function 6900h where DOS has only that.
std::optional<std::uint32_t> volume_serial(std::optional<std::uint8_t> drive)
{
    if (!drive) {
        return std::nullopt;
    }
    // Its info level, the serial number, the label and the file system's name.
    std::array<unsigned char, 26> media{};
    Registers ioctl{.ax = 0x440D, .bx = *drive, .cx = 0x0866, .dx = near(media.data())};
    bool told = dos(ioctl);
    if (!told) {
        media.fill(0);
        Registers older{.ax = 0x6900, .bx = *drive, .dx = near(media.data())};
        told = dos(older);
    }
    return told ? std::optional(word32(&media[2])) : std::nullopt;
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

bool close_handle(int fd)
{
    Registers r{.ax = 0x3E00, .bx = static_cast<std::uint16_t>(fd)};
    return dos(r);
}

// Only files are read or written: NUL, CON, AUX, PRN, COMn and LPTn are
// devices in every folder and with any extension. `writing` keeps the name,
// its drive and the volume's serial number.
int file_only(const std::string& path, int fd, bool writing)
{
    std::uint64_t name = 0;
    std::optional<std::uint8_t> drive;
    if (fd < 0) {
        return -1;
    }
    std::optional<std::uint64_t>* const kept = digest_of(fd);
    if (kept == nullptr || is_device(fd) || !canonical_digest(path, name, drive)) {
        (void)close_handle(fd);
        return -1;
    }
    *kept = name;
    if (writing) {
        written = {.open = true, .fd = fd, .drive = drive, .volume = volume_serial(drive)};
        std::copy(path.begin(), path.end(), written.path.begin());
    }
    return fd;
}

// Whether the volume the file was opened for writing on is still in its
// drive; true where DOS told no serial number at the open.
bool same_volume(const Written& opened)
{
    return !opened.volume || volume_serial(opened.drive) == opened.volume;
}

// A write of no bytes sets the length at the file's position.
bool end_here(int fd)
{
    Registers cut{.ax = 0x4000, .bx = static_cast<std::uint16_t>(fd), .cx = 0};
    return dos(cut);
}

} // namespace

void int21::settle_failed_write(int fd)
{
    std::uint32_t end = 0;
    if (seek(fd, 2, 0, end)) {
        (void)end_here(fd);
    }
}

constinit const Blocks blocks{
    .scratch = storage, .block_size = block, .max_transfer = transfer_cap};

int open_read(const std::string& path)
{
    if (has_any(path.c_str(), folder)) {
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
    if (written.open || path.size() >= name_room) {
        return -1;
    }
    // DOSBox's FAT driver writes a read-only file as any other.
    if (has_any(path.c_str(), folder | read_only)) {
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
    const std::optional<std::uint64_t>* const name = digest_of(fd);
    if (name == nullptr || !name->has_value() || !seek(fd, 1, 0, at) || !seek(fd, 2, 0, end) ||
        !seek(fd, 0, at, back)) {
        return {};
    }
    // DOSBox reads a length of 2 GiB or more as 0; the folder entry tells it.
    const Written* const opened = writer(fd);
    Entry entry;
    if (end == 0 && opened != nullptr && folder_entry(opened->path.data(), entry)) {
        end = entry.size;
    }
    return {.known = true,
            .regular = true,
            .holds_bytes = end != 0,
            .by_name = true,
            .id = FileId{.inode = *name, .size = end}};
}

// Known only where the name names a file or a folder: its folder entry
// tells its length.
Facts identify_path(const std::string& path)
{
    std::uint64_t digest = 0;
    std::optional<std::uint8_t> drive;
    Entry entry;
    if (!canonical_digest(path, digest, drive) || !folder_entry(path.c_str(), entry)) {
        return {};
    }
    return {.known = true, .by_name = true, .id = FileId{.inode = digest, .size = entry.size}};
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
    int21::look_for_ctrl_c();
    Registers r{.ax = 0x4000,
                .bx = static_cast<std::uint16_t>(fd),
                .cx = static_cast<std::uint16_t>(std::min(size, transfer_cap)),
                .dx = near(bytes)};
    const bool done = dos(r);
    if (!done || r.ax == 0) {
        int21::settle_failed_write(fd);
    }
    return done ? r.ax : -1;
}

namespace {

// Whether a file open for writing has that length on its volume: by its
// folder entry, after a commit, where its name is kept, since a seek's
// answer is no judge at 2 GiB or more (DOSBox seeks with signed 32-bit
// positions, and reads a length of 2 GiB as 0).
bool has_length(int fd, const Written* opened, std::uint64_t size)
{
    if (opened == nullptr) {
        return identify(fd).id.size == size;
    }
    Entry entry;
    return flush(fd) && folder_entry(opened->path.data(), entry) && entry.size == size;
}

bool cut_at(int fd, const Written* opened, std::uint64_t size)
{
    std::uint32_t at = 0;
    return seek(fd, 0, static_cast<std::uint32_t>(size), at) && end_here(fd) &&
           has_length(fd, opened, size);
}

// Creating the file anew cuts it where a write of no bytes does not (DOSBox's
// FAT driver), its hidden, system and archive attributes kept. DOSBox's
// create over an existing file keeps the old clusters allocated for good,
// so the file is closed and removed first; nothing else runs on DOS
// meanwhile. The new handle then takes the old one's number.
bool recreate(int fd, const char* path)
{
    const std::uint16_t kept = attributes(path).value_or(0) & (hidden | system_file | archive);
    Registers remove{.ax = 0x4100, .dx = near(path)};
    if (!close_handle(fd) || !dos(remove)) {
        return false;
    }
    Registers create{.ax = 0x3C00, .cx = kept, .dx = near(path)};
    if (!dos(create)) {
        return false;
    }
    if (create.ax != fd) {
        Registers force{.ax = 0x4600, .bx = create.ax, .cx = static_cast<std::uint16_t>(fd)};
        const bool moved = dos(force);
        (void)close_handle(create.ax);
        if (!moved) {
            return false;
        }
    }
    return identify(fd).id.size == 0;
}

// The free clusters of a drive, and the bytes each holds.
struct Space {
    std::uint32_t free = 0;
    std::uint32_t cluster = 0;
};

// Function 7303h (FreeDOS, DOS 7 on) counts exactly, on FAT32 too; a DOS
// without it leaves AX at 7300h.
bool exact_space(std::uint8_t drive, Space& space)
{
    const std::array<char, 4> root = {static_cast<char>('@' + drive), ':', '\\', '\0'};
    std::array<unsigned char, 44> told{};
    Registers r{.ax = 0x7303,
                .cx = static_cast<std::uint16_t>(told.size()),
                .dx = near(root.data()),
                .di = near(told.data())};
    if (!dos(r) || r.ax == 0x7300) {
        return false;
    }
    const std::uint32_t sectors = word32(&told[4]);
    const std::uint32_t bytes = word32(&told[8]);
    if (sectors == 0 || bytes == 0 || sectors > 0x10000U / bytes) {
        return false;
    }
    space = {.free = word32(&told[12]), .cluster = sectors * bytes};
    return true;
}

// Function 36h: exact on the FAT12 and FAT16 volumes of a DOS without
// 7303h; an answer near 2 GiB or more may be capped (DOSBox's folder mounts
// with a large -freesize), and is no limit.
bool counted_space(std::uint8_t drive, Space& space)
{
    Registers r{.ax = 0x3600, .dx = drive};
    (void)dos(r);
    const std::uint32_t cluster = std::uint32_t{r.ax} * r.cx;
    if (r.ax == 0xFFFF || cluster == 0 ||
        std::uint64_t{r.bx + 1U} * cluster >= (std::uint64_t{1} << 31U)) {
        return false;
    }
    space = {.free = r.bx, .cluster = cluster};
    return true;
}

} // namespace

// Commit: function 68h, DOS 3.3 on. A volume changed meanwhile holds none
// of what was written. A commit that fails could not write the last,
// partial sector DOS kept back (the copy's other writes are whole sectors,
// which DOS writes at once): the file is cut to the sectors before it, so
// that what stays is what reached the disk.
bool flush(int fd)
{
    const Written* const opened = writer(fd);
    Registers r{.ax = 0x6800, .bx = static_cast<std::uint16_t>(fd)};
    if (!dos(r)) {
        constexpr std::uint32_t sector = 512;
        std::uint32_t end = 0;
        std::uint32_t at = 0;
        if (seek(fd, 2, 0, end) && seek(fd, 0, end & ~(sector - 1), at)) {
            (void)end_here(fd);
        }
        return false;
    }
    return opened == nullptr || same_volume(*opened);
}

bool rewind(int fd)
{
    std::uint32_t at = 0;
    return seek(fd, 0, 0, at) && at == 0;
}

// Refused only where DOS's answer proves the output cannot fit: the free
// clusters, and those the older output holds by its folder entry.
bool has_room(int fd, std::uint64_t size)
{
    const Written* const opened = writer(fd);
    Space space;
    if (opened == nullptr || !opened->drive ||
        (!exact_space(*opened->drive, space) && !counted_space(*opened->drive, space))) {
        return true;
    }
    Entry entry;
    const std::uint64_t held =
        folder_entry(opened->path.data(), entry) ? entry.size : identify(fd).id.size;
    // Both under 4 GiB, as FAT keeps them; 32-bit division is what the 386 has.
    const auto clusters = [&](std::uint64_t bytes) {
        const auto whole = static_cast<std::uint32_t>(bytes);
        return std::uint64_t{whole / space.cluster + (whole % space.cluster != 0 ? 1U : 0U)};
    };
    return clusters(size) <= space.free + clusters(held);
}

bool truncate(int fd, std::uint64_t size)
{
    const Written* const opened = writer(fd);
    if (cut_at(fd, opened, size)) {
        return true;
    }
    return size == 0 && opened != nullptr && recreate(fd, opened->path.data());
}

// A file the run created stays, empty, after a refusal.
void keep(int /*fd*/) {}

// For a file written, a volume changed since its open fails the close.
bool close(int fd)
{
    const Written* const opened = writer(fd);
    const bool same = opened == nullptr || same_volume(*opened);
    const bool closed = close_handle(fd);
    if (std::optional<std::uint64_t>* const name = digest_of(fd)) {
        name->reset();
    }
    if (opened != nullptr) {
        written = Written{};
    }
    return closed && same;
}

// CR LF for each line end, the whole message in one write where it fits; a
// fixed buffer, so that even a report of running out of memory gets out.
void say(int console, std::string_view message)
{
    std::array<char, 512> text{};
    do {
        const std::span<const char> piece = take_crlf(message, text);
        (void)write_whole(console,
                          {reinterpret_cast<const unsigned char*>(piece.data()), piece.size()});
    } while (!message.empty());
}

} // namespace belviko::host
