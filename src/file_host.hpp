#pragma once

#include "file_io.hpp"

#include <cstddef>
#include <string>

// What each host's file layer gives the shared code in file_io.cpp.
namespace belviko::host {

// One call moves at most this much: Windows counts in 32 bits, and Linux
// caps a transfer a little below 2 GiB anyway.
inline constexpr std::size_t max_transfer = std::size_t{1} << 30U;

// Opens for binary reading; -1 on failure.
int open_read(const std::string& path);

// Opens for binary writing, creating the file but never cutting it, and
// waits for an exclusive lock on it; -1 on failure.
int open_write_locked(const std::string& path);

// Fills in the file's identity and kind; false for a directory. `holds_bytes`
// tells whether it has a length or room set aside that a cut would free.
bool identify(File& file, bool& holds_bytes);

// The identity of what `path` names, following links, without opening it
// for reading or writing; false when there is nothing to tell.
bool identify_path(const std::string& path, FileId& id);

// One call, retried when interrupted: bytes moved, 0 at the input's end,
// negative on failure.
long long read_some(int fd, unsigned char* bytes, std::size_t size);
long long write_some(int fd, const unsigned char* bytes, std::size_t size);

bool truncate(int fd, std::uint64_t size);
bool close(int fd);

} // namespace belviko::host
