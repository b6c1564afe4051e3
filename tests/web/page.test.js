// The page in headless Chromium, served by a static server on the loopback: a recording chosen
// in input#file gives the native program's text and screen; the fake microphone plays a
// recording into button#listen's run, a key typed on the page reaches the program, and every
// sample heard reaches the card.
//
//   node --test tests/web/page.test.js
//
// MORSECARD_SITE and MORSECARD_NATIVE as for same_as_native.test.js; MORSECARD_CHROMIUM the
// browser (default /usr/bin/chromium), MORSECARD_FIREFOX the Firefox for its own test (default
// /usr/bin/firefox-esr); MORSECARD_LIVE_SECONDS how long the microphone's recording lasts
// (default 20).
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync, spawnSync } = require("node:child_process");
const fs = require("node:fs");
const http = require("node:http");
const os = require("node:os");
const path = require("node:path");
const puppeteer = require("puppeteer-core");

const root = path.resolve(__dirname, "../..");
const site = path.resolve(process.env.MORSECARD_SITE || path.join(root, "build/web/site"));
const native = path.resolve(process.env.MORSECARD_NATIVE || path.join(root, "build/release"));
const chromium = process.env.MORSECARD_CHROMIUM || "/usr/bin/chromium";
const firefoxPath = process.env.MORSECARD_FIREFOX || "/usr/bin/firefox-esr";
const liveSeconds = Number(process.env.MORSECARD_LIVE_SECONDS || 20);
// The blocks the receiver's look-ahead and filters give after the last sample: about 0.4 s,
// the level's look-ahead, the filters' tails (the steep one beside a neighbour delays by 53 ms)
// and the expander's window (a lost second of audio would be 60 blocks fewer).
const kFlushBlocks = 26;

const work = fs.mkdtempSync(path.join(os.tmpdir(), "morsecard-page-"));
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css",
                ".wasm": "application/wasm" };
let server;
let origin;

