#include <array>

// The release this executable is, where `strings` finds it on every host
// (the program takes no options, so none prints it). BELVIKO_RELEASE is the
// version and date the build read from the newest release entry; the link
// keeps the name whether or not any code reads it.
extern "C" const auto belviko_release = std::to_array("belviko " BELVIKO_RELEASE);
