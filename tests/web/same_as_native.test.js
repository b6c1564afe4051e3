// The page's module against the native program: the same recording and key script give the
// same screen (the 4000 bytes of video memory at exit) and the same decoded text, byte for byte,
// from the plain module and from the SIMD one alike (one glue, either binary).
//
//   node --test tests/web/same_as_native.test.js
//
// MORSECARD_SITE (default build/web/site) holds the built page; MORSECARD_NATIVE (default
// build/release) the native program and cwgen, which makes the recordings.
"use strict";

const { test } = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");

const root = path.resolve(__dirname, "../..");
const site = path.resolve(process.env.MORSECARD_SITE || path.join(root, "build/web/site"));
const native = path.resolve(process.env.MORSECARD_NATIVE || path.join(root, "build/release"));
const createMorsecard = require(path.join(site, "morsecard.js"));
const { Reader, decodeWav } = require(path.join(site, "reader.js"));

const work = fs.mkdtempSync(path.join(os.tmpdir(), "morsecard-web-"));
process.on("exit", () => fs.rmSync(work, { recursive: true, force: true }));

// name, cwgen's arguments, the key script
const cases = [
  ["clean, 16-bit at 48 kHz", ["--text", "CQ CQ DE TEST K", "--wpm", "20", "--amplitude", "0.7"], ""],
  ["clean, 8-bit at the card's rate", ["--text", "PARIS PARIS", "--wpm", "18", "--rate", "45454", "--format", "u8"], ""],
  ["float at 22050 Hz, off the rows", ["--text", "TEST 73", "--tone", "600", "--rate", "22050", "--format", "float"], ""],
  ["noisy", ["--text", "CQ DX DE W1AW W1AW K", "--wpm", "22", "--snr", "6", "--seed", "7"], ""],
  ["weak", ["--text", "QRP TEST DE G4ABC", "--wpm", "16", "--amplitude", "0.005", "--noise", "0.001"], ""],
  ["fast, drifting", ["--text", "QST QST QST", "--wpm", "35", "--tone", "900", "--drift", "2"], ""],
  ["rate keys", ["--text", "ABC DEF GHI JKL", "--wpm", "20"], "40:q,80:q,160:w,200:w,210:w"],
  ["key script", ["--text", "HELLO WORLD 599", "--wpm", "20"],
   "10:r,10:r,20:s,30:Down,40:ShiftDown,50:t,60:i,60:o,70:k,80:Up,90:PgUp,150:a"],
  ["ESC before the end", ["--text", "ONE TWO THREE FOUR FIVE", "--wpm", "20"], "400:ESC"],
];

// name, binary
const variants = [["plain", "morsecard.wasm"], ["SIMD", "morsecard-simd.wasm"]];
const modules = new Map();
function reader(binary = "morsecard.wasm") {
  if (!modules.has(binary)) {
    modules.set(binary, createMorsecard({
      wasmBinary: fs.readFileSync(path.join(site, binary)),
      print: () => {},
      printErr: () => {},
    }).then((module) => new Reader(module)));
  }
  return modules.get(binary);
}

function nativeRun(wav, keys, more = []) {
  const dump = wav + ".screen";
  const args = ["--headless", "--dump-screen", dump, ...more];
  if (keys) args.push("--keys", keys.replace(/PgUp/g, "0x4900"));
  const stdout = execFileSync(path.join(native, "morsecard"), [...args, wav],
                              { timeout: 60000, stdio: ["ignore", "pipe", "ignore"] });
  // The headless echo's newlines (at long pauses and at exit) are the host's, not the text's.
  return { text: stdout.toString("utf8").replace(/\n/g, ""), screen: fs.readFileSync(dump) };
}

for (const [variant, binary] of variants) {
for (const [name, cwgen, keys] of cases) {
  test(name + " (" + variant + ")", { timeout: 60000 }, async () => {
    const wav = path.join(work, name.replace(/[^a-z0-9]+/gi, "_") + ".wav");
    execFileSync(path.join(native, "cwgen"), [...cwgen, "--tail", "1", "-o", wav]);
    const expected = nativeRun(wav, keys);
    const file = fs.readFileSync(wav);
    const audio = decodeWav(file.buffer.slice(file.byteOffset, file.byteOffset + file.length));
    const web = await reader(binary);
    const code = await web.runRecording(audio.samples, audio.rateHz,
                                        { keys: keys.replace(/PgUp/g, "0x4900") });
    assert.equal(code, 0);
    assert.equal(web.transcript(), expected.text);
    assert.ok(expected.text.length > 0 || name.startsWith("ESC"), "the native run read nothing");
    assert.deepEqual(Buffer.from(web.video()), expected.screen,
                     "screens differ:\n" + web.screenText());
  });
}
}