before(async () => {
  server = http.createServer((request, response) => {
    const name = path.normalize(decodeURIComponent(new URL(request.url, "http://x").pathname));
    const file = path.join(site, name === "/" ? "index.html" : name);
    if (!file.startsWith(site) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { "Content-Type": types[path.extname(file)] || "application/octet-stream" });
    fs.createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  origin = "http://127.0.0.1:" + server.address().port + "/";
});

after(() => {
  server.close();
  fs.rmSync(work, { recursive: true, force: true });
});

function cwgen(name, args) {
  const wav = path.join(work, name);
  execFileSync(path.join(native, "cwgen"), [...args, "-o", wav]);
  return wav;
}

// The native program's text and screen (and exit code: a cut file is read, and ends with 2).
function nativeRun(wav) {
  const dump = wav + ".screen";
  const run = spawnSync(path.join(native, "morsecard"), ["--headless", "--dump-screen", dump, wav],
                        { timeout: 60000 });
  return { text: run.stdout.toString("utf8").replace(/\n/g, ""), screen: fs.readFileSync(dump),
           code: run.status };
}

// Chromium by default; { firefox: true } for Firefox, driven through WebDriver BiDi.
function launch(extraArgs, firefox) {
  return puppeteer.launch(firefox ? { browser: "firefox", executablePath: firefoxPath, headless: true } : {
    executablePath: chromium,
    headless: true,
    // A wait for the whole of the microphone's recording is one call to the browser.
    protocolTimeout: (liveSeconds + 120) * 1000,
    args: ["--no-sandbox", "--autoplay-policy=no-user-gesture-required", ...extraArgs],
  });
}

async function browse(extraArgs, body, { beforeLoad = null, url = null, browser: given = null } = {}) {
  const browser = given || await launch(extraArgs, false);
  try {
    const page = await browser.newPage();
    const problems = [];
    page.on("pageerror", (e) => problems.push(e.message));
    // Every file the page asks for is there (its icon too).
    page.on("response", (r) => { if (r.status() >= 400) problems.push(r.status() + " " + r.url()); });
    if (beforeLoad !== null) await beforeLoad(page);
    await page.goto(url || origin, { waitUntil: "load" });
    if (url === null)
      await page.waitForFunction(() => document.querySelector("#status").textContent.startsWith("ready"),
                                 { timeout: 20000 });
    await body(page);
    assert.deepEqual(problems, []);
  } finally {
    await browser.close();
  }
}

const status = (page) => page.$eval("#status", (e) => e.textContent);
async function waitForDone(page, timeout) {
  try {
    await page.waitForFunction(
      () => {
        const line = document.querySelector("#status");
        return /^done|error|cannot/.test(line.textContent) || line.classList.contains("error");
      }, { timeout });
  } catch (e) {
    throw new Error("the run did not end: " + await status(page) + " " + await page.evaluate(() => {
      const p = window.morsecardPage;
      return JSON.stringify({ state: p.reader.state(), heard: p.heardFrames, pushed: p.reader.pushed,
                              taken: p.reader.samplesTaken(), blocks: p.reader.blocks() });
    }));
  }
}

// The SIMD module where the browser validates SIMD, the plain one where it does not (a browser
// without SIMD, as this one is told it is): each alone is fetched, and reads as natively.
for (const [variant, binary, beforeLoad] of [
  ["SIMD", "morsecard-simd.wasm", null],
  ["plain", "morsecard.wasm",
   (page) => page.evaluateOnNewDocument(() => { WebAssembly.validate = () => false; })]])
test("a chosen recording reads as the native program reads it (" + variant + ")", { timeout: 90000 }, async () => {
  const wav = cwgen("file.wav", ["--text", "CQ CQ DE TEST K", "--wpm", "20", "--snr", "12",
                                 "--tail", "1"]);
  const expected = nativeRun(wav);
  const modules = [];
  const watch = async (page) => {
    page.on("request", (r) => { if (r.url().endsWith(".wasm")) modules.push(path.basename(r.url())); });
    if (beforeLoad !== null) await beforeLoad(page);
  };
  await browse([], async (page) => {
    assert.deepEqual(modules, [binary]);
    const input = await page.$("input#file");
    await input.uploadFile(wav);
    await waitForDone(page, 60000);
    assert.match(await status(page), /^done: file\.wav/);
    assert.equal(await page.$eval("#transcript", (e) => e.textContent), expected.text);
    const video = await page.evaluate(() => Array.from(window.morsecardPage.reader.video()));
    assert.deepEqual(Buffer.from(video), expected.screen);
    // The screen as drawn: 25 lines of 80 glyphs, the glyphs of the native screen's bytes.
    const shown = await page.$eval("#screen", (e) => e.textContent);
    const wanted = await page.evaluate(
      (bytes) => window.morsecardPage.reader.screenText(new Uint8Array(bytes)),
      Array.from(expected.screen));
    assert.equal(shown, wanted);
    assert.deepEqual(shown.split("\n").map((line) => [...line].length), Array(25).fill(80));
    // No microphone here: the page says so.
    await page.click("button#listen");
    await page.waitForFunction(() => document.querySelector("#status").textContent !== "" &&
                                     !/^done/.test(document.querySelector("#status").textContent),
                               { timeout: 20000 });
    assert.match(await status(page), /no microphone was found: connect one/);
  }, { beforeLoad: watch });
});

// Firefox, where it is installed: a recording reads as natively (through Firefox's own
// WebAssembly), and a file Firefox's decoder refuses, and a damaged WAV, are said to be so.
test("in Firefox: a chosen recording reads as natively; bad files are told apart", {
  timeout: 120000,
  skip: fs.existsSync(firefoxPath) ? false
    : "no Firefox at " + firefoxPath + " (scripts/install-deps.sh installs Debian's firefox-esr)",
}, async (t) => {
  let browser;
  try {
    browser = await launch([], true);
  } catch (e) {
    t.skip(firefoxPath + " cannot be driven through WebDriver BiDi (too old?): " + e.message);
    return;
  }
  t.diagnostic(await browser.version());
  const wav = cwgen("firefox.wav", ["--text", "QRL? DE F5XYZ", "--wpm", "24", "--snr", "10",
                                    "--tail", "1"]);
  const expected = nativeRun(wav);
  const bytes = fs.readFileSync(wav);
  const damaged = path.join(work, "firefox-damaged.wav");
  fs.writeFileSync(damaged, Buffer.concat([bytes.subarray(0, 36), Buffer.from("junk\0\0\0\0")]));
  const notAudio = path.join(work, "firefox-notes.ogg");
  fs.writeFileSync(notAudio, "not a sound\n".repeat(100));
  const modules = [];
  const watch = (page) => page.on("request", (r) => {
    if (r.url().endsWith(".wasm")) modules.push(path.basename(r.url()));
  });
  await browse([], async (page) => {
    assert.deepEqual(modules, ["morsecard-simd.wasm"]);
    assert.match(await choose(page, wav), /^done: firefox\.wav/);
    assert.ok(expected.text.includes("F5XYZ"), expected.text);
    assert.equal(await page.$eval("#transcript", (e) => e.textContent), expected.text);
    const video = await page.evaluate(() => Array.from(window.morsecardPage.reader.video()));
    assert.deepEqual(Buffer.from(video), expected.screen);
    assert.match(await choose(page, damaged), /firefox-damaged\.wav is a damaged WAV file/);
    assert.match(await choose(page, notAudio), /cannot read firefox-notes\.ogg: it is not audio/);
    assert.equal(await page.$eval("#transcript", (e) => e.textContent), "");
  }, { browser, beforeLoad: watch });
});

test("the microphone: decoded live, a key typed, no sample lost", { timeout: (liveSeconds + 90) * 1000 },
     async (t) => {
  // "CQ DE TEST " lasts 4.68 s at 20 WPM (78 dots); silence after the text fills the rest.
  const words = Math.max(1, Math.floor((liveSeconds - 2) / 4.68));
  const text = Array(words).fill("CQ DE TEST").join(" ");
  const args = ["--text", text, "--wpm", "20", "--amplitude", "0.5", "--lead", "1"];
  let wav = cwgen("mic.wav", [...args, "--tail", "1"]);
  const textSeconds = (fs.statSync(wav).size - 44) / (2 * 48000);
  if (textSeconds < liveSeconds)
    wav = cwgen("mic.wav", [...args, "--tail", String(1 + liveSeconds - textSeconds)]);
  const seconds = (fs.statSync(wav).size - 44) / (2 * 48000);
  await browse(["--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream",
                "--use-file-for-fake-audio-capture=" + wav + "%noloop"], async (page) => {
    await page.click("button#listen");
    await page.waitForFunction(() => document.querySelector("#status").textContent.startsWith("listening"),
                               { timeout: 20000 });
    // A key on the page reaches the program: 's' widens the frame stride, as the panel shows.
    await page.focus("#screen");
    await page.waitForFunction(() => /Skip: 9 /.test(document.querySelector("#screen").textContent),
                               { timeout: 20000 });
    await page.keyboard.press("s");
    await page.waitForFunction(() => /Skip: 10 /.test(document.querySelector("#screen").textContent),
                               { timeout: 20000 });
    // Tab and Shift+Tab move the focus as anywhere; keys typed elsewhere are not the program's.
    await page.keyboard.press("Tab");
    assert.equal(await page.evaluate(() => document.activeElement.id), "copy");
    await page.keyboard.press("s");
    await page.keyboard.down("Shift");
    await page.keyboard.press("Tab");
    await page.keyboard.up("Shift");
    assert.equal(await page.evaluate(() => document.activeElement.id), "screen");
    await page.keyboard.press("a");
    assert.match(await page.$eval("#screen", (e) => e.textContent), /Skip: 10 /);
    // The fake microphone plays silence after its file: the input is ended once it has played.
    await page.waitForFunction(
      (s) => window.morsecardPage.heardFrames >= s * window.morsecardPage.live.rateHz,
      { timeout: (seconds + 30) * 1000, polling: 200 }, seconds);
    await page.click("button#listen");
    await waitForDone(page, 30000);
    assert.match(await status(page), /^done/);
    const transcript = await page.$eval("#transcript", (e) => e.textContent);
    assert.ok(transcript.split("TEST").length - 1 >= words - 1, transcript);
    // Live lines are stamped with the UTC time of their first character.
    const stamped = await page.evaluate(() => window.morsecardPage.reader.stampedTranscript());
    const stamp = /^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)  CQ/.exec(stamped);
    assert.ok(stamp !== null, stamped);
    assert.ok(Math.abs(Date.parse(stamp[1]) - Date.now()) < (seconds + 60) * 1000, stamped);
    const run = await page.evaluate(() => {
      const p = window.morsecardPage;
      return { heard: p.heardFrames, gaps: p.gapFrames, pushed: p.reader.pushed,
               taken: p.reader.samplesTaken(), blocks: p.reader.blocks(),
               cardRateHz: p.reader.cardRateHz(), rateHz: p.liveRateHz };
    });
    // Every frame the worklet heard reached the module, the audio clock never skipped, and
    // the card recorded it all: the blocks that cover the audio (at the card's rate), the 123
    // of the silence before ESC, and the few of the receiver's filters emptying at the end.
    const detail = JSON.stringify(run);
    assert.equal(run.gaps, 0, detail);
    assert.ok(run.heard >= seconds * run.rateHz, detail);
    assert.equal(run.pushed, run.heard, detail);
    assert.equal(run.taken, run.pushed, detail);
    const audioBlocks = Math.ceil(run.taken * run.cardRateHz / run.rateHz / 750);
    const extra = run.blocks - audioBlocks - 123;
    assert.ok(extra >= 0 && extra <= kFlushBlocks, detail + " extra blocks: " + extra);
    t.diagnostic(seconds.toFixed(1) + " s of audio: " + detail);
  });
});

// A recording chosen through the page's file input; resolves once the status has changed from
// what it was to an end.
async function choose(page, file) {
  await page.evaluate(() => { document.querySelector("#status").textContent = ""; });
  const input = await page.$("input#file");
  await input.uploadFile(file);
  await waitForDone(page, 60000);
  return status(page);
}

test("bad recordings are told apart in words; the text can be downloaded and cleared",
     { timeout: 120000 }, async () => {
  const good = cwgen("good.wav", ["--text", "CQ CQ DE TEST K", "--wpm", "20", "--snr", "12",
                                  "--tail", "1"]);
  const bytes = fs.readFileSync(good);
  const cut = path.join(work, "cut.wav");
  fs.writeFileSync(cut, bytes.subarray(0, Math.floor(bytes.length * 0.6)));
  const damaged = path.join(work, "damaged.wav");
  fs.writeFileSync(damaged, Buffer.concat([bytes.subarray(0, 36), Buffer.from("junk\0\0\0\0")]));
  const notAudio = path.join(work, "notes.mp3");
  fs.writeFileSync(notAudio, "these are not the samples you are looking for\n".repeat(50));
  const empty = path.join(work, "empty.wav");
  fs.writeFileSync(empty, "");
  const downloads = fs.mkdtempSync(path.join(work, "downloads-"));
  await browse([], async (page) => {
    assert.match(await choose(page, good), /^done: good\.wav/);
    const text = await page.$eval("#transcript", (e) => e.textContent);
    assert.match(text, /CQ CQ DE TEST/);
    // The same file again runs again: the input was emptied after the first choice.
    assert.match(await choose(page, good), /^done: good\.wav/);
    // Each failure in its own words, and the last run's text gone.
    const cases = [
      [damaged, /damaged\.wav is a damaged WAV file \(no 'data' chunk\): it cannot be read/],
      [notAudio, /cannot read notes\.mp3: it is not audio the browser can decode/],
      [empty, /empty\.wav is empty/],
    ];
    for (const [file, message] of cases) {
      assert.match(await choose(page, file), message);
      assert.equal(await page.$eval("#transcript", (e) => e.textContent), "");
      assert.ok(await page.$eval("#status", (e) => e.classList.contains("error")));
    }
    // A cut file: what it holds is read, as the native program reads it, and the page says it
    // ended early.
    assert.match(await choose(page, cut), /cut\.wav ended early, truncated or corrupt/);
    const cutNatively = nativeRun(cut);
    assert.equal(cutNatively.code, 2);
    assert.equal(await page.$eval("#transcript", (e) => e.textContent), cutNatively.text);

    assert.match(await choose(page, good), /^done/);
    const cdp = await page.createCDPSession();
    await cdp.send("Browser.setDownloadBehavior", { behavior: "allow", downloadPath: downloads });
    await page.click("#download");
    const saved = path.join(downloads, "good-decoded.txt");
    for (let i = 0; i < 100 && !fs.existsSync(saved); i++) await new Promise((r) => setTimeout(r, 50));
    assert.equal(fs.readFileSync(saved, "utf8"), text + "\n");
    // With times: the native program's stamped lines, byte for byte.
    await page.click("#download-times");
    const stamped = path.join(downloads, "good-decoded-times.txt");
    for (let i = 0; i < 100 && !fs.existsSync(stamped); i++) await new Promise((r) => setTimeout(r, 50));
    const natively = execFileSync(path.join(native, "morsecard"), ["--headless", "--timestamps", good],
                                  { timeout: 60000 }).toString("utf8");
    assert.match(natively, /^00:00:0\d\.\d  CQ CQ DE TEST/);
    assert.equal(fs.readFileSync(stamped, "utf8"), natively);
    await page.click("#clear");
    assert.equal(await page.$eval("#transcript", (e) => e.textContent), "");
  });
});

test("the microphone refused, busy or silent: each said as it is", { timeout: 60000 }, async () => {
  const stub = (name) => async (page) => {
    await page.evaluateOnNewDocument((errorName) => {
      navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException("no", errorName));
    }, name);
  };
  for (const [name, message] of [["NotAllowedError", /microphone was refused.*allow it/],
                                 ["NotReadableError", /could not be opened.*another program/]]) {
    await browse([], async (page) => {
      await page.click("button#listen");
      await page.waitForFunction(() => document.querySelector("#status").classList.contains("error"),
                                 { timeout: 20000 });
      assert.match(await status(page), message);
      assert.equal(await page.$eval("#listen", (e) => e.disabled), false);
    }, { beforeLoad: stub(name) });
  }
  // A browser whose audio never starts: the wait ends with a line that says so.
  await browse(["--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream"], async (page) => {
    await page.click("button#listen");
    await page.waitForFunction(() => document.querySelector("#status").classList.contains("error"),
                               { timeout: 20000 });
    assert.match(await status(page), /audio did not start within 4 s/);
  }, { beforeLoad: async (page) => {
    await page.evaluateOnNewDocument(() => { AudioContext.prototype.resume = () => new Promise(() => {}); });
  } });
});

