#include "spectrum/frame_spectrum.h"

#include "app/settings.h"

uint8_t frameMagnitudes[kBins] = {};

namespace {

// A working value of the transform: the bit pattern of a signed 16-bit integer, held unsigned so
// that every addition, subtraction and multiplication wraps modulo 65536 without signed overflow.
using Word = uint16_t;

inline Word add(Word a, Word b)
{
    return static_cast<Word>(a + b);
}

inline Word sub(Word a, Word b)
{
    return static_cast<Word>(a - b);
}

// Multiplication by a small constant, taken modulo 65536.
template <unsigned kFactor> inline Word mul(Word a)
{
    return static_cast<Word>(kFactor * a);
}

// Multiplication by 16 as a shift by 4, taken modulo 65536.
inline Word times16(Word a)
{
    return static_cast<Word>(a << 4);
}

// |v| in 16-bit two's complement, then shifted right by 11 arithmetically: 0..15 for every v
// except -32768, whose absolute value is -32768 again and gives -16.
inline int halfMagnitude(Word v)
{
    const Word absolute = (v & 0x8000u) != 0 ? static_cast<Word>(0u - v) : v;
    return static_cast<int16_t>(absolute) >> 11;
}

} // namespace

uint8_t binMagnitude(uint16_t firstSum, uint16_t secondSum)
{
    // -16 + -16 wraps to 224, -16 + h to 240..255.
    return static_cast<uint8_t>(halfMagnitude(firstSum) + halfMagnitude(secondSum));
}

