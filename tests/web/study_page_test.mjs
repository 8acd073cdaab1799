// The study page (study.html) in headless chromium against the study core, driven through
// playwright-core.
//
//   node study_page_test.mjs --url URL --native DIR --shots DIR [--report FILE]
//
// URL is the web folder's address, DIR (--native) the desktop build with velmaron-capture and
// the data files. Checks:
// - a link opened cold shows the moment it names: the time, the song's order and row, the
//   palette and the picture of velmaron.snapshot(), and that picture equals the desktop
//   recorder's of the same moment with the same keys (velmaron-capture --shot --raw);
// - a link's rate and arguments set the run up as the recorder's --rate and /R do;
// - after seeks to a table of times (by clicks, a drag, an arrow key and the link) the tracker's highlighted
//   row is the clock's row, the palette's swatches are the DAC widened to 8 bits, the register
//   view holds every register's value and the geometry view the geometry's;
// - the time bar's phases are where the core runs them: the middle of each is in that phase;
// - a step moves the shown time on by one retrace, by the key "." and the button;
// - a key fed at a paused moment joins the link's keys; pausing puts the moment in the link;
// - screenshots at 1280x720, 1920x1080 and 390x844 (no sideways scrolling on the phone);
// - no page error and no console error.
// Exits 0 when every check holds, 1 with the failed checks listed.
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync, rmSync } from "node:fs";
import { join, resolve } from "node:path";
import { checker, launchBrowser, parseOptions } from "./harness.mjs";

const options = parseOptions(["url", "native", "shots"],
                             "VELMARON_NODE_MODULES=DIR node study_page_test.mjs --url URL " +
                             "--native DIR --shots DIR [--report FILE]");
const base = options.url.replace(/\/?$/, "/");
options.shots = resolve(options.shots);
options.native = resolve(options.native);
mkdirSync(options.shots, { recursive: true });

const { check, failures, finish } = checker();
const widen = (c) => (c << 2) | (c >> 4);

const browser = await launchBrowser();
const problems = [];
async function open(width, height, hash) {
  const page = await browser.newPage({ viewport: { width, height } });
  page.on("console", (m) => {
    if (m.text().includes("willReadFrequently")) return;
    if (m.type() === "error") problems.push(`${width}x${height}: ${m.text()}`);
  });
  page.on("pageerror", (e) => problems.push(`${width}x${height}: page error: ${e.message}`));
  await page.goto(base + "study.html" + hash);
  await idle(page);
  return page;
}
// Until the views show the moment the machine stands at, with nothing left to do.
async function idle(page) {
  await page.waitForFunction(() => window.velmaronStudy && window.velmaronStudy.idle(),
                             null, { timeout: 600000, polling: 50 });
}

// Everything the views show, as the page's DOM and canvases hold it.
async function views(page) {
  return page.evaluate(() => {
    const text = (id) => document.getElementById(id).textContent;
    const playing = document.querySelector("#tracker tr.playing");
    const registers = {};
    for (const tr of document.querySelectorAll("#registers tr")) {
      (registers[tr.dataset.group] ||= [])[Number(tr.dataset.index)] =
        parseInt(tr.querySelector("td.value").textContent, 16);
    }
    const palette = Array.from(document.getElementById("palette").getContext("2d")
      .getImageData(0, 0, 16, 16).data);
    const geometry = {};
    const dts = document.querySelectorAll("#geometry dt");
    for (const dt of dts) geometry[dt.textContent] = dt.nextElementSibling.textContent;
    return {
      time: text("time"), order: text("song-order"), row: text("song-row"),
      pattern: text("song-pattern"), phase: text("phase-name"), part: text("part-name"),
      highlighted: playing ? Number(playing.dataset.row) : null,
      highlightedCount: document.querySelectorAll("#tracker tr.playing").length,
      registers, palette, geometry, hash: location.hash,
    };
  });
}
async function coreState(page) {
  return page.evaluate(() => {
    const s = window.velmaron.state();
    return { ...s, palette: Array.from(s.palette) };
  });
}

