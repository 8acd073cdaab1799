// The player when something is missing: each of its files removed from, or cut short in, a
// copy of the built folder served by scripts/web-serve.sh, a server without the cross-origin
// isolation headers, and a browser without AudioWorklet. Each time the page must say, in a
// visible line, which file and why (or what the browser lacks), keep Start off when the demo
// cannot run, and never be a black page.
//   VELMARON_NODE_MODULES=DIR node page_files_test.mjs --folder WEB_FOLDER [--shots DIR]
// Exits 0 when every check holds, 1 with the failed checks listed.
import { createServer } from "node:http";
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, truncateSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join } from "node:path";
import { checker, launchBrowser, parseOptions, serveFolder } from "./harness.mjs";

const options = parseOptions(
  ["folder"], "VELMARON_NODE_MODULES=DIR node page_files_test.mjs --folder WEB_FOLDER [--shots DIR]");

const { check, finish } = checker();

// The folder as a plain static server without the isolation headers would send it.
function serveWithoutIsolation(folder) {
  return new Promise((done) => {
    const types = { ".html": "text/html", ".js": "text/javascript", ".json": "application/json",
                    ".wasm": "application/wasm" };
    const server = createServer((request, response) => {
      const path = new URL(request.url, "http://x").pathname;
      try {
        const body = readFileSync(join(folder, path === "/" ? "index.html" : path));
        response.writeHead(200, { "Content-Type": types[extname(path || ".html")] || "text/html" });
        response.end(body);
      } catch {
        response.writeHead(404).end();
      }
    });
    server.listen(0, "127.0.0.1", () => done({
      url: `http://127.0.0.1:${server.address().port}/`, stop: () => server.close() }));
  });
}

const browser = await launchBrowser();
if (options.shots) mkdirSync(options.shots, { recursive: true });
const work = mkdtempSync(join(tmpdir(), "velmaron-files-"));

// What the page shows: its visible text, whether Start can be pressed, and how much of the
// screen is lit (a black page has next to nothing).
async function look(page) {
  return page.evaluate(() => ({
    text: document.body.innerText,
    start: !document.getElementById("start").disabled,
    about: !document.getElementById("about").hidden,
  }));
}
async function lit(page, name) {
  const png = await page.screenshot({ type: "png" });
  if (options.shots) (await import("node:fs")).writeFileSync(join(options.shots, name + ".png"), png);
  // Compressed size as a cheap measure: a black 960x720 screenshot is a few kilobytes.
  return png.length;
}

// Each case: what to do to the copy, the line the page must show, whether Start stays usable.
const cases = [];
for (const file of ["velmaron.js", "velmaron.worker.js", "velmaron.wasm", "velmaron.data"]) {
  cases.push({ name: `${file} missing`, remove: file, line: new RegExp(`${file.replace(".", "\\.")}: not found`), start: false });
  cases.push({ name: `${file} cut short`, cut: file, line: new RegExp(`${file.replace(".", "\\.")}: cut short, \\d+ of its \\d+ bytes`), start: false });
}
cases.push({ name: "velmaron-page.js missing", remove: "velmaron-page.js", line: /velmaron-page\.js: did not load/, start: false });
cases.push({ name: "velmaron-layout.js missing", remove: "velmaron-layout.js", line: /velmaron-layout\.js: not found/, start: false });
cases.push({ name: "velmaron-files.json missing", remove: "velmaron-files.json", line: /velmaron-files\.json: not found/, start: true });
cases.push({ name: "velmaron-worklet.js missing", remove: "velmaron-worklet.js", line: /velmaron-worklet\.js: not found.*without sound/, start: true });
cases.push({ name: "no cross-origin isolation", isolation: false, line: /not.*cross-origin isolated/, start: false });
cases.push({ name: "no AudioWorklet", noWorklet: true, line: /no AudioWorklet: the demo plays without sound/, start: true, play: true });

