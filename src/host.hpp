#pragma once

#include "file_types.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// The port: everything a host gives the converter. Each host implements it in
// a folder of host/ (posix/, win32/, dos/), chosen by the build; write_whole
// is built once on every host's calls (host/port.cpp), and the policy on top
// of the port is in file_io.cpp.
//
// Paths are UTF-8 (WTF-8 on Windows, so that any name Windows holds, even
// one that is not valid UTF-16, goes through unchanged). Every count and
// length the converter passes is at most what a header declares, under
// 4 GiB.
namespace belviko::host {

// The least block any host moves: the first bytes the copy compares an
// output with come in one block.
inline constexpr std::size_t least_block = 4096;

// The room before a block in the scratch memory: a file's header, read in
// the same call as the first block.
inline constexpr std::size_t header_room = 64;

// How the host moves bytes: its constants, defined once in its own file,
// which checks them against least_block and header_room as it builds.
struct Blocks {
    // Scratch memory for the copy, set aside with the program so that no
    // allocation can fail: `block_size` bytes and at least `header_room`
    // more, aligned for the fastest transfers the host has.
    std::span<unsigned char> scratch;
    // Bytes per read and write: a power of two, at least `least_block`,
    // large enough that a call costs little beside the bytes it moves.
    std::size_t block_size;
    // The most one call may move.
    std::size_t max_transfer;
};

extern const Blocks blocks;

// Opens an existing file for binary reading; -1 on failure, and for what the
// host will not read as a file (a device where the host says so). A folder
// may open (POSIX): the file layer refuses it by its facts.
int open_read(const std::string& path);

// Opens an existing ordinary file for binary reading, never waiting the way
// a pipe's open waits for a writer; -1 for anything else.
int open_file(const std::string& path);

// Opens for binary reading and writing, creating the file but never cutting
// it, so that what is there can be compared through the very descriptor that
// will be locked and written; -1 on failure, and for what the host will not
// write as a file. Where the host lets the file be written but not read, it
// opens it for writing alone, and reads of it then fail. A pipe is opened
// for writing alone, as a shell's `>` would, so that a reader is waited for.
// What each host will not write, a file it created for the open removed
// first: Windows a link or other reparse point at the name, and an 8.3
// alias that reaches a file of a long name; DOS a read-only file, and a
// second file while one is open for writing (a run writes one output at a
// time).
int open_write(const std::string& path);

enum class Lock {
    held, // ours until the file is closed, or the host has no locks
    busy, // another program holds it
};

// Takes an exclusive lock on a file open for writing; with `wait`, waits
// for another program to let it go. A file system without locks counts as
// held: the conversion still runs.
Lock lock(int fd, bool wait);

// The facts of an open file, as they are now. Duties: after `flush`, the
// length is what the file holds on its volume, which the copy's length
// check after the last write relies on. Where the host has no inode
// numbers, `id.inode` is a digest of the file's canonical name as the host
// resolves it (DOS: function 60h), taken when it was opened, so that every
// spelling of one file gives one identity; a digest shared by two names
// only refuses, never matches wrongly.
Facts identify(int fd);

// The facts of what `path` names, following links, without opening it for
// reading or writing; only `known`, `by_name` and `id` are asked of them.
// Duty where the identity is `by_name`: `known` only when the name names an
// existing file or folder, its length from its folder entry as the volume
// holds it (DOS: function 4Eh, exact at any length FAT keeps; after `flush`,
// what was written), since the digest alone tells nothing of what the name
// holds now. So on DOS a name checked after a copy fails only where the
// file is gone or its length is another.
Facts identify_path(const std::string& path);

// One call, retried when interrupted: bytes moved, 0 at the input's end,
// negative on failure. Never called with a size of 0, which on some hosts
// cuts the file. Duty: after a write that took less than it was given
// because the volume is full, the next one takes nothing or fails, which
// ends write_whole's loop there.
long long read_some(int fd, unsigned char* bytes, std::size_t size);
long long write_some(int fd, const unsigned char* bytes, std::size_t size);

// Writes all of `bytes` through write_some, at most `blocks.max_transfer` a
// call, until a call fails or takes nothing: how many were taken. The one
// loop every host and the layers above write with; built once, on the
// host's own calls (host/port.cpp).
std::size_t write_whole(int fd, std::span<const unsigned char> bytes);

// Writes out what the host keeps back of the bytes written to a file, so
// that `identify` then tells the length its volume holds; false where that
// fails, as a write that failed. DOS commits the file (DOSBox keeps the last
// bytes written until then, and drops them at the close when they cannot be
// written); elsewhere a file's length counts every write, and it does
// nothing.
bool flush(int fd);

// Moves the position back to the file's start.
bool rewind(int fd);

// Sets the length; false where the host reports a failure. Whether the cut
// took is checked above the port, by the length `identify` then tells (some
// file systems take a cut without making it). Duty: where setting the
// length does not shrink the file (DOSBox's FAT driver ignores a write of no
// bytes), a cut to nothing of a file open_write opened may remove it and
// create it anew under the same handle number, by the name it was opened by,
// which the port keeps, as the DOS port does; nothing else runs meanwhile
// there.
bool truncate(int fd, std::uint64_t size);

// False only where the host knows that the file, open for writing, cannot
// grow to `size` bytes on its volume, counting the room it holds now; true
// wherever it cannot tell (DOS asks for the free clusters; other hosts say
// nothing ahead, and a full disk shows as a failed write).
bool has_room(int fd, std::uint64_t size);

// Keeps the file open_write created on `fd`: the run goes on to write it.
// Until then a refused run leaves nothing it created where the host can
// see to it: closing such a file removes it (Windows: by its handle, while
// it is empty and no other program has it open); elsewhere it stays, empty.
void keep(int fd);

// Closes the descriptor; false where the host reports an error.
bool close(int fd);

// Writes one whole message to the console in a single call, so that runs
// sharing a console never mix their lines; "\n" becomes the host's line end.
// Whether it arrives changes nothing.
void say(int console, std::string_view message);

// The fast path, for the copy engine alone, and only between ordinary files
// (the engine asks no more of it for a device or a pipe): on Linux inside
// the kernel; on DOS through a buffer in a segment of its own, the most one
// call takes at a time; elsewhere every call answers that it is not there.
namespace fast {

// True when move_data can take an ordinary input.
bool moves_data();

// Moves up to `count` bytes (never 0) from the input's current position to
// the end of the output without passing them through the copy engine's
// buffer.
// `unsupported` where it cannot; the bytes it did move stay counted.
[[nodiscard]] Transfer move_data(int input, int output, std::uint64_t count);

// Writes `count` copies of `byte` at the end of the output, the host's
// fastest way; `none` once all are written, `unsupported` where the host has
// no such way (the copy engine then writes them itself), and a failed write
// counts what it put in the file.
[[nodiscard]] Transfer fill(int output, unsigned char byte, std::uint64_t count);

// True where setting room aside ahead of a large write pays on the output's
// file system: not on memory-backed file systems.
bool reservation_pays(int fd);

// Asks the file system to set aside `size` bytes from `offset` without
// changing the file's length. Only a hint: false where it is not done, though
// some of the room may still have been set aside.
bool reserve_space(int fd, std::uint64_t offset, std::uint64_t size);

} // namespace fast

} // namespace belviko::host
