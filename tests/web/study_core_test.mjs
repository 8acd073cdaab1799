// The study page's core (web/velmaron-study.js on velmaron-study-core) in headless chromium,
// against the desktop recorder, driven through playwright-core.
//
//   node study_core_test.mjs --url URL --native DIR --work DIR [--report FILE]
//
// URL serves the web folder with the cross-origin isolation headers; DIR is the native build
// with velmaron-capture and its data. The page under test is only a script tag: the
// interface, no view of the study page. Checks, without keys and with keys 5 and 12:
//  - snapshot() after seeks to 30, 95 and 160 s, forwards and cold, and after a seek back,
//    equals velmaron-capture --shot T --raw to the byte; the picture's time is the last
//    retrace start at or before T; the mode names the picture's size;
//  - the music clock in state() is the snapshot's and the trace's (--trace) at that time;
//  - step() moves to the next retrace start, one refresh period of the mode on, and its
//    picture is the recorder's at that moment;
//  - play() holds machine time to the wall clock (never ahead of it), pause() stands on a
//    picture the recorder gives at that moment, and "frame" comes while playing;
//  - key() feeds a Space press that ends the effect, is replayed by a later seek back, and
//    gives the recorder's picture with --keys at its time;
//  - the part and phase agree with the video mode; patternRows() has a tracker's rows.
//  - state() says it is seeking while a seek runs; the end stands on the closing text.
// Exits 0 when every check holds, 1 with the failed checks listed.
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { checker, launchBrowser, parseOptions, routeIsolatedPage } from "./harness.mjs";

const options = parseOptions(["url", "native", "work"],
                             "VELMARON_NODE_MODULES=DIR node study_core_test.mjs --url URL " +
                             "--native DIR --work DIR [--report FILE]");
mkdirSync(options.work, { recursive: true });

const { check, finish } = checker();
const sleep = (ms) => new Promise((done) => setTimeout(done, ms));
// Times as the recorder is given them: every digit, so that it takes the same double.
const exact = (t) => t.toPrecision(17);

// --- The recorder -------------------------------------------------------------------------------
// Records shots at `times` (and the trace) with `keys`; returns {shots: [{width, height, rgb}],
// trace: [{t, pos, row}]}.
function record(name, keys, times, more = []) {
  const dir = join(options.work, name);
  mkdirSync(dir, { recursive: true });
  const args = ["-q", "--raw", "--trace", join(dir, "trace.jsonl"), ...more];
  if (keys.length > 0) args.push("--keys", keys.map(exact).join(","));
  times.forEach((t, i) => args.push("--shot", exact(t), join(dir, `shot-${i}.png`)));
  execFileSync(join(options.native, "velmaron-capture"), args,
               { cwd: options.native, stdio: ["ignore", "ignore", "inherit"] });
  const shots = times.map((_, i) => {
    const file = join(dir, `shot-${i}.png`);
    const [width, height] = execFileSync("identify", ["-format", "%w %h", file])
      .toString().trim().split(" ").map(Number);
    const rgb = execFileSync("convert", [file, "-depth", "8", "rgb:-"], { maxBuffer: 1 << 26 });
    return { width, height, rgb };
  });
  const trace = readFileSync(join(dir, "trace.jsonl"), "utf8").split("\n")
    .filter((l) => l !== "").map((l) => JSON.parse(l));
  return { shots, trace };
}
// The clock as the demo last read it by machine time t: the readings the trace may have made
// by then. Its times have six decimals, so a reading within half a microsecond of t may lie on
// either side of it.
const kTraceStep = 5e-7;
function traceAt(trace, t) {
  const can = [];
  for (const r of trace) {
    if (r.t > t + kTraceStep) break;
    if (r.t < t - kTraceStep) can.length = 0;
    can.push(r);
  }
  return can;
}