test("controls wait for the reader; opened from a file, the page says to serve it", { timeout: 60000 },
     async () => {
  await browse([], async (page) => {
    // While the module loads, nothing can be started.
    assert.deepEqual(await page.evaluate(() => ["listen", "file", "quit"].map(
      (id) => document.getElementById(id).disabled)), [true, true, true]);
    await page.waitForFunction(() => document.querySelector("#status").textContent.startsWith("ready"),
                               { timeout: 20000 });
    assert.deepEqual(await page.evaluate(() => ["listen", "file", "quit"].map(
      (id) => document.getElementById(id).disabled)), [false, false, true]);
  }, { url: origin, beforeLoad: async (page) => {
    // The module's code arrives a second late.
    await page.setRequestInterception(true);
    page.on("request", (r) => {
      if (r.url().endsWith(".wasm")) setTimeout(() => r.continue(), 1000);
      else r.continue();
    });
  } });
  await browse([], async (page) => {
    assert.match(await status(page), /cannot run from a file: serve the page's folder over HTTP/);
  }, { url: "file://" + path.join(site, "index.html") });
});

// The page at the widths of a phone, a tablet and two screens: no sideways scroll, the screen
// as wide as it is given (to its largest font), the text first on the phone; no accessibility
// violation (axe-core). The screenshots are kept beside the site.
test("any width, and no accessibility violation", { timeout: 90000 }, async (t) => {
  const wav = cwgen("widths.wav", ["--text", "CQ DE TEST", "--wpm", "20", "--snr", "12", "--tail", "1"]);
  const shots = path.join(site, "..", "screenshots");
  fs.mkdirSync(shots, { recursive: true });
  const axe = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");
  await browse([], async (page) => {
    await choose(page, wav);
    for (const width of [390, 768, 1280, 2560]) {
      await page.setViewport({ width, height: 900 });
      await new Promise((r) => setTimeout(r, 300));
      const m = await page.evaluate(() => {
        const box = (id) => document.getElementById(id).getBoundingClientRect();
        return { scroll: document.documentElement.scrollWidth, view: window.innerWidth,
                 screen: box("screen").width, given: box("display").width,
                 font: parseFloat(getComputedStyle(document.getElementById("screen")).fontSize),
                 screenTop: box("screen").top, textTop: box("transcript").top };
      });
      const detail = width + " px: " + JSON.stringify(m);
      assert.ok(m.scroll <= m.view, detail);
      assert.ok(m.screen >= 0.9 * m.given || m.font >= 31.9, detail);
      if (width < 700) assert.ok(m.textTop < m.screenTop, detail);
      t.diagnostic(detail);
      await page.screenshot({ path: path.join(shots, "page-" + width + ".png"), fullPage: true });
    }
    await page.evaluate(axe);
    const violations = await page.evaluate(async () =>
      (await window.axe.run(document)).violations.map((v) => v.id + ": " + v.nodes.length));
    assert.deepEqual(violations, []);
  });
});

// Characters changed, added or left out, over the characters sent (white space as one space).
function cer(sent, read) {
  const a = sent.replace(/\s+/g, " ").trim();
  const b = read.replace(/\s+/g, " ").trim();
  let row = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const next = [i];
    for (let j = 1; j <= b.length; j++)
      next.push(Math.min(row[j] + 1, next[j - 1] + 1, row[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1)));
    row = next;
  }
  return row[b.length] / a.length;
}

