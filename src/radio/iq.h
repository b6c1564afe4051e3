#pragma once
// A complex baseband sample: in-phase and quadrature parts. Plain arithmetic on two floats;
// std::complex's multiplication checks for infinities on every product, which the signal path
// does not need.

namespace radio {

struct Iq {
    float i = 0.0f;
    float q = 0.0f;
};

inline Iq operator*(Iq a, Iq b)
{
    return {a.i * b.i - a.q * b.q, a.i * b.q + a.q * b.i};
}
inline Iq operator*(Iq a, float s)
{
    return {a.i * s, a.q * s};
}
inline Iq operator+(Iq a, Iq b)
{
    return {a.i + b.i, a.q + b.q};
}
inline float power(Iq a)
{
    return a.i * a.i + a.q * a.q;
}

} // namespace radio