// --- The page ------------------------------------------------------------------------------------
const browser = await launchBrowser();
const page = await browser.newPage({ viewport: { width: 800, height: 600 } });
const problems = [];
page.on("console", (m) => {
  if (m.type() === "error") problems.push("console error: " + m.text());
});
page.on("pageerror", (e) => problems.push("page error: " + e.message));
const base = options.url.replace(/\/$/, "");
// A page of nothing but the interface's script, served as the folder's pages are.
await routeIsolatedPage(page, base + "/study-core-test.html",
                        '<!doctype html><meta charset="utf-8"><title>study core</title>' +
                        '<script src="velmaron-study.js"></script>');
await page.goto(base + "/study-core-test.html");
await page.evaluate(() => {
  window.toBase64 = (u8) => {
    let s = "";
    for (let i = 0; i < u8.length; i += 0x8000) {
      s += String.fromCharCode.apply(null, u8.subarray(i, i + 0x8000));
    }
    return btoa(s);
  };
  window.frames = 0;
  velmaron.on("frame", () => window.frames++);
});
const readyMs = await page.evaluate(async () => {
  const t0 = performance.now();
  await velmaron.ready;
  return performance.now() - t0;
});
check(true, `velmaron.ready (${readyMs.toFixed(0)} ms after the page's script ran)`);

// Runs `action` in the page ("seek", "step", ...), then reads the snapshot and the state.
async function act(action, arg) {
  // An order the core never answers fails the run instead of holding it up.
  let timer;
  const late = new Promise((_, fail) => {
    timer = setTimeout(() => fail(new Error(`no answer to ${action}(${arg ?? ""}) in 60 s`)), 60000);
  });
  return Promise.race([late, answer(action, arg)]).finally(() => clearTimeout(timer));
}
async function answer(action, arg) {
  return page.evaluate(async ([action, arg]) => {
    const t0 = performance.now();
    if (action === "configure") await velmaron.configure(arg);
    else if (action === "seek") await velmaron.seek(arg);
    else if (action !== "none") await velmaron[action]();
    const ms = performance.now() - t0;
    const s = velmaron.snapshot();
    const st = velmaron.state();
    st.palette = Array.from(st.palette);
    return {
      ms,
      state: st,
      snap: { time: s.time, order: s.order, row: s.row, mode: s.mode, width: s.width,
              height: s.height, rgb: toBase64(s.rgb), palette: Array.from(s.palette) },
    };
  }, [action, arg]);
}

const kModeSizes = { text: [720, 400], "13h": [320, 200], "256x256": [256, 256] };
const report = { seeks: [], steps: [] };

// Compares a page result with the recorder's shot and trace at `t` (the time asked for).
function compare(what, r, shot, trace, t) {
  const s = r.snap;
  const st = r.state;
  const rgb = Buffer.from(s.rgb, "base64");
  check(s.width === shot.width && s.height === shot.height && rgb.equals(shot.rgb),
        `${what}: the picture is velmaron-capture --shot ${t} --raw's ` +
        `(${s.width}x${s.height} against ${shot.width}x${shot.height})`);
  const period = 1 / st.geometry.refreshHz;
  check(s.time <= t + 1e-12 && t - s.time < period + 1e-9 && st.time === s.time,
        `${what}: the picture's time ${s.time} is the last retrace start at or before ${t}`);
  const size = kModeSizes[s.mode];
  check(size !== undefined && size[0] === s.width && size[1] === s.height,
        `${what}: mode ${s.mode} names the picture's size ${s.width}x${s.height}`);
  const reads = traceAt(trace, t);
  check(reads.some((r) => r.pos === s.order && r.row === s.row) && st.order === s.order &&
        st.row === s.row && st.songRow === s.order * 64 + s.row &&
        st.frameClock === s.order * 256 + s.row * 4,
        `${what}: the music clock (${s.order}, ${s.row}) is the trace's ` +
        `(${reads.map((r) => r.pos + ", " + r.row).join(" or ")}) at ${t} s`);
  check(s.palette.length === 768 && s.palette.every((v) => v >= 0 && v < 64),
        `${what}: the palette has 256 six-bit entries`);
  return s;
}