// The views against the core's state, at one moment.
function checkViews(v, s, where) {
  check(v.time === s.time.toFixed(3), `${where}: the time shown (${v.time}) is the clock's (${s.time})`);
  check(Number(v.order) === s.order && Number(v.row) === s.row && Number(v.pattern) === s.pattern,
        `${where}: order ${v.order}, pattern ${v.pattern}, row ${v.row} shown are the clock's ` +
        `(${s.order}, ${s.pattern}, ${s.row})`);
  check(v.highlightedCount === 1 && v.highlighted === s.row,
        `${where}: the tracker highlights row ${v.highlighted}, the clock's row ${s.row}`);
  let wrong = 0;
  for (let i = 0; i < 256; i++) {
    for (let k = 0; k < 3; k++) if (v.palette[i * 4 + k] !== widen(s.palette[i * 3 + k])) wrong++;
  }
  check(wrong === 0, `${where}: the 256 swatches are the DAC widened to 8 bits (${wrong} wrong)`);
  const groups = { misc: [s.registers.misc], sequencer: s.registers.sequencer, crtc: s.registers.crtc,
                   graphics: s.registers.graphics };
  if (s.registers.attribute) groups.attribute = s.registers.attribute;
  for (const [group, values] of Object.entries(groups)) {
    const shown = v.registers[group] || [];
    const same = shown.length === values.length && values.every((x, i) => shown[i] === x);
    check(same, `${where}: the ${group} registers shown are the machine's ` +
                `(${values.map((x) => x.toString(16)).join(" ")})`);
  }
  const g = s.geometry;
  const size = v.geometry.pixels || v.geometry.characters;
  check(size === `${g.width} x ${g.height}` && v.geometry["bytes a row"] === String(g.bytesPerRow) &&
        v.geometry["scan lines a row"] === String(g.scanLinesPerRow) &&
        v.geometry.refresh.startsWith(g.refreshHz.toFixed(2) + " Hz"),
        `${where}: the geometry shown is the registers' (${g.width}x${g.height}, ` +
        `${g.bytesPerRow} bytes, ${g.scanLinesPerRow} lines, ${g.refreshHz.toFixed(2)} Hz)`);
  const many = s.part.index === 3 || s.part.index === 4;
  check(many ? v.phase.startsWith(`${s.part.phase + 1} of `) && v.phase.endsWith(s.part.phaseName)
             : s.part.index < 3 ? v.phase.startsWith("one phase") : v.phase === "-",
        `${where}: the phase shown (${v.phase}) is the core's (${s.part.index}, ${s.part.phase} ${s.part.phaseName})`);
  check(v.part.endsWith(s.part.name), `${where}: the effect shown (${v.part}) is the core's (${s.part.name})`);
}

// ---- 1. A link opened cold ---------------------------------------------------------------------
const coldHash = "#t=95.2&keys=5,12";
const page = await open(1280, 720, coldHash);
const cold = await page.evaluate(() => {
  const s = window.velmaron.snapshot();
  const shown = window.velmaronStudy.picture();
  const c = document.getElementById("picture");
  const data = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
  // The shown picture sampled at the middle of each source pixel's block.
  let wrong = 0;
  for (let y = 0; y < s.height; y++) {
    for (let x = 0; x < s.width; x++) {
      const at = ((y * shown.ky + (shown.ky >> 1)) * c.width + x * shown.kx + (shown.kx >> 1)) * 4;
      for (let k = 0; k < 3; k++) if (data[at + k] !== s.rgb[(y * s.width + x) * 3 + k]) wrong++;
    }
  }
  return { time: s.time, order: s.order, row: s.row, width: s.width, height: s.height,
           rgb: Array.from(s.rgb), palette: Array.from(s.palette), wrong,
           shownSize: [shown.width, shown.height] };
});
const coldViews = await views(page);
const coldState = await coreState(page);
check(coldViews.hash === coldHash, `the link stays as it was opened (${coldViews.hash})`);
check(Math.abs(cold.time - 95.2) < 1 / 50, `the snapshot is the moment linked (${cold.time} s)`);
check(JSON.stringify(coldState.keys) === "[5,12]", `the keys linked were fed (${JSON.stringify(coldState.keys)})`);
check(Number(coldViews.row) === cold.row && coldViews.highlighted === cold.row &&
      Number(coldViews.order) === cold.order,
      `the link shows the snapshot's order ${cold.order} and row ${cold.row}`);