// A recording long enough that the run hands the page its thread back (every 30 ms of wall
// clock): the program is suspended over a file and resumed, and still gives the native result.
for (const [variant, binary] of variants)
test("a long recording, suspended and resumed on the way (" + variant + ")", { timeout: 120000 }, async () => {
  const wav = path.join(work, "long.wav");
  const text = Array(60).fill("CQ CQ DE W1AW W1AW K").join(" ");
  execFileSync(path.join(native, "cwgen"), ["--text", text, "--wpm", "25", "--snr", "12",
                                            "--tail", "1", "-o", wav]);
  const expected = nativeRun(wav, "");
  const file = fs.readFileSync(wav);
  const audio = decodeWav(file.buffer.slice(file.byteOffset, file.byteOffset + file.length));
  const web = await reader(binary);
  // A timer fires only while the program is suspended.
  let turns = 0;
  const timer = setInterval(() => turns++, 1);
  try {
    assert.equal(await web.runRecording(audio.samples, audio.rateHz), 0);
  } finally {
    clearInterval(timer);
  }
  assert.ok(turns > 0, "the run never gave the page its turn");
  assert.ok(expected.text.includes("W1AW"), expected.text);
  assert.equal(web.transcript(), expected.text);
  assert.deepEqual(Buffer.from(web.video()), expected.screen);
});

// Two recordings one after the other in one WAV (cwgen's 16-bit mono, at one rate).
function joinWavs(parts, to) {
  const data = parts.map((part) => fs.readFileSync(part).subarray(44));
  const head = Buffer.from(fs.readFileSync(parts[0]).subarray(0, 44));
  const bytes = data.reduce((sum, d) => sum + d.length, 0);
  head.writeUInt32LE(36 + bytes, 4);
  head.writeUInt32LE(bytes, 40);
  fs.writeFileSync(to, Buffer.concat([head, ...data]));
}

// The text with the time of each line, as `--headless --timestamps` prints it: lines that a
// pause of 5 s ends, the last one ended at the exit, a word gap after a pause at a line's end.
for (const [variant, binary] of variants)
test("stamped lines as the native program's (" + variant + ")", { timeout: 60000 }, async () => {
  const parts = [["DE G4ABC", "--tail", "6"], ["CQ TEST", "--tail", "8", "--lead", "0.5"],
                 ["QRZ K", "--tail", "1"]].map(([text, ...more], i) => {
    const part = path.join(work, "part" + i + ".wav");
    execFileSync(path.join(native, "cwgen"), ["--text", text, "--wpm", "20", "--snr", "15",
                                              "--seed", String(i + 1), ...more, "-o", part]);
    return part;
  });
  const wav = path.join(work, "pauses.wav");
  joinWavs(parts, wav);
  const stamped = execFileSync(path.join(native, "morsecard"), ["--headless", "--timestamps", wav],
                               { timeout: 60000, stdio: ["ignore", "pipe", "ignore"] }).toString("utf8");
  assert.match(stamped, /^00:00:0\d\.\d  .*G4ABC.*\n00:00:\d\d\.\d  .*TEST.*\n00:00:\d\d\.\d  .*QRZ.*\n$/);
  const file = fs.readFileSync(wav);
  const audio = decodeWav(file.buffer.slice(file.byteOffset, file.byteOffset + file.length));
  const web = await reader(binary);
  assert.equal(await web.runRecording(audio.samples, audio.rateHz), 0);
  assert.equal(web.stampedTranscript(), stamped);
  // From an offset (after a clear): the lines from there on, ended as at the exit.
  const second = web.stampedTranscript().indexOf("\n") + 1;
  assert.equal(web.stampedTranscript(second), stamped.slice(second));
  // Cleared in the middle of a line: the rest of it keeps the line's stamp.
  const third = stamped.indexOf("\n", second) + 1;
  const inside = stamped.indexOf("QRZ", third) + 1;
  assert.equal(web.stampedTranscript(inside),
               stamped.slice(third, stamped.indexOf("  ", third) + 2) + stamped.slice(inside));
});