const kTimes = [30, 95, 160];
// The part and phase each mode belongs to.
function partFits(st) {
  const p = st.part;
  if (p.index === 3) return st.mode === (p.phase === 0 ? "13h" : "256x256");
  if (p.index === 4) return st.mode === "256x256" && p.phase >= 0 && p.phase <= 3;
  if (p.index === 1 || p.index === 2) return st.mode === "13h" && p.phase === 0;
  if (p.index === 5) return st.mode === "text";
  return false;
}

for (const keys of [[], [5, 12]]) {
  const name = keys.length === 0 ? "no keys" : "keys " + keys.join(",");
  const label = keys.length === 0 ? "plain" : "keys";
  const ref = record(label, keys, kTimes);
  // Virtual time takes no time for the set-up screen and the loading: at time 0 the machine
  // stands before the first retrace, the screen as the recorder has it then, dark.
  const setup = await act("configure", { keys, rate: 44100 });
  const dark = Buffer.from(setup.snap.rgb, "base64");
  check(setup.state.time === 0 && setup.state.machineTime === 0 && !setup.state.playing &&
        setup.state.setup.rate === 44100 &&
        JSON.stringify(setup.state.setup.keys) === JSON.stringify(keys) &&
        JSON.stringify(setup.state.keys) === JSON.stringify(keys) &&
        setup.snap.width * setup.snap.height * 3 === dark.length && dark.every((b) => b === 0),
        `${name}: configure stands at time 0, paused, dark, with the keys and the rate`);
  const results = [];
  for (let i = 0; i < kTimes.length; i++) {
    const r = await act("seek", kTimes[i]);
    results.push(r);
    compare(`${name}, seek forwards to ${kTimes[i]}`, r, ref.shots[i], ref.trace, kTimes[i]);
    check(partFits(r.state), `${name}: at ${kTimes[i]} s part ${r.state.part.index} ` +
          `(${r.state.part.name}) phase ${r.state.part.phase} fits mode ${r.state.mode}`);
  }
  const back = await act("seek", 30);
  compare(`${name}, seek back to 30`, back, ref.shots[0], ref.trace, 30);
  check(back.snap.rgb === results[0].snap.rgb && back.snap.time === results[0].snap.time &&
        JSON.stringify(back.state.registers) === JSON.stringify(results[0].state.registers),
        `${name}: the seek back gives the first seek's snapshot and registers`);
  for (let i = 0; i < kTimes.length; i++) {
    await act("configure", { keys });
    const cold = await act("seek", kTimes[i]);
    report.seeks.push({ setup: name, to: kTimes[i], ms: cold.ms });
    compare(`${name}, cold seek to ${kTimes[i]} (${cold.ms.toFixed(0)} ms)`, cold, ref.shots[i],
            ref.trace, kTimes[i]);
  }

  // Steps: one refresh period of the mode each, onto the recorder's picture at that moment.
  const stepped = [];
  for (const t of [30, 95]) {
    const from = await act("seek", t);
    const to = await act("step");
    const period = 1 / from.state.geometry.refreshHz;
    check(Math.abs(to.snap.time - from.snap.time - period) < 1e-9 && !to.state.playing,
          `${name}: step() from ${from.snap.time} moves one refresh period ` +
          `(${(period * 1000).toFixed(4)} ms, ${from.state.mode}) to ${to.snap.time}, paused`);
    if (from.state.mode === "13h") {
      check(Math.abs(from.state.geometry.refreshHz - 70.086) < 0.01,
            `${name}: mode 13h refreshes at ${from.state.geometry.refreshHz.toFixed(3)} Hz`);
    }
    report.steps.push({ setup: name, from: from.snap.time, to: to.snap.time });
    stepped.push(to);
  }

  // Playing: machine time follows the wall clock and never runs ahead of it, with sound.
  await act("seek", 30);
  const played = await page.evaluate(async () => {
    // The sound ring's counters, as the worklet and the machine keep them.
    const L = VelmaronLayout.ring;
    const ring = () => {
      const at = Module._study_ring() >> 2;
      return { read: Atomics.load(Module.HEAP32, at + L.kRead),
               written: Atomics.load(Module.HEAP32, at + L.kWritten),
               rate: Module.HEAP32[at + L.kRate] };
    };
    const before = ring();
    await velmaron.seek(35);
    const seeking = ring().written - before.written;
    await velmaron.seek(40);
    const frames0 = window.frames;
    const t0 = performance.now();
    await velmaron.play();
    const playing = velmaron.state().playing;
    const read0 = ring().read;
    await new Promise((done) => setTimeout(done, 800));
    const end = ring();
    await velmaron.pause();
    return { wall: (performance.now() - t0) / 1000, frames: window.frames - frames0, playing,
             seeking, heard: (end.read - read0) / end.rate };
  });
  const paused = await act("none");
  const advanced = paused.snap.time - 40;
  check(played.playing && advanced > 0.1 && advanced <= played.wall + 0.05 &&
        !paused.state.playing,
        `${name}: 800 ms of play moved the machine ${advanced.toFixed(3)} s ` +
        `(wall ${played.wall.toFixed(3)} s), then paused`);
  check(played.frames > 3, `${name}: "frame" came ${played.frames} times while playing`);
  check(played.seeking === 0 && played.heard > 0.3,
        `${name}: a seek while paused wrote no sound; the worklet took ` +
        `${played.heard.toFixed(3)} s of it from the ring while playing`);

  const extra = record(label + "-steps", keys, [...stepped.map((s) => s.snap.time),
                                               paused.snap.time]);
  stepped.forEach((s, i) => compare(`${name}, after step ${i + 1}`, s, extra.shots[i], extra.trace,
                                    s.snap.time));
  compare(`${name}, after play and pause`, paused, extra.shots[stepped.length], extra.trace,
          paused.snap.time);
}

