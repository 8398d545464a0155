#pragma once

#include <span>

namespace belviko {

inline constexpr int exit_converted = 0;
inline constexpr int exit_stopped = 1;

// One conversion as the command line asks: `args` is the argument vector,
// program name first; every message goes to the descriptor `console`.
// Returns the exit status.
int run(std::span<const char* const> args, int console);

} // namespace belviko
