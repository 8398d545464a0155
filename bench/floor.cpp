// The floors belviko is measured against: what any program doing only the
// job must pay, written plainly, without belviko's checks.
//   floor small IN     one read of the whole file, one create, one write, one close
//   floor splice IN    the header read, the rest spliced through a 1 MiB pipe
//   floor reserve IN   the same, with the whole output reserved first (fallocate)
//   floor pad N        N bytes of 0xFF into a new file from an aligned buffer
// Each writes OUT (the input's name with .raw, or pad.raw) and exits 0.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace {

constexpr std::size_t block = std::size_t{256} << 10U;
alignas(4096) unsigned char buffer[block + 4096]; // NOLINT(modernize-avoid-c-arrays)

int create(const std::string& name)
{
    return ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
}

std::string raw(const char* input)
{
    const std::string name = input;
    return name.substr(0, name.rfind('.')) + ".raw";
}

int small(const char* input)
{
    const int in = ::open(input, O_RDONLY);
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    const int out = create(raw(input));
    if (in < 0 || got < 28 || out < 0) {
        return 1;
    }
    const auto size = static_cast<std::size_t>(got) - 28;
    return ::write(out, buffer + 28, size) == static_cast<ssize_t>(size) && ::close(out) == 0 ? 0
                                                                                              : 1;
}

int spliced(const char* input, bool reserve)
{
    const int in = ::open(input, O_RDONLY);
    if (in < 0 || ::read(in, buffer, 28) != 28) {
        return 1;
    }
    std::uint32_t count = 0;
    std::memcpy(&count, buffer + 8, 4);
    const int out = create(raw(input));
    int ends[2] = {-1, -1}; // NOLINT(modernize-avoid-c-arrays)
    if (out < 0 || ::pipe(ends) != 0) {
        return 1;
    }
    if (reserve && count != 0) {
        (void)::fallocate(out, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(count));
    }
    (void)::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
    std::uint64_t left = count;
    while (left != 0) {
        const ssize_t in_pipe =
            ::splice(in, nullptr, ends[1], nullptr, std::min<std::uint64_t>(left, 1U << 20U), 0);
        if (in_pipe <= 0) {
            return 1;
        }
        for (ssize_t queued = in_pipe; queued > 0;) {
            const ssize_t moved =
                ::splice(ends[0], nullptr, out, nullptr, static_cast<std::size_t>(queued), 0);
            if (moved <= 0) {
                return 1;
            }
            queued -= moved;
        }
        left -= static_cast<std::uint64_t>(in_pipe);
    }
    return ::close(out) == 0 ? 0 : 1;
}

int pad(const char* count_text)
{
    std::uint64_t left = std::strtoull(count_text, nullptr, 10);
    std::memset(buffer, 0xFF, block);
    const int out = create("pad.raw");
    while (out >= 0 && left != 0) {
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(left, block));
        if (::write(out, buffer, take) != static_cast<ssize_t>(take)) {
            return 1;
        }
        left -= take;
    }
    return out >= 0 && ::close(out) == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "small") {
        return small(argv[2]);
    }
    if (mode == "splice" || mode == "reserve") {
        return spliced(argv[2], mode == "reserve");
    }
    return mode == "pad" ? pad(argv[2]) : 2;
}
