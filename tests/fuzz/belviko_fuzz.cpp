// Drives the real conversion from fuzzer bytes and checks what it promises.
//
// Input layout: byte 0 holds flags (bit 0: call with no argument; bits 1
// and 2: what stands at the output's name beforehand: nothing, a file, a
// symlink to the input, a folder), byte 1 the length n of the file name,
// the next n bytes the name, and the rest the input file's content. In the
// content, the header's data length is masked to 12 bits (bytes 10 and 11
// cleared, the top half of byte 9 cleared) so that every run stays fast;
// the fields are otherwise the fuzzer's.

#include "raw_name.hpp"
#include "run.hpp"
#include "snd_header.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// One folder for the whole fuzzing session, emptied before every input.
const fs::path& work_dir()
{
    static const fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "belviko-fuzz-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            broken("no temporary folder");
        }
        (void)std::atexit([] {
            std::error_code ignored;
            fs::remove_all(work_dir(), ignored);
        });
        return fs::path(pattern);
    }();
    return dir;
}

void empty(const fs::path& dir)
{
    for (const auto& entry : fs::directory_iterator(dir)) {
        fs::remove_all(entry.path());
    }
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

std::string report(const std::string& output, const belviko::SndHeader& header)
{
    return "Writing " + output + " file\n" +
           std::to_string(static_cast<std::int32_t>(header.data_bytes)) + " bytes\t" +
           std::to_string(header.sample_rate) + " sample rate\t" +
           std::to_string(header.sample_bits) + " bits\t" + std::to_string(header.channels) +
           " channel(s)\n";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 2) {
        return 0;
    }
    const bool no_argument = (data[0] & 1U) != 0;
    enum class Before { nothing, file, link_to_input, folder };
    auto before = static_cast<Before>((data[0] >> 1U) & 3U);
    const std::size_t name_size = std::min<std::size_t>(data[1], size - 2);
    const std::string name = file_name(data + 2, name_size);
    std::string content(reinterpret_cast<const char*>(data + 2 + name_size), size - 2 - name_size);
    if (content.size() > 11) {
        content[9] = static_cast<char>(content[9] & 0x0F);
        content[10] = 0;
        content[11] = 0;
    }

    const fs::path& dir = work_dir();
    empty(dir);
    if (::chdir(dir.c_str()) != 0) {
        broken("cannot enter the folder");
    }
    const std::string output = belviko::raw_name(name);
    const bool same_file = output == name;
    spill(name, content);
    if (same_file) {
        before = Before::nothing;
    }
    switch (before) {
    case Before::nothing:
        break;
    case Before::file:
        spill(output, "existing bytes that must go");
        break;
    case Before::link_to_input:
        fs::create_symlink(name, output);
        break;
    case Before::folder:
        fs::create_directory(output);
        break;
    }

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
    std::string expected;
    int expected_status = 1;
    if (no_argument) {
        expected = "Usage BELVIKO.EXE <SND file to convert>\n  Exiting!!!!\n";
    } else if (content.size() < belviko::snd_header_size) {
        expected = "Couldn't read the SND header of " + name + "\n  Exiting!!!!\n";
    } else {
        const auto header =
            belviko::decode_snd_header(std::span<const unsigned char, belviko::snd_header_size>(
                reinterpret_cast<const unsigned char*>(content.data()), belviko::snd_header_size));
        expected = report(output, header);
        if (same_file || before == Before::link_to_input) {
            expected += "Couldn't write " + output + ": it is the input file\n  Exiting!!!!\n";
        } else if (before == Before::folder) {
            expected += "Couldn't open " + output + " for output\n  Exiting!!!!\n";
        } else {
            expected_status = 0;
            std::string promised = content.substr(belviko::snd_header_size, header.data_bytes);
            promised.resize(header.data_bytes, '\xFF');
            if (slurp(output) != promised) {
                broken("the output is not the promised bytes");
            }
        }
    }
    if (status != expected_status) {
        broken("unexpected status");
    }
    if (out != expected) {
        broken("unexpected console text");
    }
    if (no_argument || content.size() < belviko::snd_header_size) {
        // Nothing may be created by a run that stops before the report.
        const auto left = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
        if (left != (before == Before::nothing ? 1 : 2)) {
            broken("a file was created");
        }
    }
    return 0;
}