void analyzeFrame(hw::FarPtr block)
{
    // Frame: x[n] = block[(n + 1) * skip] - 128, n = 0..31. Positions are offsets from the block's
    // first byte; position 0 is never read.
    Word x[32];
    const uint16_t skip = settings.skip;
    uint16_t offset = block.offset;
    for (Word& sample : x) {
        offset = static_cast<uint16_t>(offset + skip);
        sample = static_cast<Word>(hw::peekByte(block.segment, offset) - 128);
    }

    // Split, the first stage of a radix-2 decimation in frequency: a[n] feeds the even bins,
    // b[n] the odd ones.
    Word a[16];
    Word b[16];
    a[0] = add(x[16], x[0]);
    b[0] = sub(x[16], x[0]);
    a[1] = add(x[17], x[1]);
    b[1] = sub(x[17], x[1]);
    a[2] = add(x[18], x[2]);
    b[2] = sub(x[18], x[2]);
    a[3] = add(x[19], x[3]);
    b[3] = sub(x[19], x[3]);
    a[4] = add(x[20], x[4]);
    b[4] = sub(x[20], x[4]);
    a[5] = add(x[21], x[5]);
    b[5] = sub(x[21], x[5]);
    a[6] = add(x[22], x[6]);
    b[6] = sub(x[22], x[6]);
    a[7] = add(x[23], x[7]);
    b[7] = sub(x[23], x[7]);
    a[8] = add(x[24], x[8]);
    b[8] = sub(x[24], x[8]);
    a[9] = add(x[25], x[9]);
    b[9] = sub(x[25], x[9]);
    a[10] = add(x[26], x[10]);
    b[10] = sub(x[26], x[10]);
    a[11] = add(x[27], x[11]);
    b[11] = sub(x[27], x[11]);
    a[12] = add(x[28], x[12]);
    b[12] = sub(x[28], x[12]);
    a[13] = add(x[29], x[13]);
    b[13] = sub(x[29], x[13]);
    a[14] = add(x[30], x[14]);
    b[14] = sub(x[30], x[14]);
    a[15] = add(x[31], x[15]);
    b[15] = sub(x[31], x[15]);

    // Fold the index pairs n and 16 - n, whose cosines are equal or opposite, so that each
    // product below serves two bins, k and 16 - k. b[0] and b[8] have no partner.
    Word p[8];
    Word q[8];
    Word r[8];
    Word s[8];
    p[0] = add(a[8], a[0]);
    q[0] = sub(a[8], a[0]);
    p[1] = add(a[15], a[1]);
    q[1] = sub(a[15], a[1]);
    r[1] = add(b[15], b[1]);
    s[1] = sub(b[15], b[1]);
    p[2] = add(a[14], a[2]);
    q[2] = sub(a[14], a[2]);
    r[2] = add(b[14], b[2]);
    s[2] = sub(b[14], b[2]);
    p[3] = add(a[13], a[3]);
    q[3] = sub(a[13], a[3]);
    r[3] = add(b[13], b[3]);
    s[3] = sub(b[13], b[3]);
    p[4] = add(a[12], a[4]);
    q[4] = sub(a[12], a[4]);
    r[4] = add(b[12], b[4]);
    s[4] = sub(b[12], b[4]);
    p[5] = add(a[11], a[5]);
    q[5] = sub(a[11], a[5]);
    r[5] = add(b[11], b[5]);
    s[5] = sub(b[11], b[5]);
    p[6] = add(a[10], a[6]);
    q[6] = sub(a[10], a[6]);
    r[6] = add(b[10], b[6]);
    s[6] = sub(b[10], b[6]);
    p[7] = add(a[9], a[7]);
    q[7] = sub(a[9], a[7]);
    r[7] = add(b[9], b[7]);
    s[7] = sub(b[9], b[7]);

    // Odd bins. The cosines 16, 13, 9, 3 (16 cos of 11.25, 33.75, 56.25 and 78.75 degrees) over
    // the odd indices, with the signs each bin gives them.
    const Word c1 = add(add(times16(s[1]), mul<13>(s[3])), add(mul<9>(s[5]), mul<3>(s[7])));
    const Word c3 = sub(add(mul<3>(s[3]), add(times16(s[5]), mul<9>(s[7]))), mul<13>(s[1]));
    const Word c5 = sub(add(mul<9>(s[1]), add(mul<3>(s[5]), mul<13>(s[7]))), times16(s[3]));
    const Word c7 = sub(add(mul<3>(s[1]), mul<13>(s[5])), add(mul<9>(s[3]), times16(s[7])));
    const Word d1 = add(add(mul<3>(r[1]), mul<9>(r[3])), add(mul<13>(r[5]), times16(r[7])));
    const Word d3 = sub(add(add(mul<9>(r[1]), times16(r[3])), mul<3>(r[5])), mul<13>(r[7]));
    const Word d5 = sub(add(add(mul<13>(r[1]), mul<3>(r[3])), mul<9>(r[7])), times16(r[5]));
    const Word d7 = sub(add(mul<13>(r[3]), mul<3>(r[7])), add(times16(r[1]), mul<9>(r[5])));

    // The even indices: cosines 15 and 6 at indices 2 and 6, 11 at index 4, 16 at 0 and 8.
    const Word e0 = add(mul<15>(s[2]), mul<6>(s[6]));
    const Word e2 = sub(mul<6>(s[2]), mul<15>(s[6]));
    const Word e1 = sub(mul<11>(s[4]), times16(b[0]));
    const Word e3 = add(mul<11>(s[4]), times16(b[0]));
    const Word f0 = add(mul<6>(r[2]), mul<15>(r[6]));
    const Word f2 = sub(mul<6>(r[6]), mul<15>(r[2]));
    const Word f1 = add(mul<11>(r[4]), times16(b[8]));
    const Word f3 = sub(mul<11>(r[4]), times16(b[8]));
    const Word bigE1 = add(e0, e1);
    const Word bigE7 = sub(e0, e1);
    const Word bigE3 = sub(e2, e3);
    const Word bigE5 = add(e2, e3);
    const Word bigF1 = add(f0, f1);
    const Word bigF7 = sub(f0, f1);
    const Word bigF3 = sub(f2, f3);
    const Word bigF5 = add(f2, f3);

    // Even bins.
    const Word u1 = add(q[1], q[7]);
    const Word u3 = add(q[3], q[5]);
    const Word v1 = sub(p[1], p[7]);
    const Word v3 = sub(p[3], p[5]);
    const Word w1 = sub(q[1], q[7]);
    const Word w3 = sub(q[3], q[5]);
    const Word g1 = add(mul<15>(v1), mul<6>(v3));
    const Word g2 = sub(mul<15>(v3), mul<6>(v1));
    const Word h1 = add(mul<15>(u3), mul<6>(u1));
    const Word h2 = sub(mul<15>(u1), mul<6>(u3));
    const Word j = mul<11>(sub(p[2], p[6]));
    const Word k = mul<11>(add(q[2], q[6]));
    const Word ja = sub(j, times16(q[0]));
    const Word jb = add(j, times16(q[0]));
    const Word ka = sub(k, times16(q[4]));
    const Word kb = add(k, times16(q[4]));
    const Word l = mul<11>(sub(sub(add(p[1], p[7]), p[3]), p[5]));
    const Word m = times16(sub(p[4], p[0]));
    const Word n = mul<11>(add(w1, w3));
    const Word o = times16(sub(q[2], q[6]));

    // Each bin's two sums are its cosine and sine sums or their negations, which the magnitude
    // does not tell apart.
    frameMagnitudes[0] = binMagnitude(add(c1, bigE1), add(d1, bigF1));
    frameMagnitudes[1] = binMagnitude(add(g1, ja), add(h1, kb));
    frameMagnitudes[2] = binMagnitude(sub(bigE3, c3), sub(bigF3, d3));
    frameMagnitudes[3] = binMagnitude(sub(l, m), add(n, o));
    frameMagnitudes[4] = binMagnitude(sub(c5, bigE5), sub(bigF5, d5));
    frameMagnitudes[5] = binMagnitude(add(g2, jb), add(h2, ka));
    frameMagnitudes[6] = binMagnitude(sub(c7, bigE7), sub(d7, bigF7));
    frameMagnitudes[7] =
        binMagnitude(times16(sub(sub(add(p[2], p[6]), p[4]), p[0])), times16(sub(w1, w3)));
    frameMagnitudes[8] = binMagnitude(add(c7, bigE7), add(d7, bigF7));
    frameMagnitudes[9] = binMagnitude(sub(g2, jb), sub(ka, h2));
    frameMagnitudes[10] = binMagnitude(add(c5, bigE5), add(d5, bigF5));
    frameMagnitudes[11] = binMagnitude(add(m, l), sub(o, n));
    frameMagnitudes[12] = binMagnitude(add(c3, bigE3), add(d3, bigF3));
    frameMagnitudes[13] = binMagnitude(sub(ja, g1), sub(kb, h1));
    frameMagnitudes[14] = binMagnitude(sub(bigE1, c1), sub(bigF1, d1));
}

void resetFrameSpectrum()
{
    for (uint8_t& value : frameMagnitudes)
        value = 0;
}