let paletteWrong = 0;
for (let i = 0; i < 768; i++) {
  if (coldViews.palette[(i / 3 | 0) * 4 + (i % 3)] !== widen(cold.palette[i])) paletteWrong++;
}
check(paletteWrong === 0, `the link shows the snapshot's palette (${paletteWrong} components wrong)`);
check(cold.wrong === 0 && cold.shownSize.join("x") === `${cold.width}x${cold.height}`,
      `the picture shown is the snapshot's, pixel for pixel (${cold.width}x${cold.height}, ${cold.wrong} wrong)`);
checkViews(coldViews, coldState, "the link");

// Pointing at the picture names the pixel, its colour and a DAC entry that holds it.
for (const [x, y] of [[0, 0], [100, 77], [cold.width - 1, cold.height - 1]]) {
  const box = await page.evaluate(() => {
    const r = document.getElementById("picture").getBoundingClientRect();
    return { w: r.width, h: r.height };
  });
  await page.hover("#picture", { position: { x: ((x + 0.5) * box.w) / cold.width,
                                             y: ((y + 0.5) * box.h) / cold.height } });
  const said = await page.evaluate(() => document.getElementById("pixel").textContent);
  const [r, g, b] = [0, 1, 2].map((k) => cold.rgb[(y * cold.width + x) * 3 + k]);
  const entry = /DAC entry (\d+)/.exec(said);
  const k = entry ? Number(entry[1]) : -1;
  check(said.startsWith(`pixel (${x}, ${y}): red ${r}, green ${g}, blue ${b}`) && k >= 0 &&
        [0, 1, 2].every((c) => widen(cold.palette[k * 3 + c]) === [r, g, b][c]),
        `pointing at pixel (${x}, ${y}) reads "${said}"`);
}

// The desktop recorder at the same moment with the same keys.
const png = join(options.shots, "recorder-95.2.png");
rmSync(png, { force: true });
execFileSync("./velmaron-capture", ["-q", "--keys", "5,12", "--shot", "95.2", png, "--raw"],
             { cwd: options.native });
const recorded = execFileSync("convert", [png, "-depth", "8", "rgb:-"], { maxBuffer: 1 << 24 });
let recorderWrong = recorded.length === cold.rgb.length ? 0 : -1;
if (recorderWrong === 0) {
  for (let i = 0; i < recorded.length; i++) if (recorded[i] !== cold.rgb[i]) recorderWrong++;
}
check(recorderWrong === 0,
      `the snapshot is the desktop recorder's picture at 95.2 s with keys 5,12 ` +
      `(${recorded.length / 3} pixels recorded, ${cold.rgb.length / 3} shown, ${recorderWrong} bytes differ)`);
await page.screenshot({ path: join(options.shots, "study-1280x720.png") });

// ---- 2. Steps --------------------------------------------------------------------------------
// The first step reaches the retrace after the linked moment; every one after moves on by a
// whole refresh.
const stepTimes = [];
for (let i = 0; i < 4; i++) {
  if (i % 2 === 0) await page.keyboard.press(".");
  else await page.click("#step");
  await idle(page);
  stepTimes.push(await page.evaluate(() => ({
    shown: Number(document.getElementById("time").textContent),
    time: window.velmaron.state().time, hz: window.velmaron.state().geometry.refreshHz })));
}
check(stepTimes[0].time > cold.time && stepTimes[0].time - cold.time <= 1 / stepTimes[0].hz + 1e-9,
      `the first step goes to the next retrace (${cold.time} to ${stepTimes[0].time} s)`);
