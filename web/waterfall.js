// The band as a waterfall: 200 to 3000 Hz across, the newest line at the top, the receiver's
// tone and its CW filter's width marked on a scale above it. A classic script, as reader.js.
(function (root) {
  "use strict";

  const kLowHz = 200;
  const kHighHz = 3000;
  const kScalePx = 18; // the scale with the marks, above the lines

  // In-place radix-2 FFT of re and im (their length n a power of two); cos and sin hold
  // cos(-2 pi k / n) and sin(-2 pi k / n) for k below n / 2 (twiddles()).
  function fft(re, im, cos = twiddles(re.length).cos, sin = twiddles(re.length).sin) {
    const n = re.length;
    for (let i = 1, j = 0; i < n; i++) {
      let bit = n >> 1;
      for (; j & bit; bit >>= 1) j ^= bit;
      j ^= bit;
      if (i < j) {
        let t = re[i]; re[i] = re[j]; re[j] = t;
        t = im[i]; im[i] = im[j]; im[j] = t;
      }
    }
    for (let size = 2; size <= n; size <<= 1) {
      const half = size >> 1;
      const stride = n / size;
      for (let start = 0; start < n; start += size) {
        for (let k = 0; k < half; k++) {
          const wr = cos[k * stride];
          const wi = sin[k * stride];
          const a = start + k;
          const b = a + half;
          const tr = re[b] * wr - im[b] * wi;
          const ti = re[b] * wi + im[b] * wr;
          re[b] = re[a] - tr;
          im[b] = im[a] - ti;
          re[a] += tr;
          im[a] += ti;
        }
      }
    }
  }

  function twiddles(n) {
    const cos = new Float64Array(n >> 1);
    const sin = new Float64Array(n >> 1);
    for (let k = 0; k < n >> 1; k++) {
      cos[k] = Math.cos(-2 * Math.PI * k / n);
      sin[k] = Math.sin(-2 * Math.PI * k / n);
    }
    return { cos, sin };
  }

  // A colour for a level in dB over the line's median: black, blue, yellow, white.
  function colour(db) {
    const x = Math.max(0, Math.min(1, db / 36));
    if (x < 0.4) return [0, 0, Math.round(255 * x / 0.4)];
    if (x < 0.8) {
      const y = (x - 0.4) / 0.4;
      return [Math.round(255 * y), Math.round(255 * y), Math.round(255 * (1 - y))];
    }
    const y = (x - 0.8) / 0.2;
    return [255, 255, Math.round(255 * y)];
  }

  class Waterfall {
    constructor(canvas) {
      this.canvas = canvas;
      this.context = canvas.getContext("2d");
      this.context.fillStyle = "#000";
      this.context.fillRect(0, 0, canvas.width, canvas.height);
      this.sizeFor = 0;
      this.rows = null;
    }

    // The frequency under a horizontal position in CSS pixels of the canvas.
    hzAt(x) {
      const width = this.canvas.getBoundingClientRect().width;
      return kLowHz + (kHighHz - kLowHz) * Math.max(0, Math.min(1, x / width));
    }

    // One line from the last samples (mono, at rateHz): the spectrum of a Hann-windowed
    // transform about 10 Hz a bin.
    line(samples, rateHz) { this.lines(samples, [samples.length], rateHz); }

    // Lines for the samples up to each of ends (in order, the last the newest), drawn at once:
    // the waterfall moves down by their number and they go in above it, newest at the top.
    lines(samples, ends, rateHz) {
      let n = 256;
      while (n < rateHz / 10) n <<= 1;
      ends = ends.filter((end) => end >= n);
      if (ends.length === 0) return;
      const { canvas, context } = this;
      const width = canvas.width;
      const count = Math.min(ends.length, canvas.height - kScalePx - 1);
      if (this.widthFor !== width || this.rows.height !== count) {
        this.levels = new Float64Array(width);
        this.sorted = new Float64Array(width);
        this.rows = context.createImageData(width, count);
        this.widthFor = width;
      }
      const { levels, sorted, rows } = this;
      for (let i = 0; i < count; i++) {
        this.spectrum(samples.subarray(0, ends[ends.length - 1 - i]), n, rateHz);
        sorted.set(levels);
        const median = sorted.sort()[width >> 1];
        for (let x = 0, at = 4 * width * i; x < width; x++, at += 4) {
          rows.data.set(colour(levels[x] - median), at);
          rows.data[at + 3] = 255;
        }
      }
      const below = canvas.height - kScalePx - count;
      if (below > 0)
        context.drawImage(canvas, 0, kScalePx, width, below, 0, kScalePx + count, width, below);
      context.putImageData(rows, 0, kScalePx);
    }

    // this.levels: the power in dB across the canvas's width, of the last n samples.
    spectrum(samples, n, rateHz) {
      // The real samples' transform from one of half the length: x[2i] + j x[2i + 1].
      const half = n >> 1;
      if (this.sizeFor !== n) {
        this.re = new Float64Array(half);
        this.im = new Float64Array(half);
        this.window = Float64Array.from({ length: n }, (_, i) => 0.5 - 0.5 * Math.cos(2 * Math.PI * i / n));
        this.twiddles = twiddles(half);
        this.split = twiddles(n);
        this.sizeFor = n;
      }
      const { re, im, window } = this;
      const from = samples.length - n;
      for (let i = 0; i < half; i++) {
        re[i] = samples[from + 2 * i] * window[2 * i];
        im[i] = samples[from + 2 * i + 1] * window[2 * i + 1];
      }
      fft(re, im, this.twiddles.cos, this.twiddles.sin);
      // The power of bin k (below n / 2) of the whole transform.
      const { cos, sin } = this.split;
      const power = (k) => {
        const m = k === 0 ? 0 : half - k;
        const er = (re[k] + re[m]) / 2; // even samples' transform
        const ei = (im[k] - im[m]) / 2;
        const or = (im[k] + im[m]) / 2; // odd samples'
        const oi = (re[m] - re[k]) / 2;
        const xr = er + or * cos[k] - oi * sin[k];
        const xi = ei + or * sin[k] + oi * cos[k];
        return xr * xr + xi * xi;
      };
      const width = this.canvas.width;
      for (let x = 0; x < width; x++) {
        const hz = kLowHz + (kHighHz - kLowHz) * x / width;
        const bin = Math.min(n / 2 - 1, Math.round(hz * n / rateHz));
        this.levels[x] = 10 * Math.log10(power(bin) + 1e-20);
      }
    }

    // The scale, with the receiver's tone and filter width (when a carrier is held or fixed).
    mark(toneHz, filterHz, held) {
      const { canvas, context } = this;
      const width = canvas.width;
      const x = (hz) => (hz - kLowHz) / (kHighHz - kLowHz) * width;
      context.fillStyle = "#181818";
      context.fillRect(0, 0, width, kScalePx);
      context.fillStyle = "#999";
      context.font = "11px sans-serif";
      for (let hz = 500; hz < kHighHz; hz += 500) {
        context.fillRect(x(hz), kScalePx - 5, 1, 5);
        context.fillText(String(hz), x(hz) + 2, kScalePx - 6);
      }
      if (!(toneHz > 0)) return;
      const half = Math.max(2, (filterHz > 0 ? filterHz : 50) / 2);
      context.fillStyle = held ? "rgba(120, 255, 120, 0.55)" : "rgba(200, 200, 200, 0.35)";
      context.fillRect(x(toneHz - half), 0, Math.max(2, x(toneHz + half) - x(toneHz - half)), kScalePx);
      context.fillStyle = held ? "#8f8" : "#ccc";
      context.fillRect(x(toneHz) - 1, 0, 2, kScalePx);
    }
  }

  const api = { Waterfall, fft, kLowHz, kHighHz };
  if (typeof module !== "undefined" && module.exports) module.exports = api;
  else root.MorsecardWaterfall = api;
})(typeof globalThis !== "undefined" ? globalThis : this);
