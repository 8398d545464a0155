// The converter's rule done the literal way, one byte per call through
// stdio: the yardstick the benchmark measures belviko against.

#include <cstdint>
#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc < 2) {
        return 1;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) {
        return 1;
    }
    unsigned char header[28] = {}; // NOLINT(modernize-avoid-c-arrays)
    if (std::fread(header, 1, sizeof header, in) != sizeof header) {
        return 1;
    }
    std::uint32_t count = 0;
    for (int i = 3; i >= 0; --i) {
        count = count << 8U | header[8 + i];
    }
    std::string name = argv[1];
    name = name.substr(0, name.rfind('.')) + ".raw";
    std::FILE* out = std::fopen(name.c_str(), "wb");
    if (out == nullptr) {
        return 1;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        const int c = std::getc(in);
        if (std::putc(c == EOF ? 0xFF : c, out) == EOF) {
            return 1;
        }
    }
    return std::fclose(out) == 0 && std::fclose(in) == 0 ? 0 : 1;
}