try {
  for (const c of cases) {
    const folder = join(work, c.name.replace(/\W+/g, "-"));
    cpSync(options.folder, folder, { recursive: true });
    for (const target of [c.remove, c.cut].filter(Boolean)) {
      // Its compressed copies go too: the server is to send the file as it now is.
      rmSync(join(folder, target + ".br"), { force: true });
      rmSync(join(folder, target + ".gz"), { force: true });
    }
    if (c.remove) rmSync(join(folder, c.remove));
    if (c.cut) truncateSync(join(folder, c.cut), Math.floor(statSync(join(folder, c.cut)).size / 2));
    const server = c.isolation === false ? await serveWithoutIsolation(folder) : await serveFolder(folder);
    const context = await browser.newContext({ viewport: { width: 960, height: 720 } });
    if (c.noWorklet) await context.addInitScript(() => { delete window.AudioWorkletNode; });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(e.message));
    await page.goto(server.url);
    let seen = null;
    try {
      await page.waitForFunction((source) => new RegExp(source).test(document.body.innerText),
                                 c.line.source, { timeout: 30000 });
      seen = await look(page);
    } catch {
      seen = await look(page);
    }
    check(c.line.test(seen.text) && seen.about,
          `${c.name}: the page says so (${JSON.stringify((seen.text.match(/.*(not found|cut short|did not load|isolated|AudioWorklet).*/) || [""])[0])})`);
    if (c.start) {
      await page.waitForFunction(() => !document.getElementById("start").disabled, null,
                                 { timeout: 30000 }).catch(() => {});
    } else {
      await page.waitForTimeout(500);
    }
    check((await look(page)).start === c.start,
          `${c.name}: Start is ${c.start ? "ready: the demo runs without it" : "off: the demo cannot run"}`);
    check(await lit(page, c.name.replace(/\W+/g, "-")) > 20000, `${c.name}: the page is not black`);
    if (c.play) {
      await page.click("#start");
      await page.waitForFunction(() => document.getElementById("view").width === 720, null,
                                 { timeout: 30000 }).catch(() => {});
      await page.waitForTimeout(1000);
      await page.keyboard.press("Enter");
      const moved = await page.waitForFunction(() => document.getElementById("view").width === 320,
                                               null, { timeout: 20000 }).then(() => true, () => false);
      check(moved && errors.length === 0, `${c.name}: the show plays on, silent (${errors.join("; ")})`);
    }
    await context.close();
    server.stop();
    rmSync(folder, { recursive: true, force: true });
  }
  // On a slow connection the page shows how far it has come, in bytes and percent, before
  // Start is ready (how long it takes is bench/web_load.mjs's business).
  {
    const server = await serveFolder(options.folder);
    const context = await browser.newContext({ viewport: { width: 960, height: 720 } });
    const page = await context.newPage();
    const cdp = await context.newCDPSession(page);
    await cdp.send("Network.enable");
    await cdp.send("Network.emulateNetworkConditions", {
      offline: false, latency: 40, downloadThroughput: 2e6 / 8, uploadThroughput: 2e6 / 32 });
    await page.goto(server.url, { waitUntil: "commit" });
    const lines = new Set();
    for (let i = 0; i < 1200; i++) {
      const s = await page.evaluate(() => ({
        line: document.getElementById("bytes").textContent,
        ready: !document.getElementById("start").disabled,
        bar: Number(document.getElementById("bar").getAttribute("aria-valuenow")),
      })).catch(() => null);
      if (s === null) continue;
      if (s.ready) break;
      if (/^\d+\.\d\d MB of \d+\.\d\d MB \((\d+)%\)$/.test(s.line) && s.bar > 0 && s.bar < 100) {
        lines.add(s.line);
      }
      await page.waitForTimeout(50);
    }
    check(lines.size >= 3, `at 2 Mbit/s the page shows its progress in bytes and percent ` +
          `before Start (${lines.size} steps, e.g. ${JSON.stringify([...lines][1] || "")})`);
    await context.close();
    server.stop();
  }
} finally {
  rmSync(work, { recursive: true, force: true });
}
await browser.close();
finish();
