// Drives the real conversion from fuzzer bytes and checks what it promises.
//
// Input layout: byte 0 holds flags (bit 0: call with no argument; bits 1
// and 2: what stands at the output's name beforehand: nothing, a file, a
// symlink to the input, a folder), byte 1 the length n of the file name,
// the next n bytes the name, and the rest the input file's content. In the
// content, the header's data length is masked to 12 bits (bytes 10 and 11
// cleared, the top half of byte 9 cleared) so that every run stays fast;
// the fields are otherwise the fuzzer's.

#include "expected.hpp"
#include "raw_name.hpp"
#include "run.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

[[noreturn]] void broken(const char* what)
{
    (void)std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

std::string slurp(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void spill(const fs::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder for one input, entered for the run and left and removed
// after it, so that relative paths the fuzzer itself uses (its corpus) still
// resolve, and nothing stays behind however the session ends between inputs.
struct WorkDir {
    fs::path path;
    int home = -1;
    WorkDir()
    {
        std::string pattern = (fs::temp_directory_path() / "belviko-fuzz-XXXXXX").string();
        home = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (home < 0 || ::mkdtemp(pattern.data()) == nullptr || ::chdir(pattern.c_str()) != 0) {
            broken("no temporary folder");
        }
        path = pattern;
    }
    WorkDir(const WorkDir&) = delete;
    WorkDir& operator=(const WorkDir&) = delete;
    ~WorkDir()
    {
        if (::fchdir(home) != 0) {
            broken("cannot go back to the starting folder");
        }
        ::close(home);
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

std::int64_t signed_word(const std::string& content, std::size_t offset)
{
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        word |= std::uint32_t{static_cast<unsigned char>(content[offset + i])} << (8 * i);
    }
    return static_cast<std::int32_t>(word);
}

// The name as the fuzzer spelled it, kept inside the folder: no separators,
// no NUL, not empty, short enough for any file system.
std::string file_name(const std::uint8_t* bytes, std::size_t size)
{
    std::string name(reinterpret_cast<const char*>(bytes), std::min<std::size_t>(size, 200));
    std::replace(name.begin(), name.end(), '/', '_');
    std::replace(name.begin(), name.end(), '\0', '_');
    if (name.empty() || name == "." || name == "..") {
        name = "x" + name;
    }
    return name;
}

// What the output's name holds before the run.
enum class Before { nothing, file, link_to_input, folder };

void lay(Before before, const std::string& input, const std::string& output)
{
    switch (before) {
    case Before::nothing:
        break;
    case Before::file:
        spill(output, "existing bytes that must go");
        break;
    case Before::link_to_input:
        fs::create_symlink(input, output);
        break;
    case Before::folder:
        fs::create_directory(output);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    const bool no_argument = (data[0] & 1U) != 0;
    auto before = static_cast<Before>((data[0] >> 1U) & 3U);
    const std::size_t name_size = std::min<std::size_t>(data[1], size - 2);
    const std::string name = file_name(data + 2, name_size);
    std::string content(reinterpret_cast<const char*>(data + 2 + name_size), size - 2 - name_size);
    if (content.size() > 11) {
        content[9] = static_cast<char>(content[9] & 0x0F);
        content[10] = 0;
        content[11] = 0;
    }

    const WorkDir dir;
    const std::string output = belviko::raw_name(name);
    const bool same_file = output == name;
    spill(name, content);
    if (same_file) {
        before = Before::nothing;
    }
    lay(before, name, output);

    const int console = ::memfd_create("console", MFD_CLOEXEC);
    if (console < 0) {
        broken("no console");
    }
    const char* argv[] = {"belviko", name.c_str()}; // NOLINT(modernize-avoid-c-arrays)
    const int status = belviko::run({argv, no_argument ? 1U : 2U}, console);
    const std::string out = slurp("/proc/self/fd/" + std::to_string(console));
    ::close(console);

    if (slurp(name) != content) {
        broken("the input changed");
    }
    namespace expected = belviko::test::expected;
    std::string said;
    int expected_status = 1;
    constexpr std::size_t header_size = 28;
    if (no_argument) {
        said = expected::usage();
    } else if (content.size() < header_size) {
        said = expected::cannot_read_header(name);
    } else {
        const std::int64_t length = signed_word(content, 8);
        said = expected::report(output, length, signed_word(content, 12), signed_word(content, 16),
                                signed_word(content, 20));
        if (same_file || before == Before::link_to_input) {
            said += expected::is_the_input(output);
        } else if (before == Before::folder) {
            said += expected::cannot_open_output(output);
        } else {
            expected_status = 0;
            const auto count = static_cast<std::size_t>(static_cast<std::uint32_t>(length));
            std::string promised = content.substr(header_size, count);
            promised.resize(count, '\xFF');
            if (slurp(output) != promised) {
                broken("the output is not the promised bytes");
            }
        }
    }
    if (status != expected_status) {
        broken("unexpected status");
    }
    if (out != said) {
        broken("unexpected console text");
    }
    if (no_argument || content.size() < header_size) {
        // Nothing may be created by a run that stops before the report.
        const auto left = std::distance(fs::directory_iterator(dir.path), fs::directory_iterator());
        if (left != (before == Before::nothing ? 1 : 2)) {
            broken("a file was created");
        }
    }
    return 0;
}
