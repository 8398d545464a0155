#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The few file operations the converter needs, over the host's own
// descriptors: large unbuffered blocks are what make the copy fast. Each host
// has its own implementation file, chosen by the build.
namespace belviko {

// Why a transfer ended.
enum class Stop {
    more,         // nothing stopped it: all that was asked for moved, and the source may hold more
    input_ended,  // the source has no more bytes
    read_failed,  // reading the source failed
    write_failed, // writing the destination failed
    unsupported,  // the host cannot move these files this way; go the ordinary way
};

// What one transfer did: a read, an in-kernel move, a write or a whole copy.
struct Transfer {
    std::uint64_t bytes = 0; // exactly what is now in the destination
    Stop stop = Stop::more;
    bool operator==(const Transfer&) const = default;
};

// What tells two open files apart.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0; // the host's finest time stamps
    std::int64_t changed = 0;
    bool operator==(const FileId&) const = default;
};

// True when both name one file. Another mount's view of a file (an overlay,
// a FUSE mirror) shows another device with the same inode number and
// attributes; that counts as the same file too. A device whose identity
// the host does not tell matches nothing.
bool same_file(const FileId& a, const FileId& b);

// One open descriptor, closed when it goes out of scope.
struct File {
    int fd = -1;
    FileId id;
    bool regular = false; // an ordinary file, not a device, pipe or socket

    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    ~File();
};

// Opens a file for binary reading. A directory counts as a file that
// cannot be opened.
[[nodiscard]] bool open_input(const std::string& path, File& file);

enum class OutputOpen { opened, failed, is_input };

// Opens a file for binary writing, creating it if need be, and holds an
// exclusive lock on it until it is closed, so that two runs on one output
// take turns. It is compared with `input` before anything is cut, also when
// it cannot be opened for writing, so that naming the input as the output
// (by any link, spelling or mount) leaves it intact.
[[nodiscard]] OutputOpen open_output(const std::string& path, const File& input, File& file);

// Reads until at least `at_least` bytes are in `buffer`, or the input ends,
// or a read fails; never more than the buffer holds. `more` once enough is in.
[[nodiscard]] Transfer read_at_least(const File& file, std::span<unsigned char> buffer,
                                     std::size_t at_least);

// Writes every byte, retrying short writes. A failing write still counts
// what the calls before it put in the file.
[[nodiscard]] Transfer write_all(const File& file, std::span<const unsigned char> bytes);

// Sets the file's length; false on failure.
[[nodiscard]] bool truncate_to(const File& file, std::uint64_t size);

// Closes the file now; false when the close reports an error (for a file
// being written, its last bytes may not have reached the disk).
bool close_file(File& file);

// Writes one whole message to the console in a single call, so that runs
// sharing a console never mix their lines; "\n" becomes the host's line end.
// Whether it arrives changes nothing.
void say(int console, std::string_view message);

// In-kernel copying, where the host has it (Linux, between ordinary files).

// True when move_data can take an ordinary input of this build's host.
bool moves_in_kernel();

// Moves up to `count` bytes from the input's current position to the end of
// the output inside the kernel, without passing them through this process.
// `unsupported` where the host cannot; the bytes it did move stay counted.
[[nodiscard]] Transfer move_data(const File& input, const File& output, std::uint64_t count);

// True where setting room aside ahead of a large write pays on the output's
// file system: not for devices or pipes, nor for memory-backed file systems.
bool reservation_pays(const File& file);

// Asks the file system to set aside `size` bytes from `offset` without
// changing the file's length. Only a hint: false where it is not done.
bool reserve_space(const File& file, std::uint64_t offset, std::uint64_t size);

} // namespace belviko
