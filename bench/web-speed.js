// The page's speed on a recording in headless Chromium: loads the built page, runs the file
// three times and prints the status lines ("... (Nx real time)"), once with the SIMD module and
// once with the plain one (the browser told it has no SIMD), side by side in one session.
// MORSECARD_FIREFOX=PATH runs them in that Firefox instead (WebDriver BiDi).
//
//   node bench/web-speed.js FILE.wav [SITE]     (SITE defaulting to build/web/site)
"use strict";
const path = require("node:path");
const puppeteer = require(path.join(__dirname, "../tests/web/node_modules/puppeteer-core"));
const http = require("node:http");
const fs = require("node:fs");
const site = path.resolve(process.argv[3] || path.join(__dirname, "../build/web/site"));
const types = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css",
                ".wasm": "application/wasm", ".svg": "image/svg+xml" };
const server = http.createServer((q, r) => {
  const f = path.join(site, q.url === "/" ? "index.html" : q.url);
  if (!fs.existsSync(f)) { r.writeHead(404).end(); return; }
  r.writeHead(200, { "Content-Type": types[path.extname(f)] });
  fs.createReadStream(f).pipe(r);
});
server.listen(0, "127.0.0.1", async () => {
  const firefox = process.env.MORSECARD_FIREFOX;
  const browser = await puppeteer.launch(firefox
    ? { browser: "firefox", executablePath: firefox, headless: true }
    : { executablePath: "/usr/bin/chromium", headless: true, args: ["--no-sandbox"] });
  console.log(await browser.version());
  for (const simd of [true, false]) {
    const p = await browser.newPage();
    if (!simd) await p.evaluateOnNewDocument(() => { WebAssembly.validate = () => false; });
    await p.goto("http://127.0.0.1:" + server.address().port + "/");
    await p.waitForFunction(() => document.querySelector("#status").textContent.startsWith("ready"));
    console.log(await p.evaluate(() => window.morsecardPage.moduleFile));
    for (let i = 0; i < 3; i++) {
      await p.evaluate(() => { document.querySelector("#status").textContent = ""; });
      await (await p.$("input#file")).uploadFile(process.argv[2]);
      await p.waitForFunction(() => /^done/.test(document.querySelector("#status").textContent),
                              { timeout: 300000 });
      console.log("  " + await p.$eval("#status", (e) => e.textContent));
    }
    await p.close();
  }
  await browser.close();
  server.close();
});