for (let i = 1; i < stepTimes.length; i++) {
  const d = stepTimes[i].time - stepTimes[i - 1].time;
  const shown = stepTimes[i].shown - stepTimes[i - 1].shown;
  check(Math.abs(d * stepTimes[i].hz - 1) < 1e-6 && Math.abs(shown - d) < 0.0015,
        `step ${i + 1} (${i % 2 === 0 ? "key ." : "button"}) moves the shown time on by one ` +
        `retrace: ${shown.toFixed(3)} s at ${stepTimes[i].hz.toFixed(3)} Hz`);
}
const afterSteps = await views(page);
check(afterSteps.hash.startsWith("#t=") &&
      Math.abs(Number(/t=([0-9.]+)/.exec(afterSteps.hash)[1]) - stepTimes[3].time) < 0.001,
      `after the steps the link names the frame shown (${afterSteps.hash})`);

// ---- 3. Seeks by the time bar and by the link --------------------------------------------------
const bar = await page.evaluate(() => {
  const r = document.getElementById("timeline").getBoundingClientRect();
  const ends = Array.from(document.querySelectorAll(".segment")).map((d) => Number(d.dataset.to));
  return { x: r.left, y: r.top + r.height / 2, width: r.width, duration: Math.max(...ends) };
});
for (const share of [0.04, 0.33, 0.61, 0.9, 0.2]) {
  // Whatever the seek takes, the page says it seeks from the click on until it is there.
  await page.evaluate(() => {
    window.seekingShown = [];
    const status = document.getElementById("status");
    new MutationObserver(() => {
      window.seekingShown.push(status.classList.contains("busy") && /seeking/.test(status.textContent));
    }).observe(status, { childList: true, characterData: true, subtree: true, attributes: true });
  });
  await page.mouse.click(bar.x + share * bar.width, bar.y);
  await idle(page);
  const shown = await page.evaluate(() => ({ seen: window.seekingShown,
    now: document.getElementById("status").textContent }));
  check(shown.seen[0] === true && shown.now === "paused",
        `a click at ${share * 100}% says it seeks, then that it is paused there`);
  const s = await coreState(page);
  const v = await views(page);
  const wanted = Math.round(share * bar.duration * 100) / 100;
  check(s.time <= wanted + 1e-9 && wanted - s.time < 1 / s.geometry.refreshHz + 0.011,
        `a click at ${share * 100}% of the bar shows the last retrace before ${wanted} s (${s.time})`);
  checkViews(v, s, `at ${s.time.toFixed(3)} s by the bar`);
}
// A drag seeks on while it moves and stands where it lets go; an arrow key is a second on.
await page.mouse.move(bar.x + 0.1 * bar.width, bar.y);
await page.mouse.down();
for (const share of [0.2, 0.35, 0.5]) await page.mouse.move(bar.x + share * bar.width, bar.y);
await page.mouse.up();
await idle(page);
const dragged = await coreState(page);
const dragTarget = Math.round(0.5 * bar.duration * 100) / 100;
check(dragged.time <= dragTarget + 1e-9 && dragTarget - dragged.time < 1 / dragged.geometry.refreshHz + 0.011,
      `a drag from 10% to 50% of the bar stands at ${dragTarget} s (${dragged.time})`);
checkViews(await views(page), dragged, `at ${dragged.time.toFixed(3)} s after a drag`);
await page.keyboard.press("ArrowRight");
await idle(page);
const arrowed = await coreState(page);
check(arrowed.time > dragged.time + 1 - 1 / arrowed.geometry.refreshHz - 1e-9 &&
      arrowed.time <= dragged.time + 1 + 1e-9,
      `the right arrow goes one second on (${dragged.time} to ${arrowed.time})`);
