#include "run.hpp"

#include <csignal>
#include <cstdio>

#ifdef _WIN32

#include <string>
#include <vector>
#include <windows.h>

namespace {

// The wide command line keeps every character of a file name, which the
// narrow one, in the ANSI code page, would not; inside, paths are UTF-8.
std::string narrow(const wchar_t* text)
{
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    return out;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    std::vector<std::string> text;
    std::vector<const char*> args;
    text.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        text.push_back(narrow(argv[i]));
    }
    for (const auto& arg : text) {
        args.push_back(arg.c_str());
    }
    // Messages are UTF-8; a console is told so for this run only.
    DWORD mode = 0;
    const bool console = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
    const UINT code_page = GetConsoleOutputCP();
    if (console) {
        SetConsoleOutputCP(CP_UTF8);
    }
    const int status = belviko::run(args, stdout);
    if (console) {
        (void)std::fflush(stdout);
        SetConsoleOutputCP(code_page);
    }
    return status;
}

#else

int main(int argc, char** argv)
{
    // A console that has gone away must not stop the conversion itself.
    (void)std::signal(SIGPIPE, SIG_IGN);
    return belviko::run({argv, static_cast<std::size_t>(argc)}, stdout);
}

#endif
