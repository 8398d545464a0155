#include "host.hpp"

// Hosts without a fast path: every byte goes the ordinary way.
namespace belviko::host::fast {

bool moves_data()
{
    return false;
}

Transfer move_data(int /*input*/, int /*output*/, std::uint64_t /*count*/)
{
    return {0, Stop::unsupported};
}

Transfer fill(int /*output*/, unsigned char /*byte*/, std::uint64_t /*count*/)
{
    return {0, Stop::unsupported};
}

bool reservation_pays(int /*fd*/)
{
    return false;
}

bool reserve_space(int /*fd*/, std::uint64_t /*offset*/, std::uint64_t /*size*/)
{
    return false;
}

} // namespace belviko::host::fast
