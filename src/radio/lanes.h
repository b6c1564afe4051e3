#pragma once
// Four floats side by side, the vector width every x86-64 has (GCC and clang vector extensions,
// so other machines get the same sums in the same order), and the few operations the stages
// share on them. A sum in lanes adds every fourth term in each lane, then the lanes pairwise
// (sumOf), then whatever is left one by one: always in that order, so a result does not depend
// on the machine nor on the vector width the compiler picks.

#include <cstring>

namespace radio::lanes {

using Lanes = float __attribute__((vector_size(16)));

inline Lanes load(const float* p)
{
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store(float* p, Lanes v)
{
    std::memcpy(p, &v, sizeof v);
}

// The lanes added pairwise: (0 + 1) + (2 + 3).
inline float sumOf(Lanes v)
{
    return (v[0] + v[1]) + (v[2] + v[3]);
}

} // namespace radio::lanes