// A WAV that cwgen does not write: two channels of 24-bit samples, the right one a quieter copy
// of the left, for the channel averaging and the scale of wider samples (at a fixed gain, where
// the level control would not hide a wrong level).
function writeStereo24(from, to) {
  const file = fs.readFileSync(from);
  const mono = decodeWav(file.buffer.slice(file.byteOffset, file.byteOffset + file.length));
  const frames = mono.samples.length;
  const out = Buffer.alloc(44 + frames * 6);
  out.write("RIFF", 0);
  out.writeUInt32LE(36 + frames * 6, 4);
  out.write("WAVEfmt ", 8);
  out.writeUInt32LE(16, 16);
  out.writeUInt16LE(1, 20);
  out.writeUInt16LE(2, 22);
  out.writeUInt32LE(mono.rateHz, 24);
  out.writeUInt32LE(mono.rateHz * 6, 28);
  out.writeUInt16LE(6, 32);
  out.writeUInt16LE(24, 34);
  out.write("data", 36);
  out.writeUInt32LE(frames * 6, 40);
  for (let f = 0; f < frames; f++) {
    const left = Math.round(mono.samples[f] * 8388607);
    out.writeIntLE(left, 44 + 6 * f, 3);
    out.writeIntLE(Math.round(left * 0.37) - 1, 47 + 6 * f, 3);
  }
  fs.writeFileSync(to, out);
}

for (const [variant, binary] of variants)
test("two channels of 24 bits (" + variant + ")", { timeout: 60000 }, async () => {
  const wav = path.join(work, "stereo.wav");
  execFileSync(path.join(native, "cwgen"), ["--text", "DE G4ABC", "--wpm", "22", "--snr", "15",
                                            "--tail", "1", "-o", wav + ".mono"]);
  writeStereo24(wav + ".mono", wav);
  const expected = nativeRun(wav, "", ["--gain", "6"]);
  const file = fs.readFileSync(wav);
  const audio = decodeWav(file.buffer.slice(file.byteOffset, file.byteOffset + file.length));
  const web = await reader(binary);
  // The same 6 dB, written as a field may give it.
  assert.equal(await web.runRecording(audio.samples, audio.rateHz, { gain: "60e-1" }), 0);
  assert.ok(expected.text.includes("G4ABC"), expected.text);
  assert.equal(web.transcript(), expected.text);
  assert.deepEqual(Buffer.from(web.video()), expected.screen);
});

test("bad options are refused in words", { timeout: 60000 }, async () => {
  const web = await reader();
  for (const [options, words] of [
    [{ tune: "5" }, /tone/], [{ tune: "700Hz" }, /tone/], [{ tune: "0x2bc" }, /tone/],
    [{ filter: "wide" }, /filter/], [{ filter: "1e400" }, /filter/], [{ filter: "." }, /filter/],
    [{ gain: "99" }, /gain/], [{ gain: "-" }, /gain/], [{ gain: "1e-400" }, /gain/],
    [{ keys: "x:y" }, /./]])
    assert.throws(() => web.configure(false, 48000, options), words, JSON.stringify(options));
  for (const options of [{ tune: "7.5e2" }, { filter: "+250." }, { gain: "-.5" }, { gain: "0" }])
    assert.doesNotThrow(() => web.configure(false, 48000, options), JSON.stringify(options));
  assert.throws(() => web.configure(false, 10, {}), /rate/);
});

test("the page's keys reach the program as the terminal's BIOS codes", { timeout: 60000 }, async () => {
  const web = await reader();
  // key, shift, ctrl, alt, the BIOS word
  const keys = [
    ["a", false, false, false, 0x1E61], ["A", true, false, false, 0x1E41],
    ["Escape", false, false, false, 0x011B], ["ArrowUp", false, false, false, 0x4800],
    ["ArrowUp", true, false, false, 0x4838], ["ArrowDown", true, false, false, 0x5032],
    ["ArrowRight", false, true, false, 0x7400], ["PageUp", false, false, false, 0x4900],
    ["a", false, true, false, 0x1E01], ["1", false, false, true, 0x7800],
    ["F1", false, false, false, 0x3B00], ["F12", true, false, false, 0x8800],
    ["Tab", true, false, false, 0x0F00], ["Enter", false, false, false, 0x1C0D],
    ["Shift", true, false, false, 0], ["é", false, false, false, 0], ["F13", false, false, false, 0],
  ];
  for (const [key, shift, ctrl, alt, bios] of keys)
    assert.equal(web.typeDomKey(key, shift, ctrl, alt), bios, key);
});
