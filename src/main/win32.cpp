#include "host/win32/win32_text.hpp"
#include "run.hpp"

#include <string>
#include <vector>

// The wide command line keeps every character of a file name, which the
// narrow one, in the ANSI code page, would not.
int wmain(int argc, wchar_t** argv)
{
    std::vector<std::string> text;
    std::vector<const char*> args;
    text.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        text.push_back(belviko::narrow(argv[i]));
    }
    for (const auto& arg : text) {
        args.push_back(arg.c_str());
    }
    return belviko::run(args, 1);
}
