#pragma once

#include "file_types.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

// The file operations the converter needs, the same on every host, over the
// host's own descriptors: large unbuffered blocks are what make the copy fast.
namespace belviko {

// True when both name one file: the same inode number (or, where the host
// has none, the same canonical name). Devices are not compared, so another
// mount's view of a file (an overlay, a FUSE mirror, a snapshot) counts as
// the file itself, whatever its time stamps say. A file whose identity the
// host does not tell matches nothing, and differs from nothing either: its
// bytes tell (see claim_output).
bool same_file(const FileId& a, const FileId& b);

// Opens a file for binary reading. A directory counts as a file that
// cannot be opened.
[[nodiscard]] bool open_input(const std::string& path, File& file);

// The input, as the output is compared with it.
struct Source {
    const File& file;        // the open input, with its facts as they were at its open
    const std::string& path; // its name, which may name another file by now
    // Its first bytes: the whole header, and as much data after it as the
    // run read ahead of the output.
    std::span<const unsigned char> evidence;
};

// Whether claim_output waits for another program's lock on the output.
enum class Wait : bool { no, yes };

// What claiming the output found.
enum class Output {
    ready,    // open, locked, still what its name names, not the input; its facts as they are now
    busy,     // another program holds its lock (only without a wait), and it is not the input
    is_input, // the input itself, by any link, spelling, mount or view
    input_changed, // the input no longer has the length and time it was opened with
    cannot_open,   // not to be written: the name cannot be opened for writing, the host
                   // tells nothing of it, its name kept moving, or its bytes cannot be read
                   // to tell it from the input
};

// Opens the output for binary reading and writing, creating it if need be
// but never cutting it, and locks it, so that two runs on one output take
// turns; devices, pipes and sockets are not locked. With `wait`, waits for
// another program's lock; once the lock is held, the name must still name
// the file, else it is opened anew (up to eight times). Then, before
// anything is cut: the input must still have the length and modification
// time it was opened with, and the output must not be the input: the same
// file as the open input or as what the input's name now names, or an
// ordinary file whose bytes, every one it gives (up to the evidence's
// length) and at least one, are the input's first bytes, whatever its
// length says; `file` is then left at its start. An output that cannot be
// opened for writing is compared the same way by its name, so that the
// input named as its own output is told apart, for the message. `file` is
// open after `ready` alone.
[[nodiscard]] Output claim_output(const std::string& path, File& file, const Source& input,
                                  Wait wait);

// True while the open file has the length and modification time it had
// when it was opened: what the copy goes by is what it held then. Only an
// ordinary file is asked; a file whose facts cannot be had now fails.
[[nodiscard]] bool held_still(const File& file);

// A file's length, where it tells one: a length of 0 says nothing, as some
// file systems show every length so (FUSE with direct I/O, /proc).
[[nodiscard]] std::optional<std::uint64_t> told_length(const FileId& id);

// Sets an ordinary file's length to `size`; false when the cut fails or
// does not take (some file systems report a cut they never make), as far
// as the length it then shows tells.
[[nodiscard]] bool cut_to(const File& file, std::uint64_t size);

// Cuts an ordinary file that holds anything to nothing; false when the cut
// fails or does not take.
[[nodiscard]] bool cut(File& file);

// True while `path` still names the open file, which holds `length` bytes.
// Where identity tells nothing (none told; DOS, whose identity is the
// name's), the name's length must be `length` instead: a file moved onto the
// name, or none there, shows another; a length of 0 says nothing.
[[nodiscard]] bool still_named(const std::string& path, const File& file, std::uint64_t length);

// Reads until at least `at_least` bytes are in `buffer`, or the input ends,
// or a read fails; never more than the buffer holds. `none` once enough is in.
[[nodiscard]] Transfer read_at_least(const File& file, std::span<unsigned char> buffer,
                                     std::size_t at_least);

// Writes every byte, retrying short writes. A failing write still counts
// what the calls before it put in the file.
[[nodiscard]] Transfer write_all(const File& file, std::span<const unsigned char> bytes);

// Closes the file now; false when the close reports an error (for a file
// being written, its last bytes may not have reached the disk).
bool close_file(File& file);

} // namespace belviko
