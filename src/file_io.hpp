#pragma once

#include "file_types.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// The file operations the converter needs, the same on every host, over the
// host's own descriptors: large unbuffered blocks are what make the copy fast.
namespace belviko {

// True when both name one file: the same inode number (or, where the host
// has none, the same canonical name). Devices are not compared, so another
// mount's view of a file (an overlay, a FUSE mirror, a snapshot) counts as
// the file itself, whatever its time stamps say. A file whose identity the
// host does not tell (inode number 0) matches nothing, and differs from
// nothing either: see match_input.
bool same_file(const FileId& a, const FileId& b);

// Opens a file for binary reading. A directory counts as a file that
// cannot be opened.
[[nodiscard]] bool open_input(const std::string& path, File& file);

// How claiming the output went.
enum class Claim {
    opened,     // open, locked, still what its name names, its facts as they are now
    busy,       // another program holds its lock (only without a wait): open, unlocked
    unwritable, // the name cannot be opened for writing
    failed,     // the host tells nothing of it, or its name kept moving
};

// Whether claim_output waits for another program's lock on the output.
enum class Wait : bool { no, yes };

// Opens a file for binary reading and writing, creating it if need be but
// never cutting it, and holds an exclusive lock on it until it is closed, so
// that two runs on one output take turns; devices, pipes and sockets are not
// locked. Without a wait, `busy` says that another program holds the lock,
// and nothing is changed. Once the lock is held the file must still be what
// the path names, else the name is opened anew (up to eight times). `file`
// is open after `opened` and `busy` alone.
[[nodiscard]] Claim claim_output(const std::string& path, File& file, Wait wait);

// The input, as the output is compared with it.
struct Source {
    const File& file;        // the open input
    const std::string& path; // its name, which may name another file by now
    // Its first bytes: the whole header, and as much data after it as the
    // run read ahead of the output.
    std::span<const unsigned char> evidence;
    std::size_t proof = 0; // the fewest of them a match needs
};

enum class Match {
    other,   // not the input
    input,   // the input itself, or a view of it
    unknown, // an ordinary file whose bytes cannot be read: it cannot be told apart
};

// Whether the claimed output is the input, before anything is cut: the same
// file as the open input or as what the input's name now names, or an
// ordinary file whose first bytes, read through `file` whatever its length
// says, are the input's own (at least `proof` of them); `file` is left at its
// start. Where nothing could be opened for writing (`unwritable`), what the
// name names is compared the same way through a descriptor of its own, so
// that naming the input as the output (by any link, spelling, mount or view)
// is told apart, for the message. A claim that failed is no input.
[[nodiscard]] Match match_input(const std::string& path, Claim claim, File& file,
                                const Source& input);

// Cuts an ordinary file that holds anything to nothing; false when the cut
// fails or does not take.
[[nodiscard]] bool cut(File& file);

// True while `path` still names the open file.
[[nodiscard]] bool still_named(const std::string& path, const File& file);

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