// The microphone reads from the first word: 32 s at 22 WPM, +10 dB, the Morse from 1 s on.
test("the microphone reads from its first word", { timeout: 120000 }, async (t) => {
  const text = "CQ CQ DE W1AW W1AW K = GM OM TNX FER CALL UR RST 579 579 NAME IS JOHN JOHN " +
               "QTH BOSTON BOSTON HW CPY? AR W1AW DE K1ABC K";
  const wav = cwgen("first.wav", ["--text", text, "--wpm", "22", "--snr", "10", "--tone", "700",
                                  "--lead", "1", "--tail", "3"]);
  const seconds = (fs.statSync(wav).size - 44) / (2 * 48000);
  await browse(["--use-fake-ui-for-media-stream", "--use-fake-device-for-media-stream",
                "--use-file-for-fake-audio-capture=" + wav + "%noloop"], async (page) => {
    await page.click("button#listen");
    await page.waitForFunction(
      (s) => window.morsecardPage.live !== null &&
             window.morsecardPage.heardFrames >= s * window.morsecardPage.live.rateHz,
      { timeout: (seconds + 30) * 1000, polling: 200 }, seconds);
    await page.click("button#listen");
    await waitForDone(page, 30000);
    const read = await page.$eval("#transcript", (e) => e.textContent);
    const rate = cer(text, read);
    t.diagnostic("CER " + (100 * rate).toFixed(1) + " %: " + read);
    assert.ok(rate <= 0.01, read);
  });
});

