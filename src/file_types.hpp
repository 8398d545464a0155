#pragma once

#include <cstdint>
#include <optional>

// The values the file layer trades in, shared by every host.
namespace belviko {

// Why a transfer ended.
enum class Stop {
    none,         // nothing stopped it: all that was asked for moved, and the source may hold more
    input_ended,  // the source has no more bytes
    read_failed,  // reading the source failed
    write_failed, // writing the destination failed
    unsupported,  // the host cannot move these files this way; go the ordinary way
};

// What one transfer did: a read, an in-kernel move, a write or a whole copy.
struct Transfer {
    std::uint64_t bytes = 0; // exactly what is now in the destination
    Stop stop = Stop::none;
    bool operator==(const Transfer&) const = default;
};

// What tells two open files apart, and how long a file is.
struct FileId {
    // The file system it lives on: the device or the volume's serial number;
    // none where the host tells none.
    std::optional<std::uint64_t> device;
    // The inode number or the host's file index; where a host has neither,
    // a digest of the file's canonical name. None when the host tells none
    // (a view that shows every inode number as 0).
    std::optional<std::uint64_t> inode;
    std::uint64_t size = 0;
    // When its bytes last changed, in the host's own units, whatever the
    // value (1970 and before included); none where the host keeps no such time.
    std::optional<std::int64_t> modified;
    bool operator==(const FileId&) const = default;
};

// What the host tells of a file.
struct Facts {
    bool known = false; // false when the host could tell nothing
    bool directory = false;
    bool regular = false;     // an ordinary file, not a device, pipe or socket
    bool holds_bytes = false; // a length, or room set aside that a cut would free
    // The identity is a digest of the name (DOS): it tells spellings of one
    // name apart, never which file the name holds now.
    bool by_name = false;
    FileId id;
};

// One open descriptor, closed when it goes out of scope.
struct File {
    int fd = -1;
    // As the host told them at the open, or later where the file layer
    // looked again; `holds_bytes` also counts bytes a read gave.
    Facts facts;

    File() = default;
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    ~File();
};

} // namespace belviko
