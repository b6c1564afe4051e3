// The page's side of the module (src/web): runs the program on a recording or on live audio,
// and reads its screen and text. A classic script, so that the page loads it with a <script>
// tag from any static host and Node's tests with require().
(function (root) {
  "use strict";

  const kColumns = 80;
  const kRows = 25;
  const kVideoBytes = 2 * kColumns * kRows;
  const State = { idle: 0, ready: 1, running: 2, done: 3 };

  class Reader {
    constructor(module) {
      this.module = module;
      this.glyphs = [];
      for (let g = 0; g < 256; g++) this.glyphs.push(String.fromCodePoint(module._mc_glyph(g)));
      this.queue = []; // live chunks not yet taken, the first from queueAt on
      this.queueAt = 0;
      this.queued = 0;
      this.pushed = 0;
      module.pullSamples = (to, count) => this.pull(to, count);
    }

    // The page's audio, copied into the module's buffer at to: at most count samples.
    pull(to, count) {
      const heap = this.module.HEAPF32;
      let at = to >> 2;
      let got = 0;
      while (got < count && this.queue.length > 0) {
        const chunk = this.queue[0];
        const n = Math.min(count - got, chunk.length - this.queueAt);
        heap.set(chunk.subarray(this.queueAt, this.queueAt + n), at);
        at += n;
        got += n;
        this.queueAt += n;
        if (this.queueAt === chunk.length) {
          this.queue.shift();
          this.queueAt = 0;
        }
      }
      this.queued -= got;
      return got;
    }

    configure(live, rateHz, options = {}) {
      this.queue = [];
      this.queueAt = 0;
      this.queued = 0;
      this.pushed = 0;
      const error = this.module.ccall(
        "mc_configure", "string",
        ["number", "number", "string", "string", "string", "string"],
        [live ? 1 : 0, rateHz, options.tune || "auto", options.filter || "auto",
         options.gain || "auto", options.keys || ""]);
      if (error) throw new Error(error);
    }

    run() {
      return this.module.ccall("mc_run", "number", [], [], { async: true });
    }

    // A whole recording, mono samples at their own rate: resolves to the exit code when the
    // program has finished with it (ESC typed after the silence that follows the end).
    runRecording(samples, rateHz, options = {}) {
      this.configure(false, rateHz, options);
      this.push(samples);
      this.module._mc_end();
      return this.run();
    }

    // Live audio: push() its samples as they come, end() when it stops.
    startLive(rateHz, options = {}) {
      this.configure(true, rateHz, options);
      return this.run();
    }

    push(samples) {
      if (samples.length === 0) return;
      this.queue.push(samples);
      this.queued += samples.length;
      this.pushed += samples.length;
    }

    end() { this.module._mc_end(); }
    quit() { this.module._mc_quit(); }
    key(code) { this.module._mc_key(code); }

    // A keyboard event's key: its BIOS word, 0 when the PC has no such key (nothing typed).
    // Called while the program is suspended: straight to the export, since ccall would take
    // the suspended run's promise for its own.
    typeDomKey(key, shift, ctrl, alt) {
      const modifiers = (shift ? 1 : 0) | (ctrl ? 2 : 0) | (alt ? 4 : 0);
      const m = this.module;
      const bytes = m.lengthBytesUTF8(key) + 1;
      const at = m._malloc(bytes);
      m.stringToUTF8(key, at, bytes);
      const code = m._mc_dom_key(at, modifiers);
      m._free(at);
      return code;
    }

    state() { return this.module._mc_state(); }
    running() { return this.state() === State.running; }
    blocks() { return this.module._mc_blocks(); }
    cardRateHz() { return this.module._mc_card_rate(); }
    samplesTaken() { return this.module._mc_input_samples(); }
    unsentKeys() { return this.module._mc_unsent_keys(); }
    hostLine() { return this.module.UTF8ToString(this.module._mc_host_line()); }

    // The receiver now: a carrier held, the tone heard, the CW filter's width (0: none), the
    // speed (0 until measured) and the SNR in dB.
    receiver() {
      const at = this.module._mc_receiver() >> 3;
      const f = this.module.HEAPF64;
      return { held: f[at] === 1, toneHz: f[at + 1], filterHz: f[at + 2], wpm: f[at + 3],
               snrDb: f[at + 4] };
    }

    // The tone fixed at hz, as the tune setting fixes it; 0 for the search again.
    tune(hz) { this.module._mc_tune(hz); }
    output() { return this.module.UTF8ToString(this.module._mc_output()); }

    // The 4000 bytes of text video memory (glyph, attribute; 80 x 25, row-major), or null.
    video() {
      const at = this.module._mc_video();
      if (at === 0) return null;
      return this.module.HEAPU8.slice(at, at + kVideoBytes);
    }

    transcript() {
      const bytes = this.module._mc_transcript_bytes();
      return bytes === 0 ? "" : this.module.UTF8ToString(this.module._mc_transcript(), bytes);
    }

    // The text in lines, each with the time of its first character: the position in a recording
    // ("00:01:02.3"), the UTC time live ("2027-01-03T02:50:00Z"); the native program's
    // `--headless --timestamps` output, byte for byte, which ends an open last line with a
    // newline at exit. From the offset `from` of the lines as they stand (unended).
    // From the from-th character on. A line that starts before it keeps its stamp (the text up
    // to the two spaces that end it), so text cleared mid-line leaves no unstamped line.
    stampedTranscript(from = 0) {
      const all = this.module.UTF8ToString(this.module._mc_stamped());
      let lines = all.slice(from);
      if (from > 0 && from < all.length && all[from - 1] !== "\n") {
        const start = all.lastIndexOf("\n", from - 1) + 1;
        const stampEnd = all.indexOf("  ", start);
        if (stampEnd >= 0 && stampEnd + 2 <= from) lines = all.slice(start, stampEnd + 2) + lines;
      }
      return lines === "" || lines.endsWith("\n") ? lines : lines + "\n";
    }
    stampedLength() { return this.module.UTF8ToString(this.module._mc_stamped()).length; }

    // The screen as 25 lines of 80 glyphs.
    screenText(video = this.video()) {
      const lines = [];
      for (let r = 0; r < kRows; r++) {
        let line = "";
        for (let c = 0; c < kColumns; c++)
          line += video ? this.glyphs[video[2 * (r * kColumns + c)]] : " ";
        lines.push(line);
      }
      return lines.join("\n");
    }
  }

  // The module for this browser: the SIMD build where it validates the smallest module that
  // uses SIMD (one function returning a v128 constant), the plain build elsewhere.
  const kSimdProbe = new Uint8Array([
    0, 97, 115, 109, 1, 0, 0, 0, // "\0asm", version 1
    1, 5, 1, 96, 0, 1, 123, // types: () -> v128
    3, 2, 1, 0, // one function of that type
    10, 22, 1, 20, 0, 253, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 11, // v128.const 0
  ]);
  function moduleFile(validate = (bytes) => WebAssembly.validate(bytes)) {
    return validate(kSimdProbe) ? "morsecard-simd.wasm" : "morsecard.wasm";
  }

  // The samples of a WAV file as the native program reads them (libsndfile's levels): 8-bit
  // (b - 128) / 128, 16, 24 and 32-bit integers over 2^15, 2^23 and 2^31, floats as they are;
  // channels averaged in single precision; endsEarly when the data stops before its header's
  // size, as a cut file does. { damaged: why } for a RIFF WAVE file without a format or data
  // chunk; null for anything else, which the page hands to the browser's decoder.
  function decodeWav(buffer) {
    const view = new DataView(buffer);
    const tag = (at) => String.fromCharCode(view.getUint8(at), view.getUint8(at + 1),
                                            view.getUint8(at + 2), view.getUint8(at + 3));
    if (view.byteLength < 12 || tag(0) !== "RIFF" || tag(8) !== "WAVE") return null;
    let format = null;
    let at = 12;
    while (at + 8 <= view.byteLength) {
      const id = tag(at);
      const size = view.getUint32(at + 4, true);
      const body = at + 8;
      if (id === "fmt " && size >= 16) {
        let code = view.getUint16(body, true);
        if (code === 0xFFFE && size >= 40) code = view.getUint16(body + 24, true);
        format = {
          code, channels: view.getUint16(body + 2, true), rateHz: view.getUint32(body + 4, true),
          bits: view.getUint16(body + 14, true),
        };
      } else if (id === "data") {
        if (format === null) return { damaged: "no 'fmt ' chunk before its data" };
        const wav = wavSamples(view, body, Math.min(size, view.byteLength - body), format);
        // A size of 0xFFFFFFFF is a stream's: its data runs to the end of the file.
        if (wav !== null) wav.endsEarly = size !== 0xFFFFFFFF && body + size > view.byteLength;
        return wav;
      }
      at = body + size + (size & 1);
    }
    return { damaged: format === null ? "no 'fmt ' chunk" : "no 'data' chunk" };
  }

  function wavSamples(view, at, bytes, format) {
    const { code, channels, rateHz, bits } = format;
    const width = bits / 8;
    const integer = code === 1 && [8, 16, 24, 32].includes(bits);
    const float = code === 3 && (bits === 32 || bits === 64);
    if (!(integer || float) || channels < 1 || rateHz < 1) return null;
    const read = float
      ? (bits === 32 ? (p) => view.getFloat32(p, true) : (p) => Math.fround(view.getFloat64(p, true)))
      : bits === 8 ? (p) => (view.getUint8(p) - 128) / 128
      : bits === 16 ? (p) => view.getInt16(p, true) / 32768
      : bits === 24 ? (p) => ((view.getUint8(p) | view.getUint8(p + 1) << 8 | view.getInt8(p + 2) << 16)) / 8388608
      : (p) => Math.fround(view.getInt32(p, true) / 2147483648);
    const frames = Math.floor(bytes / (width * channels));
    const samples = new Float32Array(frames);
    // The common case, 16-bit mono, read as an array (every machine a browser runs on is
    // little-endian, as WAV is): the same values, 10 minutes at 48 kHz in 174 ms, not 286 ms.
    if (integer && bits === 16 && channels === 1 && (view.byteOffset + at) % 2 === 0) {
      const words = new Int16Array(view.buffer, view.byteOffset + at, frames);
      for (let f = 0; f < frames; f++) samples[f] = words[f] / 32768;
      return { rateHz, samples };
    }
    for (let f = 0, p = at; f < frames; f++) {
      if (channels === 1) {
        samples[f] = read(p);
        p += width;
        continue;
      }
      let sum = 0;
      for (let c = 0; c < channels; c++, p += width) sum = Math.fround(sum + read(p));
      samples[f] = Math.fround(sum / channels);
    }
    return { rateHz, samples };
  }

  // A decoded AudioBuffer's channels averaged to mono, as for a WAV.
  function monoOf(audioBuffer) {
    const channels = audioBuffer.numberOfChannels;
    if (channels === 1) return audioBuffer.getChannelData(0).slice();
    const out = new Float32Array(audioBuffer.length);
    const data = [];
    for (let c = 0; c < channels; c++) data.push(audioBuffer.getChannelData(c));
    for (let f = 0; f < out.length; f++) {
      let sum = 0;
      for (let c = 0; c < channels; c++) sum = Math.fround(sum + data[c][f]);
      out[f] = sum / channels;
    }
    return out;
  }

  const api = { Reader, decodeWav, monoOf, moduleFile, kSimdProbe, State, kColumns, kRows, kVideoBytes };
  if (typeof module !== "undefined" && module.exports) module.exports = api;
  else root.MorsecardReader = api;
})(typeof globalThis !== "undefined" ? globalThis : this);
