#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// The few file operations the converter needs, over the host's own
// descriptors: large unbuffered blocks are what make the copy fast.
namespace belviko {

// What tells two open files apart: device and inode, or their equivalent.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};

// One open descriptor, closed when it goes out of scope.
struct File {
    int fd = -1;
    FileId id;
    bool regular = false; // an ordinary file, not a device, pipe or socket
    std::uint64_t size = 0;

    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    ~File();
};

// Opens a file for binary reading. A directory counts as a file that
// cannot be opened.
bool open_input(const std::string& path, File& file);

enum class OutputOpen { opened, failed, is_input };

// Opens a file for binary writing, creating it if need be. The file is
// compared with `input` before anything is truncated, so that naming the
// input as the output (by any link or spelling) leaves it intact.
OutputOpen open_output(const std::string& path, const File& input, File& file);

struct ReadResult {
    std::size_t size = 0; // bytes placed at the start of the buffer
    bool end = false;     // the input has no more bytes
    bool error = false;   // a read failed
};

// Reads until at least `at_least` bytes are in `buffer`, or the input ends,
// or a read fails; never more than the buffer holds.
ReadResult read_at_least(const File& file, std::span<unsigned char> buffer, std::size_t at_least);

// Writes every byte, retrying short writes; false when a write fails.
bool write_all(const File& file, std::span<const unsigned char> bytes);

// Asks the file system to set aside room for `size` bytes without changing
// the file's length. Only a hint: false where it is not done, for any reason.
bool reserve_space(const File& file, std::uint64_t size);

struct Moved {
    std::uint64_t size = 0;   // bytes now in the output
    bool end = false;         // the input has no more bytes
    bool read_error = false;  // reading the input failed
    bool write_error = false; // writing the output failed
    // Neither error nor end: the host cannot move these files this way, and
    // the rest is left for read_at_least and write_all.
};

// Moves up to `count` bytes from the input's current position to the end of
// the output inside the kernel, without passing them through this process,
// where the host can (Linux, between ordinary files). Elsewhere it moves
// nothing and reports neither end nor error.
Moved move_data(const File& input, const File& output, std::uint64_t count);

// Sets the file's length; false on failure.
bool truncate_to(const File& file, std::uint64_t size);

// Closes the file now; false when the close reports an error (for a file
// being written, its last bytes may not have reached the disk).
bool close_file(File& file);

} // namespace belviko