// Another mixing rate and the demo's /R switch, as the recorder's --rate and /R.
{
  const setup = { keys: [5], rate: 22050, args: ["/R"] };
  const ref = record("rate-r", setup.keys, kTimes, ["--rate", "22050", "/R"]);
  const configured = await act("configure", setup);
  check(configured.state.setup.rate === 22050 &&
        JSON.stringify(configured.state.setup.args) === JSON.stringify(["/R"]),
        "configure takes the mixing rate and the arguments");
  for (let i = 0; i < kTimes.length; i++) {
    const r = await act("seek", kTimes[i]);
    compare(`22050 Hz, /R, key 5, seek to ${kTimes[i]}`, r, ref.shots[i], ref.trace, kTimes[i]);
  }
}

// A key fed live ends the shaded tunnel; a seek back replays it; the recorder agrees.
{
  await act("configure", { keys: [] });
  const before = await act("seek", 3);
  const keyed = await act("key");
  const k = keyed.state.keys;
  check(k.length === 1 && k[0] >= before.snap.time && k[0] < before.snap.time + 0.02 &&
        before.state.part.index === 1,
        `key(): one Space press at ${k[0]} s, at the picture's time ${before.snap.time}`);
  const later = await act("seek", 8);
  check(later.state.part.index === 2, `key(): at 8 s the show is in part ` +
        `${later.state.part.index} (${later.state.part.name}), the tunnel ended by the key`);
  await act("seek", 5);
  const replayed = await act("seek", 8);
  check(replayed.snap.rgb === later.snap.rgb && JSON.stringify(replayed.state.keys) ===
        JSON.stringify(k), "key(): a seek back and on to 8 s replays the key to the same picture");
  await act("configure", { keys: k });
  const configured = await act("seek", 8);
  check(configured.snap.rgb === later.snap.rgb,
        "key(): configure with the key's time gives the same picture at 8 s");
  const ref = record("live-key", k, [8]);
  compare("key(), at 8 s", later, ref.shots[0], ref.trace, 8);
}