for (const t of [3.5, 61.25, 140.9]) {
  await page.evaluate((hash) => { location.hash = hash; }, `#t=${t}&keys=5,12`);
  await idle(page);
  const s = await coreState(page);
  checkViews(await views(page), s, `at ${t} s by the link`);
}

// Pointing at a swatch names its index and its 6-bit values.
for (const index of [0, 17, 128, 255]) {
  const box = await page.evaluate(() => {
    const r = document.getElementById("palette").getBoundingClientRect();
    return { w: r.width, h: r.height };
  });
  await page.hover("#palette", { position: { x: ((index % 16) + 0.5) * (box.w / 16),
                                             y: ((index >> 4) + 0.5) * (box.h / 16) } });
  const said = await page.evaluate(() => document.getElementById("swatch").textContent);
  const s = await coreState(page);
  const [r, g, b] = [0, 1, 2].map((k) => s.palette[index * 3 + k]);
  check(said.includes(`index ${index} `) && said.includes(`red ${r}, green ${g}, blue ${b} of 63`),
        `pointing at swatch ${index} reads "${said}" (the DAC holds ${r}, ${g}, ${b})`);
}

// A link's mixing rate and arguments set the run up as the recorder's options do.
{
  await page.evaluate(() => { location.hash = "#t=30&rate=22050&args=/R"; });
  await idle(page);
  const s = await coreState(page);
  check(s.setup.rate === 22050 && JSON.stringify(s.setup.args) === '["/R"]' && s.keys.length === 0,
        `the link's rate and arguments are the run's (${JSON.stringify(s.setup)})`);
  const rgb = await page.evaluate(() => Array.from(window.velmaron.snapshot().rgb));
  const file = join(options.shots, "recorder-30-R.png");
  rmSync(file, { force: true });
  execFileSync("./velmaron-capture", ["-q", "--rate", "22050", "/R", "--shot", "30", file, "--raw"],
               { cwd: options.native });
  const want = execFileSync("convert", [file, "-depth", "8", "rgb:-"], { maxBuffer: 1 << 24 });
  let differ = want.length === rgb.length ? 0 : -1;
  if (differ === 0) for (let i = 0; i < want.length; i++) if (want[i] !== rgb[i]) differ++;
  check(differ === 0, `#t=30&rate=22050&args=/R shows the recorder's picture of --rate 22050 /R ` +
                      `at 30 s (${differ} bytes differ)`);
  check((await views(page)).hash === "#t=30&rate=22050&args=/R", "the link keeps its rate and arguments");
}

// ---- 4. The time bar's phases are the core's -----------------------------------------------------
const phases = await page.evaluate(() => Array.from(document.querySelectorAll(".segment.phase"))
  .map((d) => ({ part: Number(d.dataset.part), name: d.textContent, from: Number(d.dataset.from),
                 to: Number(d.dataset.to) })));