// Two 16-bit mono WAVs of the same rate, added.
function mixed(name, a, b) {
  const x = fs.readFileSync(a);
  const y = fs.readFileSync(b);
  const out = Buffer.from(x);
  for (let at = 44; at + 1 < out.length && at + 1 < y.length; at += 2)
    out.writeInt16LE(Math.max(-32768, Math.min(32767, x.readInt16LE(at) + y.readInt16LE(at))), at);
  const file = path.join(work, name);
  fs.writeFileSync(file, out);
  return file;
}

// The waterfall shows the band with the tone marked and the figures beside it; a click on
// another station tunes the next run to it, and Auto goes back to the search.
test("the waterfall: the band shown, a station chosen by a click", { timeout: 90000 }, async () => {
  const strong = cwgen("strong.wav", ["--text", "CQ CQ DE W1AW W1AW K", "--wpm", "20", "--tone", "700",
                                      "--amplitude", "0.4", "--tail", "1"]);
  const weak = cwgen("weak.wav", ["--text", "QRZ DE K1ABC K1ABC", "--wpm", "20", "--tone", "1600",
                                  "--amplitude", "0.15", "--lead", "2", "--tail", "1"]);
  const band = mixed("band.wav", strong, weak);
  await browse([], async (page) => {
    assert.match(await choose(page, band), /^done/);
    assert.match(await page.$eval("#transcript", (e) => e.textContent), /W1AW/);
    const figures = await page.evaluate(() => ["wpm", "pitch"].map((id) => document.getElementById(id).textContent));
    assert.equal(figures[0], "20");
    assert.ok(Math.abs(Number(figures[1]) - 700) <= 5, figures.join(" "));
    // The strong station's line is bright on the waterfall, where the scale says 700 Hz.
    const bright = await page.evaluate(() => {
      const c = document.getElementById("waterfall");
      const data = c.getContext("2d").getImageData(0, 19, c.width, c.height - 19).data;
      const column = (hz) => Math.round((hz - 200) / 2800 * c.width);
      const sum = (x) => { let s = 0; for (let y = 0; y < c.height - 19; y++) s += data[4 * (y * c.width + x) + 1]; return s; };
      return { at700: sum(column(700)), at2500: sum(column(2500)) };
    });
    assert.ok(bright.at700 > 4 * bright.at2500 + 100, JSON.stringify(bright));
    // A click on the other station: the next run hears it.
    const box = await (await page.$("#waterfall")).boundingBox();
    await page.mouse.click(box.x + box.width * (1600 - 200) / 2800, box.y + box.height / 2);
    assert.match(await page.$eval("#tune", (e) => e.value), /^1[56]\d\d$/);
    assert.match(await choose(page, band), /^done/);
    assert.match(await page.$eval("#transcript", (e) => e.textContent), /K1ABC/);
    await page.click("#auto");
    assert.equal(await page.$eval("#tune", (e) => e.value), "auto");
    // The arrow keys on the focused waterfall move the tone.
    await page.focus("#waterfall");
    await page.keyboard.press("ArrowRight");
    assert.equal(await page.$eval("#tune", (e) => e.value), "710");
  });
});