// Seeks while playing, forwards and back: they stand on their moment and play on from it.
{
  await act("configure", {});
  const seen = await page.evaluate(async () => {
    const out = [];
    await velmaron.play();
    for (const t of [60, 20]) {
      await velmaron.seek(t);
      const st = velmaron.state();
      out.push({ to: t, time: st.time, playing: st.playing });
    }
    await new Promise((done) => setTimeout(done, 300));
    const later = velmaron.state();
    await velmaron.pause();
    out.push({ to: 20.3, time: later.time, playing: later.playing });
    return out;
  });
  // Read a moment after the seek's answer, while the machine plays on in real time: it may
  // already stand a little past the moment (on a loaded machine some milliseconds); before it
  // only by the distance to the retrace it stands on.
  for (const s of seen.slice(0, 2)) {
    check(s.playing && s.time > s.to - 0.1 && s.time < s.to + 0.25,
          `seek(${s.to}) while playing stands at ${s.time} and plays on`);
  }
  const last = seen[2];
  check(last.playing && last.time > 20 && last.time < 21,
        `300 ms after the seek back to 20 s the machine plays at ${last.time}`);
}

// The end: the closing text, standing on as the program left it.
{
  await act("configure", {});
  const flags = await page.evaluate(async () => {
    const going = velmaron.seek(175);
    const during = velmaron.state().seeking;
    await going;
    return { during, after: velmaron.state().seeking };
  });
  check(flags.during && !flags.after, "state().seeking while a seek runs, and not after it");
  const refused = await page.evaluate(() =>
    Promise.all(["x", NaN, Infinity].map((t) => velmaron.seek(t).then(() => "taken",
                                                                        (e) => e.name))));
  check(refused.every((r) => r === "RangeError"), `seek() refuses times that are no number ` +
        `(${refused.join(", ")})`);
  const end = await act("seek", 175);
  check(end.state.ended && end.state.part.index === 5 && end.snap.mode === "text" &&
        end.state.duration > 150 && end.state.duration < 175,
        `the end: part ${end.state.part.index} (${end.state.part.name}) in ${end.snap.mode} ` +
        `mode, the show ${end.state.duration.toFixed(2)} s long`);
}

// The pattern view's rows.
{
  const rows = await page.evaluate(() => ({
    first: velmaron.patternRows(0, 0, 4),
    last: velmaron.patternRows(0, 62, 10),
    none: velmaron.patternRows(999, 0, 4),
  }));
  const cellsOk = (r) => r.cells.length > 0 && r.cells.every((c) =>
    c.note.length === 3 && c.instrument.length === 2 && c.volume.length === 3 &&
    c.command.length === 3);
  check(rows.first.length === 4 && rows.first.every((r, i) => r.row === i && cellsOk(r)) &&
        rows.first.some((r) => r.cells.some((c) => /^[A-G][-#][0-9]$/.test(c.note))),
        `patternRows(0, 0, 4): four rows of ${rows.first[0] && rows.first[0].cells.length} ` +
        `channels, notes as a tracker writes them (${rows.first[0] &&
        rows.first[0].cells.map((c) => c.note).join(" ")})`);
  check(rows.last.length === 2 && rows.last[0].row === 62 && rows.last[1].row === 63 &&
        rows.none.length === 0, "patternRows: rows end with the pattern; no order, no rows");
}

check(problems.length === 0, "no page error: " + (problems.join("; ") || "none"));
await browser.close();
if (options.report) writeFileSync(options.report, JSON.stringify(report, null, 2) + "\n");
finish({ list: true });
