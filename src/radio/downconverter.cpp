#include "radio/downconverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace radio {

namespace {
// Four lanes of four floats (the vector width every x86-64 has): sixteen products at a time in
// independent sums, added pairwise at the end, then the last few one by one. Always in this
// order, so the result does not depend on the machine.
using Lanes = float __attribute__((vector_size(16)));

Lanes load(const float* p)
{
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

float sumOf(Lanes v)
{
    return (v[0] + v[1]) + (v[2] + v[3]);
}

// a = sum x[k] c[k], b = sum x[k] s[k] over k < n.
void dotProducts(const float* x, const float* c, const float* s, uint32_t n, float& a, float& b)
{
    Lanes sa{};
    Lanes sb{};
    uint32_t k = 0;
    for (; k + 4 <= n; k += 4) {
        const Lanes v = load(x + k);
        sa += v * load(c + k);
        sb += v * load(s + k);
    }
    a = sumOf(sa);
    b = sumOf(sb);
    for (; k < n; ++k) {
        a += x[k] * c[k];
        b += x[k] * s[k];
    }
}
} // namespace

Downconverter::Downconverter(double rateHz, uint32_t factor)
    : rateHz_(rateHz), factor_(std::max<uint32_t>(factor, 1))
{
    held_.reserve(factor_);
    makeTable();
}

void Downconverter::setToneHz(double toneHz)
{
    nextToneHz_ = toneHz;
    retune_ = nextToneHz_ != toneHz_;
}

void Downconverter::reset()
{
    phase_.reset();
    held_.clear();
}

void Downconverter::makeTable()
{
    const double w = 2.0 * std::numbers::pi * toneHz_ / rateHz_;
    cosTable_.resize(factor_);
    sinTable_.resize(factor_);
    // A real tone of amplitude A is A/2 at 0 Hz after the mixing; the sum of a run is factor
    // times that. The scale 2 / factor gives the tone's own amplitude back.
    const double scale = 2.0 / factor_;
    // e^(-j w k) by turning one step at a time in double precision (some 1e-15 off after a
    // run's few dozen steps, far below a float's resolution): two sines a retune, not two a tap.
    const double turnI = std::cos(w);
    const double turnQ = -std::sin(w);
    double pi = 1.0;
    double pq = 0.0;
    for (uint32_t k = 0; k < factor_; ++k) {
        cosTable_[k] = static_cast<float>(scale * pi);
        sinTable_[k] = static_cast<float>(scale * pq);
        const double i = pi * turnI - pq * turnQ;
        pq = pi * turnQ + pq * turnI;
        pi = i;
    }
    phase_.setRunRadians(w * factor_);
}

size_t Downconverter::process(const float* in, size_t count, Iq* out)
{
    size_t written = 0;
    size_t at = 0;
    const auto run = [&](const float* x) {
        if (retune_) {
            toneHz_ = nextToneHz_;
            retune_ = false;
            makeTable();
        }
        float si = 0.0f;
        float sq = 0.0f;
        dotProducts(x, cosTable_.data(), sinTable_.data(), factor_, si, sq);
        // (si + j sq) times the run's starting phase.
        out[written++] = {static_cast<float>(si * phase_.i - sq * phase_.q),
                          static_cast<float>(si * phase_.q + sq * phase_.i)};
        phase_.advance();
    };
    if (!held_.empty()) {
        const size_t take = std::min<size_t>(factor_ - held_.size(), count);
        held_.insert(held_.end(), in, in + take);
        at = take;
        if (held_.size() < factor_)
            return 0;
        run(held_.data());
        held_.clear();
    }
    for (; at + factor_ <= count; at += factor_)
        run(in + at);
    held_.insert(held_.end(), in + at, in + count);
    return written;
}

} // namespace radio
