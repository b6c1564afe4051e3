// The page: the reader's screen, its keys, the microphone and dropped or chosen recordings.
(function () {
  "use strict";

  const { Reader, decodeWav, monoOf, kColumns, kRows } = window.MorsecardReader;
  const $ = (id) => document.getElementById(id);
  const statusLine = $("status");
  const listenButton = $("listen");
  const fileInput = $("file");
  // Read by the browser test, and by anyone curious in the console.
  const page = { reader: null, run: null, live: null, heardFrames: 0, gapFrames: 0 };
  window.morsecardPage = page;

  function say(text, isError = false) {
    statusLine.textContent = text;
    statusLine.classList.toggle("error", isError);
  }

  // The screen: 25 rows of 80 cells, one span each; only cells whose glyph or colours changed
  // are touched. A newline between rows makes the screen's text 25 lines of 80 glyphs.
  const cells = [];
  const screen = $("screen");
  for (let r = 0; r < kRows; r++) {
    const row = document.createElement("span");
    row.className = "row";
    for (let c = 0; c < kColumns; c++) {
      const cell = document.createElement("span");
      cell.textContent = " ";
      cell.className = "f7 b0";
      row.appendChild(cell);
      cells.push(cell);
    }
    screen.appendChild(row);
    if (r < kRows - 1) screen.appendChild(document.createTextNode("\n"));
  }
  let shown = null;

  function draw() {
    const reader = page.reader;
    const video = reader.video();
    if (video === null) return;
    for (let i = 0; i < cells.length; i++) {
      const glyph = video[2 * i];
      const attribute = video[2 * i + 1];
      if (shown !== null && shown[2 * i] === glyph && shown[2 * i + 1] === attribute) continue;
      cells[i].textContent = reader.glyphs[glyph];
      cells[i].className = "f" + (attribute & 15) + " b" + ((attribute >> 4) & 7);
    }
    shown = video;
    const source = page.live ? "microphone, " + page.live.rateHz + " Hz" : page.fileName || "";
    const card = reader.cardRateHz();
    $("hostline").textContent = "source: " + source + "   card: " + Math.floor(card) + " Hz\n" +
      reader.hostLine();
    const text = reader.transcript();
    if ($("transcript").textContent !== text) $("transcript").textContent = text;
  }

  function frame() {
    if (page.reader === null) return;
    draw();
    if (page.run !== null) requestAnimationFrame(frame);
  }

  function options() {
    return { tune: $("tune").value.trim(), filter: $("filter").value.trim(),
             gain: $("gain").value.trim() };
  }

  function busy() {
    if (page.run === null) return false;
    say("the reader is busy: press ESC (or Stop) to end the run first", true);
    return true;
  }

  // Runs one session to its end, drawing as it goes.
  async function session(start, done) {
    shown = null;
    let code;
    try {
      page.run = start();
      requestAnimationFrame(frame);
      code = await page.run;
    } catch (e) {
      page.run = null;
      say(e.message, true);
      return;
    }
    page.run = null;
    draw();
    done(code);
    // The program's own words when it could not run (its standard output).
    if (code !== 0)
      say("the program ended with code " + code + ": " + page.reader.output().trim(), true);
  }

  // A recording: a WAV is read as the native program reads it; other formats go through the
  // browser's decoder, at 48 kHz.
  async function decode(file) {
    const bytes = await file.arrayBuffer();
    const wav = decodeWav(bytes);
    if (wav !== null) return wav;
    const context = new OfflineAudioContext(1, 1, 48000);
    const buffer = await context.decodeAudioData(bytes);
    return { rateHz: buffer.sampleRate, samples: monoOf(buffer) };
  }

  async function readFile(file) {
    if (file === undefined || busy()) return;
    say("decoding a file: " + file.name);
    let audio;
    try {
      audio = await decode(file);
    } catch (e) {
      say("cannot read " + file.name + ": it is not audio the browser can decode", true);
      return;
    }
    page.fileName = file.name;
    page.live = null;
    const seconds = audio.samples.length / audio.rateHz;
    const began = performance.now();
    await session(() => page.reader.runRecording(audio.samples, audio.rateHz, options()), () => {
      const took = (performance.now() - began) / 1000;
      page.lastSpeed = seconds / took;
      say("done: " + file.name + ", " + seconds.toFixed(1) + " s of audio in " +
          took.toFixed(2) + " s (" + Math.round(seconds / took) + "x real time)");
    });
  }

  async function listen() {
    if (page.live !== null) {
      stopListening();
      return;
    }
    if (busy()) return;
    if (!window.isSecureContext || !navigator.mediaDevices) {
      say("the microphone needs a secure page: open it from localhost or over HTTPS", true);
      return;
    }
    // Made while the click still counts as the user's, so that the audio runs at once.
    const context = new AudioContext();
    let stream;
    try {
      stream = await navigator.mediaDevices.getUserMedia({
        audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
      });
    } catch (e) {
      context.close();
      say("the microphone was refused (" + e.name + "): allow it for this page in the " +
          "browser's site settings, then press Listen again", true);
      return;
    }
    let capture;
    try {
      await context.audioWorklet.addModule("capture-worklet.js");
      await context.resume();
      capture = new AudioWorkletNode(context, "capture");
    } catch (e) {
      stream.getTracks().forEach((track) => track.stop());
      context.close();
      say("the browser's audio could not be started: " + e.message, true);
      return;
    }
    const input = context.createMediaStreamSource(stream);
    const mute = context.createGain();
    mute.gain.value = 0;
    input.connect(capture).connect(mute).connect(context.destination);
    const live = { rateHz: context.sampleRate, stream, context, ended: false };
    page.live = live;
    page.liveRateHz = live.rateHz;
    page.heardFrames = 0;
    page.fileName = null;
    capture.port.onmessage = (event) => {
      if (live.ended) return;
      page.heardFrames = event.data.frames;
      page.gapFrames = event.data.gapFrames;
      page.reader.push(event.data.samples);
    };
    listenButton.textContent = "Stop";
    say("listening: microphone at " + live.rateHz + " Hz");
    await session(() => page.reader.startLive(live.rateHz, options()), () => {
      stopListening();
      page.live = null;
      listenButton.textContent = "Listen";
      say("done: " + (page.reader.samplesTaken() / live.rateHz).toFixed(1) +
          " s heard from the microphone");
    });
  }

  // The input ends: the program hears two seconds of silence after it, then ends.
  function stopListening() {
    const live = page.live;
    if (live === null || live.ended) return;
    live.ended = true;
    live.stream.getTracks().forEach((track) => track.stop());
    live.context.close();
    page.reader.end();
    say("stopping: the last characters are being read");
  }

  document.addEventListener("keydown", (event) => {
    if (page.reader === null || page.run === null) return;
    const target = event.target;
    if (target instanceof HTMLInputElement && target.type !== "file") return;
    if (target instanceof HTMLButtonElement && (event.key === "Enter" || event.key === " ")) return;
    const code = page.reader.typeDomKey(event.key, event.shiftKey, event.ctrlKey, event.altKey);
    if (code !== 0) event.preventDefault();
  });

  listenButton.addEventListener("click", listen);
  fileInput.addEventListener("change", () => readFile(fileInput.files[0]));
  $("quit").addEventListener("click", () => {
    if (page.live !== null) stopListening();
    else if (page.reader !== null) page.reader.quit();
  });
  $("copy").addEventListener("click", async () => {
    try {
      await navigator.clipboard.writeText($("transcript").textContent);
      say("the decoded text is on the clipboard");
    } catch (e) {
      say("the browser did not allow copying: select the text and copy it by hand", true);
    }
  });
  document.addEventListener("dragover", (event) => {
    event.preventDefault();
    document.body.classList.add("drop");
  });
  document.addEventListener("dragleave", () => document.body.classList.remove("drop"));
  document.addEventListener("drop", (event) => {
    event.preventDefault();
    document.body.classList.remove("drop");
    readFile(event.dataTransfer.files[0]);
  });

  createMorsecard().then((module) => {
    page.reader = new Reader(module);
    say("ready: press Listen, or choose or drop a recording");
  }, (e) => say("the reader could not be loaded: " + e, true));
})();
