// The page: the reader's screen, its keys, the microphone and dropped or chosen recordings.
(function () {
  "use strict";

  const { Reader, decodeWav, monoOf, moduleFile, kColumns, kRows } = window.MorsecardReader;
  const { Waterfall, kLowHz, kHighHz } = window.MorsecardWaterfall;
  const $ = (id) => document.getElementById(id);
  const statusLine = $("status");
  const listenButton = $("listen");
  const fileInput = $("file");
  const screen = $("screen");
  // Read by the browser test, and by anyone curious in the console.
  const page = { reader: null, run: null, live: null, heardFrames: 0, gapFrames: 0, clearedAt: 0,
                 stampedClearedAt: 0 };
  window.morsecardPage = page;
  // The microphone's first samples must come within this, or its audio never started.
  const kAudioStartSeconds = 4;

  // A frame touches only what changed: each change costs the browser a new layout.
  function setText(element, text) {
    if (element.textContent !== text) element.textContent = text;
  }
  function setAttribute(element, name, value) {
    if (element.getAttribute(name) !== value) element.setAttribute(name, value);
  }

  function say(text, isError = false) {
    statusLine.textContent = text;
    statusLine.classList.toggle("error", isError);
  }

  // What may be used when: nothing while the module loads; a recording or the microphone when
  // ready; while a file runs, ESC; while the microphone runs, Stop and ESC.
  function setMode(mode) {
    const idle = mode === "ready";
    listenButton.disabled = !(idle || mode === "live");
    fileInput.disabled = !idle;
    for (const id of ["tune", "filter", "gain"]) $(id).disabled = !idle;
    $("quit").disabled = idle || mode === "loading";
    for (const id of ["copy", "download", "download-times", "clear", "auto"]) $(id).disabled = mode === "loading";
    page.mode = mode;
  }
  setMode("loading");

  // The screen: 25 rows of 80 cells, one span each; only cells whose glyph or colours changed
  // are touched. A newline between rows makes the screen's text 25 lines of 80 glyphs.
  const cells = [];
  const grid = $("cells");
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
    grid.appendChild(row);
    if (r < kRows - 1) grid.appendChild(document.createTextNode("\n"));
  }
  let shown = null;

  // The screen's font size that makes 80 columns fill the width it is given, up to 32 px.
  const kLargestFontPx = 32;
  function fitScreen() {
    const probe = document.createElement("span");
    probe.textContent = "M".repeat(kColumns);
    probe.style.cssText = "position:absolute;visibility:hidden;white-space:pre;font-size:100px";
    screen.appendChild(probe);
    const advance = probe.getBoundingClientRect().width / 100; // per pixel of font size
    probe.remove();
    const style = getComputedStyle(screen);
    const frame = parseFloat(style.paddingLeft) + parseFloat(style.paddingRight) +
      parseFloat(style.borderLeftWidth) + parseFloat(style.borderRightWidth);
    const width = $("display").clientWidth - frame - 1;
    if (advance > 0 && width > 0)
      screen.style.fontSize = Math.min(kLargestFontPx, width / advance).toFixed(2) + "px";
  }
  new ResizeObserver(fitScreen).observe($("display"));

  // The band: a waterfall of the input's last samples (the microphone's, or the recording's up
  // to where the receiver has read it), the receiver's tone and filter marked, its figures in
  // large type and the input's level.
  const canvas = $("waterfall");
  let waterfall = new Waterfall(canvas);
  new ResizeObserver(() => {
    const width = Math.round(canvas.getBoundingClientRect().width);
    if (width > 0 && width !== canvas.width) {
      canvas.width = width;
      waterfall = new Waterfall(canvas);
    }
  }).observe(canvas);
  const kRecentSamples = 1 << 15;
  const recent = new Float32Array(kRecentSamples); // the microphone's last samples
  let recentFill = 0;
  function keepRecent(samples) {
    if (samples.length >= kRecentSamples) {
      recent.set(samples.subarray(samples.length - kRecentSamples));
    } else {
      recent.copyWithin(0, samples.length);
      recent.set(samples, kRecentSamples - samples.length);
    }
    recentFill = Math.min(kRecentSamples, recentFill + samples.length);
  }
  function drawBand() {
    const reader = page.reader;
    let samples = null;
    let rateHz = 0;
    if (page.live !== null) {
      samples = recent.subarray(kRecentSamples - recentFill);
      rateHz = page.live.rateHz;
    } else if (page.audio) {
      samples = page.audio.samples.subarray(0, Math.min(page.audio.samples.length, reader.samplesTaken()));
      rateHz = page.audio.rateHz;
    }
    const r = reader.receiver();
    const recordingDone = page.run === null && page.live === null && samples !== null &&
      page.bandAt + Math.round(rateHz / 10) <= samples.length;
    if (samples !== null && (page.run !== null || recordingDone)) {
      if (page.live !== null) {
        waterfall.line(samples, rateHz);
      } else {
        // A recording runs far faster than the page draws: a line for each tenth of a second
        // of it the receiver has read since the last frame, two a frame at most (the latest),
        // so that drawing keeps to a small share of the run; at its end, its last 8 s.
        const step = Math.round(rateHz / 10);
        page.bandAt = Math.max(page.bandAt, samples.length - (recordingDone ? 80 : 2) * step);
        const ends = [];
        for (; page.bandAt + step <= samples.length; page.bandAt += step) ends.push(page.bandAt + step);
        waterfall.lines(samples, ends, rateHz);
      }
      const tail = samples.subarray(Math.max(0, samples.length - 2048));
      let power = 0;
      for (const v of tail) power += v * v;
      $("level").value = tail.length > 0 ? Math.max(-80, 10 * Math.log10(power / tail.length + 1e-12)) : -80;
    }
    waterfall.mark(r.toneHz, r.filterHz, r.held);
    setText($("wpm"), r.wpm > 0 ? String(Math.round(r.wpm)) : "–");
    setText($("pitch"), r.held || page.fixedTone ? String(Math.round(r.toneHz)) : "–");
    setText($("snr"), r.held ? String(Math.round(r.snrDb)) : "–");
    setAttribute(canvas, "aria-valuenow", String(Math.round(r.toneHz || $("tune").value) || 700));
    setAttribute(canvas, "aria-valuetext", page.fixedTone ? Math.round(r.toneHz) + " Hz, fixed"
      : r.held ? Math.round(r.toneHz) + " Hz" : "searching");
  }

  // Tuning on the waterfall: a click fixes the tone there, the arrow keys move it by 10 Hz (1 Hz
  // with Shift); Auto goes back to the search. Between runs they set the next run's tone.
  function tuneTo(hz) {
    hz = Math.round(Math.max(kLowHz, Math.min(kHighHz, hz)));
    page.fixedTone = hz;
    if (page.run !== null) page.reader.tune(hz);
    else $("tune").value = String(hz);
    say("tuned to " + hz + " Hz: Auto searches again");
  }
  canvas.addEventListener("click", (event) => tuneTo(waterfall.hzAt(event.offsetX)));
  canvas.addEventListener("keydown", (event) => {
    if (event.key !== "ArrowLeft" && event.key !== "ArrowRight") return;
    event.preventDefault();
    const step = (event.shiftKey ? 1 : 10) * (event.key === "ArrowLeft" ? -1 : 1);
    const now = page.run !== null ? page.reader.receiver().toneHz : Number($("tune").value) || 700;
    tuneTo(now + step);
  });
  $("auto").addEventListener("click", () => {
    page.fixedTone = null;
    if (page.run !== null) page.reader.tune(0);
    $("tune").value = "auto";
    say("searching for the strongest keyed carrier");
  });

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
    setText($("hostline"), "source: " + source + "   card: " + Math.floor(card) + " Hz\n" +
      reader.hostLine());
    const text = reader.transcript().slice(page.clearedAt);
    setText($("transcript"), text);
    drawBand();
  }

  // Over a recording the page is drawn at most every kFileFrameMs (and once at its end): each
  // frame costs the browser a layout and a paint, which took 12 % of a 10-minute file's run
  // at every turn the program gave the page (10 a second).
  const kFileFrameMs = 500;
  function frame(now) {
    if (page.reader === null) return;
    if (page.live !== null || now - page.drawnAt >= kFileFrameMs) {
      draw();
      page.drawnAt = now;
    }
    if (page.run !== null) requestAnimationFrame(frame);
  }

  function options() {
    return { tune: $("tune").value.trim(), filter: $("filter").value.trim(),
             gain: $("gain").value.trim() };
  }

  // A new run starts from a clean page: the last run's text and line go.
  function clearResult() {
    page.clearedAt = 0;
    page.stampedClearedAt = 0;
    $("transcript").textContent = "";
    $("hostline").textContent = "";
  }

  // Runs one session to its end, drawing as it goes. Resolves to the exit code, or null when
  // it could not start (the status says why).
  async function session(start) {
    shown = null;
    let code;
    try {
      page.run = start();
      page.drawnAt = performance.now();
      requestAnimationFrame(frame);
      code = await page.run;
    } catch (e) {
      page.run = null;
      say(e.message, true);
      return null;
    }
    page.run = null;
    draw();
    return code;
  }

  // The program's own words when it could not run (its standard output).
  function sayExit(code) {
    say("the program ended with code " + code + ": " + page.reader.output().trim(), true);
  }

  // A recording: a WAV is read as the native program reads it; other formats go through the
  // browser's decoder, at 48 kHz. Throws an Error whose message says what is wrong.
  async function decode(file) {
    const bytes = await file.arrayBuffer();
    if (bytes.byteLength === 0) throw new Error(file.name + " is empty: choose a recording");
    const wav = decodeWav(bytes);
    if (wav !== null && wav.damaged)
      throw new Error(file.name + " is a damaged WAV file (" + wav.damaged + "): it cannot be read");
    if (wav !== null) return wav;
    try {
      const context = new OfflineAudioContext(1, 1, 48000);
      const buffer = await context.decodeAudioData(bytes);
      return { rateHz: buffer.sampleRate, samples: monoOf(buffer) };
    } catch (e) {
      throw new Error("cannot read " + file.name + ": it is not audio the browser can decode " +
                      "(choose a WAV, FLAC, Ogg or MP3 recording)");
    }
  }

  async function readFile(file) {
    // The same file may be chosen again: the input is emptied after each choice.
    fileInput.value = "";
    if (file === undefined) return;
    if (page.mode !== "ready") {
      say("the reader is busy: press ESC (or Stop) to end the run first", true);
      return;
    }
    setMode("file");
    clearResult();
    say("decoding a file: " + file.name);
    let audio;
    try {
      audio = await decode(file);
    } catch (e) {
      say(e.message, true);
      setMode("ready");
      return;
    }
    page.fileName = file.name;
    page.live = null;
    page.audio = audio;
    page.bandAt = 0;
    page.fixedTone = /^\d/.test($("tune").value.trim()) ? Number($("tune").value) : null;
    const seconds = audio.samples.length / audio.rateHz;
    const began = performance.now();
    const code = await session(() => page.reader.runRecording(audio.samples, audio.rateHz, options()));
    setMode("ready");
    if (code === null) return;
    if (code !== 0) {
      sayExit(code);
      return;
    }
    const took = (performance.now() - began) / 1000;
    page.lastSpeed = seconds / took;
    if (audio.endsEarly) {
      say(file.name + " ended early, truncated or corrupt (shorter than its header gives): " +
          "the audio before that was decoded", true);
      return;
    }
    say("done: " + file.name + ", " + seconds.toFixed(1) + " s of audio in " +
        took.toFixed(2) + " s (" + Math.round(seconds / took) + "x real time)");
  }

  // Why the microphone could not be opened, in words that say what to do.
  function microphoneError(e) {
    if (e.name === "NotFoundError" || e.name === "OverconstrainedError")
      return "no microphone was found: connect one (or choose an input in the system's sound " +
        "settings), then press Listen again";
    if (e.name === "NotReadableError" || e.name === "AbortError")
      return "the microphone could not be opened (" + e.name + "): another program may be " +
        "using it; close that, then press Listen again";
    return "the microphone was refused (" + e.name + "): allow it for this page in the " +
      "browser's site settings, then press Listen again";
  }

  // Resolves as the promise does, or rejects once the seconds have passed.
  function within(promise, seconds, what) {
    let timer;
    const late = new Promise((resolve, reject) => {
      timer = setTimeout(() => reject(new Error(what)), seconds * 1000);
    });
    return Promise.race([promise, late]).finally(() => clearTimeout(timer));
  }

  async function listen() {
    if (page.live !== null) {
      stopListening();
      return;
    }
    if (page.mode !== "ready") return;
    if (!window.isSecureContext || !navigator.mediaDevices) {
      say("the microphone needs a secure page: open it from localhost or over HTTPS", true);
      return;
    }
    setMode("starting");
    clearResult();
    // Made while the click still counts as the user's, so that the audio runs at once.
    const context = new AudioContext();
    let stream;
    try {
      stream = await navigator.mediaDevices.getUserMedia({
        audio: { echoCancellation: false, noiseSuppression: false, autoGainControl: false },
      });
    } catch (e) {
      context.close();
      say(microphoneError(e), true);
      setMode("ready");
      return;
    }
    const noAudio = "the browser's audio did not start within " + kAudioStartSeconds +
      " s: reload the page, or try another browser";
    let capture;
    try {
      await within(context.audioWorklet.addModule("capture-worklet.js"), kAudioStartSeconds, noAudio);
      await within(context.resume(), kAudioStartSeconds, noAudio);
      capture = new AudioWorkletNode(context, "capture");
    } catch (e) {
      stream.getTracks().forEach((track) => track.stop());
      context.close();
      say(e.message === noAudio ? noAudio : "the browser's audio could not be started: " + e.message,
          true);
      setMode("ready");
      return;
    }
    const input = context.createMediaStreamSource(stream);
    const mute = context.createGain();
    mute.gain.value = 0;
    input.connect(capture).connect(mute).connect(context.destination);
    const live = { rateHz: context.sampleRate, stream, context, ended: false, failed: null };
    page.live = live;
    page.liveRateHz = live.rateHz;
    page.heardFrames = 0;
    page.fileName = null;
    page.audio = null;
    page.fixedTone = /^\d/.test($("tune").value.trim()) ? Number($("tune").value) : null;
    recentFill = 0;
    capture.port.onmessage = (event) => {
      if (live.ended) return;
      page.heardFrames = event.data.frames;
      page.gapFrames = event.data.gapFrames;
      page.reader.push(event.data.samples);
      keepRecent(event.data.samples);
    };
    // Audio that never comes: the run ends with a line that says so.
    const watchdog = setTimeout(() => {
      if (page.heardFrames > 0 || live.ended) return;
      live.failed = "no sound came from the microphone in " + kAudioStartSeconds + " s: " +
        "check that it is connected and not muted, then press Listen again";
      stopListening();
    }, kAudioStartSeconds * 1000);
    listenButton.textContent = "Stop";
    setMode("live");
    say("listening: microphone at " + live.rateHz + " Hz");
    const code = await session(() => page.reader.startLive(live.rateHz, options()));
    clearTimeout(watchdog);
    stopListening();
    page.live = null;
    listenButton.textContent = "Listen";
    setMode("ready");
    if (code === null) return;
    if (live.failed !== null) say(live.failed, true);
    else if (code !== 0) sayExit(code);
    else
      say("done: " + (page.reader.samplesTaken() / live.rateHz).toFixed(1) +
          " s heard from the microphone");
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

  // Keys go to the program while the screen has the focus; Tab and Shift+Tab move the focus on
  // as anywhere on the page.
  screen.addEventListener("keydown", (event) => {
    if (page.reader === null || page.run === null || event.key === "Tab") return;
    const code = page.reader.typeDomKey(event.key, event.shiftKey, event.ctrlKey, event.altKey);
    if (code !== 0) event.preventDefault();
  });
  const keyHint = $("keyhint");
  screen.addEventListener("focus", () => {
    keyHint.textContent = "Keys go to the program now; Tab leaves the screen.";
  });
  screen.addEventListener("blur", () => {
    keyHint.textContent = "Click the screen or Tab to it to type the program's keys.";
  });

  listenButton.addEventListener("click", listen);
  fileInput.addEventListener("change", () => readFile(fileInput.files[0]));
  $("quit").addEventListener("click", () => {
    if (page.live !== null) stopListening();
    else if (page.reader !== null && page.run !== null) page.reader.quit();
  });
  $("copy").addEventListener("click", async () => {
    try {
      await navigator.clipboard.writeText($("transcript").textContent);
      say("the decoded text is on the clipboard");
    } catch (e) {
      say("the browser did not allow copying: select the text and copy it by hand", true);
    }
  });
  function save(text, suffix) {
    const link = document.createElement("a");
    link.href = URL.createObjectURL(new Blob([text], { type: "text/plain" }));
    const stem = (page.fileName || "microphone").replace(/\.[^.]*$/, "");
    link.download = stem + suffix;
    document.body.appendChild(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  }
  $("download").addEventListener("click", () => save($("transcript").textContent + "\n", "-decoded.txt"));
  // The lines with the time of their first characters, as the native program's --timestamps:
  // the position in a recording, the UTC time from the microphone.
  $("download-times").addEventListener("click", () => save(
    page.reader !== null ? page.reader.stampedTranscript(page.stampedClearedAt) : "",
    "-decoded-times.txt"));
  // Clear: what is decoded from now on is shown.
  $("clear").addEventListener("click", () => {
    page.clearedAt = page.reader !== null ? page.reader.transcript().length : 0;
    page.stampedClearedAt = page.reader !== null ? page.reader.stampedLength() : 0;
    $("transcript").textContent = "";
    if (page.run === null) say("the decoded text is cleared");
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

  // Opened from a file: the browser fetches nothing for it, so the module cannot load.
  const overHttp = "serve the page's folder over HTTP and open it from there, for example: " +
    "python3 -m http.server -d FOLDER, then http://localhost:8000/";
  if (location.protocol === "file:") {
    say("the page cannot run from a file: " + overHttp, true);
    return;
  }
  // The glue is the same for both builds: it fetches the binary this browser runs.
  page.moduleFile = moduleFile();
  const locateFile = (name, prefix) => prefix + (name === "morsecard.wasm" ? page.moduleFile : name);
  createMorsecard({ locateFile }).then((module) => {
    page.reader = new Reader(module);
    page.readyMs = performance.now();
    setMode("ready");
    say("ready: press Listen, or choose or drop a recording");
  }, (e) => say("the reader could not be loaded (" + e + "): " + overHttp, true));
})();
