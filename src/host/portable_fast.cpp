#include "host.hpp"

// Hosts without a fast path: every byte goes the ordinary way.
namespace belviko::host::fast {

bool moves_data()
{
    return false;
}

Transfer move_data(const File& /*input*/, const File& /*output*/, std::uint64_t /*count*/)
{
    return {0, Stop::unsupported};
}

Transfer fill(const File& /*output*/, unsigned char /*byte*/, std::uint64_t /*count*/)
{
    return {0, Stop::unsupported};
}

bool reservation_pays(const File& /*file*/)
{
    return false;
}

bool reserve_space(const File& /*file*/, std::uint64_t /*offset*/, std::uint64_t /*size*/)
{
    return false;
}

} // namespace belviko::host::fast
