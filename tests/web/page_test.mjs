// The web edition's page in headless chromium, driven through playwright-core.
//
//   node page_test.mjs --url URL --mode keys|touch|clock --expect STDOUT [--seconds N] [--shots DIR]
//                      [--report FILE]
//
// keys:  the set-up screen (text mode, nothing else happens until Enter), then every effect
//        moving until a key ends it, in both video modes, the closing lines exactly as the
//        desktop program writes them to standard output (STDOUT), "velmaron: exit 0", and the
//        closing text left on the screen; no page error and no console error.
//        After the end the page says so and Play again brings a fresh page with Start ready.
// touch: as keys, on a 390x844 phone screen with touch and no keyboard: the on-screen keys on
//        the set-up screen (its Enter tapped), then a tap on the picture for each part.
// clock: no key but Enter on the set-up screen; after N seconds (0: the whole show) Ctrl+C.
//        At every row change the music clock's row is the one being heard, by the audio
//        context's output timestamp, within 25 ms; the worklet never ran short.
// Exits 0 when every check holds, 1 with the failed checks listed.
import { readFileSync, writeFileSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { checker, launchBrowser, parseOptions } from "./harness.mjs";

const options = parseOptions(
  ["url", "mode", "expect"],
  "VELMARON_NODE_MODULES=DIR node page_test.mjs --url URL " +
    "--mode keys|touch|clock --expect STDOUT [--seconds N] [--shots DIR] [--report FILE]",
  { seconds: "0" });
const expected = readFileSync(options.expect, "utf8").split("\n");
if (expected[expected.length - 1] === "") expected.pop();

const { check, failures } = checker();
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

const browser = await launchBrowser();
const touch = options.mode === "touch";
// The phone: a small screen at twice the pixels, touch and no keyboard; the page is given no
// key at all, only taps.
const page = await browser.newPage(touch
  ? { viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, hasTouch: true, isMobile: true }
  : { viewport: { width: 960, height: 720 } });
const lines = [];
const problems = [];
page.on("console", (m) => {
  if (m.type() === "log") lines.push(m.text());
  // The test's own pixel reads make chromium suggest another kind of canvas: not the page's.
  else if (m.text().includes("willReadFrequently")) return;
  else if (m.type() === "error" || m.type() === "warning") problems.push(m.type() + ": " + m.text());
});
page.on("pageerror", (e) => problems.push("page error: " + e.message));

// The canvas as the page shows it: its size and a hash of its pixels.
async function picture() {
  return page.evaluate(() => {
    const c = document.getElementById("view");
    if (c.dataset.shown !== "1") return { mode: "none", hash: 0, lit: 0 };
    const data = new Uint32Array(
      c.getContext("2d").getImageData(0, 0, c.width, c.height).data.buffer);
    let hash = 2166136261;
    let lit = 0;
    for (let i = 0; i < data.length; i++) {
      hash = Math.imul(hash ^ data[i], 16777619) >>> 0;
      if ((data[i] & 0xffffff) !== 0) lit++;
    }
    return { mode: c.width + "x" + c.height, hash, lit };
  });
}
async function waitFor(test, seconds) {
  const end = Date.now() + seconds * 1000;
  for (;;) {
    const p = await picture();
    if (test(p)) return p;
    if (Date.now() > end) return null;
    await sleep(100);
  }
}
const exited = () => lines.some((l) => l.startsWith("velmaron: exit "));
async function waitExit(seconds) {
  const end = Date.now() + seconds * 1000;
  while (!exited() && Date.now() < end) await sleep(100);
  return exited();
}
let shot = 0;
async function screenshot(name) {
  if (!options.shots) return;
  mkdirSync(options.shots, { recursive: true });
  await page.screenshot({ path: join(options.shots, `${String(shot++).padStart(2, "0")}-${name}.png`) });
}
const text = (p) => p !== null && p.mode === "720x400" && p.lit > 0;
const visible = (selector) => page.evaluate((s) => {
  const e = document.querySelector(s);
  return e !== null && !e.hidden && e.getClientRects().length > 0 &&
         getComputedStyle(e).visibility !== "hidden";
}, selector);
// A key for the demo: from the keyboard, or on the phone, what a finger does instead.
async function press(key) {
  if (!touch) return page.keyboard.press(key);
  if (key === "Space") return page.tap("#display");
  return page.tap(`#keys [data-code="${key}"]`);
}

await page.goto(options.url);
check(await page.evaluate(() => window.crossOriginIsolated), "the page is cross-origin isolated");
if (touch) await page.tap("#start", { timeout: 60000 });
else await page.click("#start", { timeout: 60000 });
const setup = await waitFor(text, 60);
check(setup !== null, "the set-up screen comes up in text mode");
await sleep(1500);
check(text(await picture()) && !exited(), "the set-up screen waits for its key");
if (touch) {
  check(await visible("#keys"), "the on-screen keys show on the set-up screen");
  // The arrows move the choice: the screen changes, and the show does not start.
  const before = await picture();
  await press("ArrowDown");
  await sleep(500);
  const after = await picture();
  check(text(after) && after.hash !== before.hash, "an on-screen arrow moves the set-up screen's choice");
  await press("ArrowUp");
  await sleep(500);
}
await screenshot("setup");
await press("Enter");
const graphics = await waitFor((p) => p.mode !== "720x400" && p.mode !== "none", 15);
check(graphics !== null, "Enter starts the show in a graphics mode");
if (touch) check(!(await visible("#keys")), "the on-screen keys are gone during the show");
const started = Date.now();
let report = {};

if (options.mode === "keys" || touch) {
  // One key ends each effect, or each part of one; every one moves before its key.
  const modes = new Set();
  let parts = 0;
  let still = 0;
  for (let i = 0; i < 16 && !exited(); i++) {
    let before = await picture();
    if (before.mode === "720x400") break;
    let moved = false;
    // A part cut short by its key leaves the next one still until the music reaches its
    // start (a landscape fading in from white holds white till then).
    for (let tries = 0; tries < 240 && !moved; tries++) {
      await sleep(250);
      const after = await picture();
      moved = after.mode === before.mode && after.hash !== before.hash;
      before = after;
    }
    parts++;
    console.log(`     part ${parts} (${before.mode}) moving at ${(Date.now() - started) / 1000} s`);
    if (!moved) {
      still++;
      console.log(`     part ${parts} (${before.mode}) showed the same picture for a minute`);
    }
    modes.add(before.mode);
    await screenshot(`part${parts}-${before.mode}`);
    await press("Space");
    await sleep(700);
  }
  check(still === 0, `every effect moves until its key (${parts} parts, ${still} still)`);
  check(modes.has("320x200") && modes.has("256x256"),
        `both video modes were shown (${[...modes].join(", ")})`);
  check(await waitExit(30), "the demo ends after the keys");
  check((Date.now() - started) / 1000 < 120, "the keys cut the show short");
  await sleep(1000);
  const closing = await picture();
  check(text(closing), "the closing text stays on the screen after the end");
  await sleep(1000);
  check(text(await picture()) && (await picture()).hash === closing.hash,
        "the closing screen does not change after the end");
  await screenshot("closing");
  check(await visible("#ended") && /over/.test(await page.textContent("#ended-text")),
        "the page says the show is over, with Play again");
  const want = [...expected, "velmaron: exit 0"];
  check(JSON.stringify(lines) === JSON.stringify(want),
        "the console lines are the desktop's standard output and 'velmaron: exit 0'" +
        (JSON.stringify(lines) === JSON.stringify(want) ? "" :
         `\n     got ${JSON.stringify(lines)}\n     want ${JSON.stringify(want)}`));
} else {
  const seconds = Number(options.seconds);
  let ended = false;
  for (let t = 0; !ended; t++) {
    ended = await waitExit(1);
    if (seconds > 0 && (Date.now() - started) / 1000 >= seconds) break;
    if (t % 20 === 10) await screenshot(`clock-${t}s`);
  }
  if (!ended) await page.keyboard.press("Control+KeyC");
  else await screenshot("closing");
  check(await waitExit(ended ? 1 : 10), "the demo ends");
  const code = ended ? 0 : 255;
  await sleep(300);
  check(await visible("#ended") &&
        (ended ? /over/ : /stopped/).test(await page.textContent("#ended-text")),
        `the page says the show ${ended ? "is over" : "was stopped"}, with Play again`);
  check(lines[lines.length - 1] === `velmaron: exit ${code}`,
        `the last line is 'velmaron: exit ${code}' (${lines[lines.length - 1]})`);
  if (ended) {
    check(JSON.stringify(lines.slice(0, -1)) === JSON.stringify(expected),
          "the console lines are the desktop's standard output");
  }
}

// Both runs: the music clock at each row change against the context's output timestamp, and
// the sound never short.
await sleep(300);
report = await page.evaluate(() => window.velmaronReport || {});
check(report.rowChanges > 50, `the music played through rows (${report.rowChanges} row changes)`);
check(report.clockErrorMaxMs < 25,
      `the music clock is on the heard row within 25 ms at row changes (largest error ` +
      `${report.clockErrorMaxMs} ms, 99th percentile ${report.clockErrorP99Ms} ms, mean ` +
      `${report.clockErrorMeanMs} ms)`);
check(report.underruns === 0, `no underrun (${report.underruns})`);
check(problems.length === 0, "no page error, console error or warning" +
      (problems.length ? "\n     " + problems.join("\n     ") : ""));
if (options.mode !== "clock") {
  // Play again: a fresh page, its files from the cache, Start ready again.
  await (touch ? page.tap("#again") : page.click("#again"));
  await page.waitForFunction(() => !document.getElementById("start").disabled, null,
                             { timeout: 60000 }).catch(() => {});
  check(await page.evaluate(() => !document.getElementById("start").disabled &&
                                  !document.getElementById("about").hidden),
        "Play again brings the page back with Start ready");
}
report.mode = options.mode;
report.seconds = (Date.now() - started) / 1000;
if (options.report) writeFileSync(options.report, JSON.stringify(report, null, 1) + "\n");
console.log("report " + JSON.stringify(report));
await browser.close();
process.exit(failures.length === 0 ? 0 : 1);