check(phases.length >= 9, `the bar marks the phases (${phases.length})`);
await page.evaluate(() => { location.hash = "#t=0"; });
await idle(page);
const bios = (await coreState(page)).registers;
const seen = new Map();
for (const p of phases) {
  const middle = Math.round(((p.from + p.to) / 2) * 1000) / 1000;
  await page.evaluate((t) => { location.hash = "#t=" + t; }, middle);
  await idle(page);
  const s = await coreState(page);
  const number = (seen.get(p.part) || 0) + 1;
  seen.set(p.part, number);
  check(s.part.index === p.part && (p.part > 4 || s.part.phase === number - 1),
        `the middle of the bar's "${p.name}" (${middle} s) is part ${p.part}, phase ${number} ` +
        `in the core (${s.part.index}, ${s.part.phase}: ${s.part.name}, ${s.part.phaseName})`);
  // The registers marked are those apart from Mode 13h's at time 0, and no others.
  const marks = await page.evaluate(() => Array.from(document.querySelectorAll("#registers tr"))
    .map((tr) => ({ group: tr.dataset.group, index: Number(tr.dataset.index),
                    marked: tr.classList.contains("tweaked"),
                    meaning: tr.querySelector("td.meaning").textContent })));
  let wrongMarks = 0;
  let apart = 0;
  for (const m of marks) {
    const base = m.group === "misc" ? bios.misc : bios[m.group][m.index];
    const now = m.group === "misc" ? s.registers.misc : s.registers[m.group][m.index];
    if (base !== now) apart++;
    const says = m.meaning.endsWith(`(Mode 13h: ${base.toString(16).toUpperCase().padStart(2, "0")})`);
    if (m.marked !== (base !== now) || says !== (base !== now)) wrongMarks++;
  }
  check(wrongMarks === 0, `at ${middle} s the ${apart} registers apart from Mode 13h's are marked ` +
                          `with its value, and no others (${wrongMarks} wrong)`);
}

// ---- 5. Keys, play and pause -------------------------------------------------------------------
await page.evaluate(() => { location.hash = "#t=20"; });
await idle(page);
await page.keyboard.press("k");
await idle(page);
const keyed = await views(page);
const keyedState = await coreState(page);
const fed = keyedState.keys[0];
check(keyedState.keys.length === 1 && fed <= 20 + 1e-9 && 20 - fed < 1 / keyedState.geometry.refreshHz &&
      new URLSearchParams(keyed.hash.slice(1)).get("keys") === String(fed),
      `a key fed at 20 s joins the run's keys and the link, exactly (${JSON.stringify(keyedState.keys)}, ${keyed.hash})`);
await page.keyboard.press(" ");
await page.waitForFunction(() => window.velmaron.state().time > 21, null, { timeout: 60000 });
await page.keyboard.press(" ");
await idle(page);
const paused = await views(page);
const pausedState = await coreState(page);
check(!pausedState.playing && Number(/t=([0-9.]+)/.exec(paused.hash)[1]) >= pausedState.time &&
      Number(/t=([0-9.]+)/.exec(paused.hash)[1]) - pausedState.time < 0.001,
      `play, then pause: the link names the moment paused at (${paused.hash}, ${pausedState.time})`);
check(pausedState.part.index === 2,
      `the key at 20 s ended the first effect: the landscape runs at ${pausedState.time.toFixed(1)} s`);
// The link of that moment, opened cold in another tab, replays the same run to the same frame.
const digest = () => {
  const s = window.velmaron.snapshot();
  let h = 2166136261;
  for (const b of s.rgb) h = Math.imul(h ^ b, 16777619) >>> 0;
  for (const b of s.palette) h = Math.imul(h ^ b, 16777619) >>> 0;
  return { time: s.time, order: s.order, row: s.row, hash: h };
};
const here = await page.evaluate(digest);
await page.close();
const again = await open(1280, 720, paused.hash);
const there = await again.evaluate(digest);
check(JSON.stringify(here) === JSON.stringify(there),
      `the paused moment's link opened cold shows the same frame (${JSON.stringify(here)}, ${JSON.stringify(there)})`);
await again.close();

// ---- 6. Screenshots at the three sizes ----------------------------------------------------------
for (const [w, h] of [[1920, 1080], [390, 844]]) {
  const p = await open(w, h, coldHash);
  const wide = await p.evaluate(() => document.documentElement.scrollWidth);
  check(wide <= w, `at ${w}x${h} the page needs no sideways scrolling (${wide} px wide)`);
  await p.screenshot({ path: join(options.shots, `study-${w}x${h}.png`) });
  await p.close();
}
check(problems.length === 0, `no page or console error${problems.length ? ": " + problems.join("; ") : ""}`);

await browser.close();
if (options.report) writeFileSync(options.report, JSON.stringify({ failures, problems }, null, 2) + "\n");
finish({ list: true });
