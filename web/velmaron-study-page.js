// The study page: the show on the study core (window.velmaron, velmaron-study.js) in paced
// virtual time, with the machine's insides beside its picture at every frame. The page only
// reads the core and asks it to configure, seek, play, pause and step; it never keeps a time
// or a state of its own that could drift from the machine's.
//
// The URL's hash is the moment and the run that leads to it:
//   study.html#t=95.2&keys=5,12&rate=22050&args=/R
// opened cold configures the core with the keys, rate and arguments, then seeks to t. The hash
// follows the page whenever it stops on a frame (pause, seek, step).
"use strict";

(function () {
  const $ = (id) => document.getElementById(id);
  const core = window.velmaron;
  const turns = window.VelmaronTimeline;

  const ui = {
    play: $("play"), step: $("step"), press: $("press"), copy: $("copy"),
    time: $("time"), duration: $("duration"), status: $("status"),
    timeline: $("timeline"), lanes: $("lanes"), keymarks: $("keymarks"), head: $("head"),
    hover: $("hover"), box: $("box"), picture: $("picture"), pixel: $("pixel"),
    partName: $("part-name"), phaseName: $("phase-name"), clockLabel: $("clock-label"),
    clockValue: $("clock-value"), modeName: $("mode-name"), keys: $("keys"), now: $("now"),
    order: $("song-order"), pattern: $("song-pattern"), row: $("song-row"),
    songRow: $("song-songrow"), tracker: $("tracker"), rowSeconds: $("row-seconds"),
    palette: $("palette"), swatch: $("swatch"), allChannels: $("all-channels"), geometry: $("geometry"), registers: $("registers"),
  };

  // ---- Small helpers ------------------------------------------------------------------------
  const hex2 = (v) => v.toString(16).toUpperCase().padStart(2, "0");
  const seconds = (t) => t.toFixed(3);
  // 6-bit DAC components widened as the VGA's picture widens them, so that 63 becomes 255.
  const widen = (c) => (c << 2) | (c >> 4);
  function setText(element, text) {
    if (element.textContent !== text) element.textContent = text;
  }
  function setStatus(text, busy) {
    setText(ui.status, text);
    ui.status.classList.toggle("busy", !!busy);
    ui.timeline.classList.toggle("seeking", !!busy);
  }

  // ---- The link: the hash as the run's set-up and its moment ---------------------------------
  function readHash() {
    const fields = new URLSearchParams(location.hash.replace(/^#/, ""));
    const number = (name) => {
      const v = fields.get(name);
      if (v === null || v.trim() === "") return null;
      const n = Number(v);
      return Number.isFinite(n) ? n : null;
    };
    const keys = (fields.get("keys") || "").split(",").map((s) => s.trim())
      .filter((s) => s !== "").map(Number).filter((n) => Number.isFinite(n) && n >= 0)
      .sort((a, b) => a - b);
    const args = (fields.get("args") || "").split(/\s+/).filter((a) => a !== "");
    return { t: number("t"), keys, rate: number("rate"), args };
  }
  const plain = (s) => encodeURIComponent(s).replace(/%2F/gi, "/").replace(/%2C/gi, ",");
  function hashFor(t, setup) {
    const parts = ["t=" + trimmed(t)];
    if (setup.keys.length > 0) parts.push("keys=" + setup.keys.map(exact).join(","));
    if (setup.rate !== null && setup.rate !== undefined) parts.push("rate=" + setup.rate);
    if (setup.args.length > 0) parts.push("args=" + plain(setup.args.join(" ")));
    return "#" + parts.join("&");
  }
  // A key's time as it is, unless it is a whole number of milliseconds: a key fed from the
  // page sits on a retrace start or just after the machine's moment, and moved by any rounding
  // it could be seen a frame early or late, so the replay would not be the same run.
  function exact(k) {
    const short = Math.round(k * 1000) / 1000;
    return String(short === k ? short : k);
  }
  // Times to the millisecond with the zeros dropped: 95.2, not 95.200. Rounded up, never
  // down: the core shows the picture of the last retrace at or before the time, and one
  // rounded down past that retrace would name the frame before.
  function trimmed(t) {
    return String(Math.ceil(t * 1000 - 1e-6) / 1000);
  }

  // ---- What the run was configured with ------------------------------------------------------
  // keys: machine times of Space presses; rate: mixing rate or null for the core's own; args:
  // the demo's command line.
  let setup = { keys: [], rate: null, args: [] };
  let linkTime = 0; // the moment the link names: the last seek's target, or the frame shown
  function updateLink() {
    const hash = hashFor(linkTime, setup);
    if (location.hash !== hash) history.replaceState(null, "", hash);
  }

  // ---- The core's operations, one at a time ----------------------------------------------------
  // A drag asks for many seeks; only the newest still waiting is run.
  let chain = Promise.resolve();
  let busy = 0;
  let wantedSeek = null;
  function run(what, operation) {
    busy++;
    refreshButtons();
    const done = chain.then(operation).catch((error) => {
      console.error("velmaron study: " + what + " failed: " + (error && error.message || error));
    }).finally(() => {
      busy--;
      refreshButtons();
      if (busy === 0) setStatus(playing() ? "playing" : "paused", false);
      render(true);
    });
    chain = done;
    return done;
  }
  function seek(t) {
    t = Math.max(0, Math.min(barSeconds || t, t));
    const first = wantedSeek === null;
    wantedSeek = t;
    linkTime = t;
    setStatus("seeking to " + seconds(t) + " s (replaying from the start)", true);
    if (!first) return chain;
    return run("seek", async () => {
      while (wantedSeek !== null) {
        const target = wantedSeek;
        wantedSeek = null;
        await core.seek(target);
      }
      updateLink();
    });
  }
  function configure(next) {
    setup = next;
    const options = { keys: next.keys, args: next.args };
    if (next.rate !== null) options.rate = next.rate;
    setStatus("setting up the run", true);
    return run("configure", () => core.configure(options));
  }
  function step() {
    if (busy > 0) return chain;
    setStatus("one retrace on", true);
    return run("step", async () => {
      await core.step();
      linkTime = core.state().time;
      updateLink();
    });
  }
  function togglePlay() {
    if (busy > 0) return chain;
    if (playing()) {
      setStatus("pausing", true);
      return run("pause", async () => {
        await core.pause();
        linkTime = core.state().time;
        updateLink();
      });
    }
    setStatus("starting", true);
    return run("play", () => core.play());
  }
  function pressKey() {
    if (busy > 0) return chain;
    return run("key", async () => {
      await core.key();
      const s = core.state();
      setup = { ...setup, keys: [...s.keys] };
      if (!s.playing) {
        linkTime = s.time;
        updateLink();
      }
    });
  }
  const playing = () => ready && core.state().playing;
  function refreshButtons() {
    const can = ready && busy === 0;
    ui.play.disabled = !ready;
    ui.step.disabled = !can;
    ui.press.disabled = !can;
    setText(ui.play, playing() ? "Pause" : "Play");
  }

  // ---- The time bar ----------------------------------------------------------------------------
  // Song rows to seconds by the song's own speed and tempo: a row lasts speed ticks of
  // 2.5 / tempo seconds. The module's header starts at speed 6, tempo 125, the defaults its
  // format gives; the commands A (speed) and T (tempo) in the rows change them.
  let rowStarts = []; // seconds at which each song row (order * 64 + row) starts
  function commandOf(cell) {
    const c = cell.command;
    if (c === undefined || c === null || c === "" || c === 0) return null;
    if (typeof c === "string") {
      const m = /^([A-Z])([0-9A-F]{2})$/i.exec(c.trim());
      return m ? { letter: m[1].toUpperCase(), info: parseInt(m[2], 16) } : null;
    }
    if (typeof c === "object") {
      const letter = typeof c.command === "number" ? String.fromCharCode(64 + c.command) : c.command;
      return { letter: String(letter).toUpperCase(), info: c.info | 0 };
    }
    return null;
  }
  function songRowTimes(orders) {
    let speed = 6;
    let tempo = 125;
    let t = 0;
    const starts = [];
    for (let order = 0; order < orders; order++) {
      const rows = core.patternRows(order, 0, 64);
      for (let r = 0; r < 64; r++) {
        const row = rows[r];
        if (row) {
          for (const cell of row.cells) {
            const c = commandOf(cell);
            if (c === null) continue;
            if (c.letter === "A" && c.info > 0) speed = c.info;
            if (c.letter === "T" && c.info >= 0x20) tempo = c.info;
          }
        }
        starts.push(t);
        t += (speed * 2.5) / tempo;
      }
    }
    starts.push(t);
    return starts;
  }
  const rowTime = (turn) => rowStarts[Math.min(rowStarts.length - 1, turn.order * 64 + turn.row)];

  // The bar's segments: lane 0 the effects, lane 1 the phases a key ends, lane 2 what the
  // picture does; the closing text after the last effect.
  const partColours = ["#9aa0a6", "#e69f00", "#56b4e9", "#009e73", "#f0e442", "#cc79a7"];
  let segments = [];
  // The bar runs a little past the show, into the closing text, which stays on the screen.
  const closingSeconds = 4;
  let barSeconds = 0;
  function buildTimeline() {
    rowStarts = songRowTimes(turns.closing.order + 1);
    setText(ui.rowSeconds, (rowStarts[1] - rowStarts[0]).toFixed(2) + " s");
    segments = [];
    const add = (lane, span, from, to, label) => {
      segments.push({ lane, part: span.part, name: span.name, from, to, label });
    };
    for (const span of turns.parts) add("part", span, rowTime(span.from), rowTime(span.to), span.name);
    for (const span of turns.phases) {
      add("phase", span, rowTime(span.from), rowTime(span.to), span.name);
    }
    for (const span of turns.stages) add("stage", span, rowTime(span.from), rowTime(span.to), span.name);
    const closing = rowTime(turns.closing);
    const total = closing + closingSeconds;
    barSeconds = total;
    add("part", { part: 5, name: "Closing text" }, closing, total, "Closing text");
    add("phase", { part: 5, name: "text mode" }, closing, total, "text mode");
    ui.lanes.textContent = "";
    for (const s of segments) {
      const div = document.createElement("div");
      div.className = "segment " + s.lane;
      div.style.left = (100 * s.from) / total + "%";
      div.style.width = (100 * (s.to - s.from)) / total + "%";
      div.style.background = partColours[s.part] || partColours[0];
      div.title = `${s.lane === "part" ? "" : turns.parts[s.part - 1] ? turns.parts[s.part - 1].name + ": " : ""}` +
                  `${s.name}, ${seconds(s.from)} to ${seconds(s.to)} s`;
      div.textContent = s.label;
      div.dataset.part = s.part;
      div.dataset.lane = s.lane;
      div.dataset.from = s.from;
      div.dataset.to = s.to;
      s.element = div;
      ui.lanes.appendChild(div);
    }
    ui.timeline.setAttribute("aria-valuemax", total.toFixed(3));
    setText(ui.duration, closing.toFixed(1));
  }

  function timeAt(clientX) {
    const r = ui.timeline.getBoundingClientRect();
    const share = Math.max(0, Math.min(1, (clientX - r.left) / r.width));
    return Math.round(share * barSeconds * 100) / 100;
  }
  function whatAt(t) {
    const names = [];
    for (const lane of ["part", "phase", "stage"]) {
      const s = segments.find((g) => g.lane === lane && g.from <= t && t < g.to);
      if (s) names.push(s.name);
    }
    return names.join(" / ");
  }
  let dragging = false;
  ui.timeline.addEventListener("pointerdown", (e) => {
    if (!ready) return;
    dragging = true;
    ui.timeline.setPointerCapture(e.pointerId);
    seek(timeAt(e.clientX));
  });
  ui.timeline.addEventListener("pointermove", (e) => {
    if (!ready) return;
    const t = timeAt(e.clientX);
    const r = ui.timeline.getBoundingClientRect();
    ui.hover.hidden = false;
    ui.hover.style.left = e.clientX - r.left + "px";
    setText(ui.hover, seconds(t) + " s  " + whatAt(t));
    if (dragging) seek(t);
  });
  const endDrag = () => { dragging = false; };
  ui.timeline.addEventListener("pointerup", endDrag);
  ui.timeline.addEventListener("pointercancel", endDrag);
  ui.timeline.addEventListener("pointerleave", () => { ui.hover.hidden = true; });

  // ---- The picture: sharp, in a 4:3 box ---------------------------------------------------------
  // Enlarged by whole numbers with hard edges to the smallest size at least as large as the
  // box, then scaled down to the box smoothly by the browser: every source pixel the same size.
  const source = document.createElement("canvas");
  const source2d = source.getContext("2d");
  const picture2d = ui.picture.getContext("2d", { alpha: false });
  let sourceImage = null;
  let shownPicture = { width: 0, height: 0, widthFraction: 1, kx: 1, ky: 1 };
  function drawPicture() {
    const p = core.picture();
    if (!p || !p.width) return;
    if (sourceImage === null || sourceImage.width !== p.width || sourceImage.height !== p.height) {
      source.width = p.width;
      source.height = p.height;
      sourceImage = source2d.createImageData(p.width, p.height);
    }
    sourceImage.data.set(p.rgba);
    source2d.putImageData(sourceImage, 0, 0);
    const boxW = ui.box.clientWidth;
    const boxH = ui.box.clientHeight;
    const picW = boxW * p.widthFraction;
    const dpr = window.devicePixelRatio || 1;
    const kx = Math.max(1, Math.ceil((picW * dpr) / p.width));
    const ky = Math.max(1, Math.ceil((boxH * dpr) / p.height));
    if (ui.picture.width !== p.width * kx || ui.picture.height !== p.height * ky) {
      ui.picture.width = p.width * kx;
      ui.picture.height = p.height * ky;
    }
    picture2d.imageSmoothingEnabled = false;
    picture2d.drawImage(source, 0, 0, p.width * kx, p.height * ky);
    ui.picture.style.width = picW + "px";
    ui.picture.style.left = (boxW - picW) / 2 + "px";
    shownPicture = { width: p.width, height: p.height, widthFraction: p.widthFraction, kx, ky };
    shownRgba = p.rgba;
    describePixel();
  }

  // A pixel of the picture: where it is and which DAC entries give its colour. In the graphics
  // modes a byte of video memory is a DAC index; the picture only has the colour, so every
  // entry holding that colour is a candidate.
  let shownRgba = null;
  let pointed = null; // {x, y} in the picture's own pixels
  function describePixel() {
    const s = ready ? core.state() : null;
    if (pointed === null || shownRgba === null || s === null) {
      setText(ui.pixel, "Point at the picture to read a pixel.");
      return;
    }
    const { x, y } = pointed;
    const at = (y * shownPicture.width + x) * 4;
    const [r, g, b] = [shownRgba[at], shownRgba[at + 1], shownRgba[at + 2]];
    let text = `pixel (${x}, ${y}): red ${r}, green ${g}, blue ${b}`;
    if (s.geometry.graphics) {
      const dac = s.palette;
      const entries = [];
      for (let i = 0; i < 256; i++) {
        if (widen(dac[i * 3]) === r && widen(dac[i * 3 + 1]) === g && widen(dac[i * 3 + 2]) === b) {
          entries.push(i);
        }
      }
      text += entries.length === 0 ? ", no DAC entry holds it now"
        : entries.length === 1 ? `, DAC entry ${entries[0]}`
        : `, DAC entry ${entries[0]} or ${entries.length - 1} more of that colour`;
    }
    setText(ui.pixel, text);
  }
  ui.picture.addEventListener("pointermove", (e) => {
    if (!shownPicture.width) return;
    const r = ui.picture.getBoundingClientRect();
    pointed = {
      x: Math.min(shownPicture.width - 1, Math.max(0, Math.floor(((e.clientX - r.left) / r.width) * shownPicture.width))),
      y: Math.min(shownPicture.height - 1, Math.max(0, Math.floor(((e.clientY - r.top) / r.height) * shownPicture.height))),
    };
    describePixel();
  });
  ui.picture.addEventListener("pointerleave", () => {
    pointed = null;
    describePixel();
  });

  // ---- The DAC palette ---------------------------------------------------------------------------
  const palette2d = ui.palette.getContext("2d");
  const paletteImage = palette2d.createImageData(16, 16);
  let paletteShown = null;
  let hovered = -1;
  function drawPalette(dac) {
    for (let i = 0; i < 256; i++) {
      paletteImage.data[i * 4] = widen(dac[i * 3]);
      paletteImage.data[i * 4 + 1] = widen(dac[i * 3 + 1]);
      paletteImage.data[i * 4 + 2] = widen(dac[i * 3 + 2]);
      paletteImage.data[i * 4 + 3] = 255;
    }
    palette2d.putImageData(paletteImage, 0, 0);
    paletteShown = dac;
    describeSwatch();
  }
  function describeSwatch() {
    if (hovered < 0 || paletteShown === null) {
      setText(ui.swatch, "Point at a colour to read it.");
      return;
    }
    const [r, g, b] = [0, 1, 2].map((k) => paletteShown[hovered * 3 + k]);
    const css = `rgb(${widen(r)}, ${widen(g)}, ${widen(b)})`;
    const html = `<span class="chip" style="background:${css}"></span>index ${hovered} ` +
                 `(${hex2(hovered)}h): red ${r}, green ${g}, blue ${b} of 63`;
    if (ui.swatch.innerHTML !== html) ui.swatch.innerHTML = html;
  }
  ui.palette.addEventListener("pointermove", (e) => {
    const r = ui.palette.getBoundingClientRect();
    const x = Math.min(15, Math.max(0, Math.floor(((e.clientX - r.left) / r.width) * 16)));
    const y = Math.min(15, Math.max(0, Math.floor(((e.clientY - r.top) / r.height) * 16)));
    hovered = y * 16 + x;
    describeSwatch();
  });
  ui.palette.addEventListener("pointerleave", () => {
    hovered = -1;
    describeSwatch();
  });

  // ---- The registers (velmaron-study-registers.js) ---------------------------------------------
  const registers = window.VelmaronRegisters(ui.registers, ui.geometry);
  const modeName = window.VelmaronRegisters.modeName;

  // ---- The song --------------------------------------------------------------------------------
  const noteNames = ["C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-"];
  function noteText(n) {
    if (typeof n === "string") return n.trim() === "" ? "..." : n;
    if (n === undefined || n === null || n < 0 || n === 255) return "...";
    if (n === 254) return "^^ ";
    return noteNames[n & 15] + (n >> 4);
  }
  function numberText(v, empty) {
    if (typeof v === "string") return v.trim() === "" ? ".." : v;
    if (v === undefined || v === null || v < 0 || v === empty) return "..";
    return String(v).padStart(2, "0");
  }
  function commandText(c) {
    if (typeof c === "string") return c.trim() === "" ? "..." : c;
    const parsed = commandOf({ command: c });
    return parsed === null ? "..." : parsed.letter + hex2(parsed.info);
  }
  const windowRows = 17;
  let trackerKey = "";
  let trackerRows = [];
  function drawSong(s) {
    setText(ui.order, String(s.order));
    setText(ui.pattern, String(s.pattern));
    setText(ui.row, String(s.row));
    setText(ui.songRow, String(s.songRow));
    const first = Math.max(0, Math.min(64 - windowRows, s.row - (windowRows >> 1)));
    const key = s.order + ":" + first + ":" + ui.allChannels.checked;
    if (key !== trackerKey) {
      trackerKey = key;
      const rows = core.patternRows(s.order, first, windowRows);
      ui.tracker.textContent = "";
      const head = document.createElement("tr");
      const count = rows.length > 0 ? rows[0].cells.length : 0;
      // Most channels rest most of the time; the ones that play in these rows are shown
      // unless every one is asked for.
      const blank = (cell) => [cell.note, cell.instrument, cell.volume, cell.command]
        .every((v) => v === undefined || v === null || /^\s*\.*\s*$/.test(String(v)));
      const channels = Array.from({ length: count }, (_, i) => i)
        .filter((i) => ui.allChannels.checked || rows.some((r) => !blank(r.cells[i])));
      head.innerHTML = "<th>row</th>" +
        channels.map((i) => `<th>channel ${i + 1}</th>`).join("");
      ui.tracker.appendChild(head);
      trackerRows = rows.map((row) => {
        const tr = document.createElement("tr");
        tr.dataset.row = row.row;
        if (row.row % 16 === 0) tr.classList.add("beat");
        const cells = [`<td class="rownum">${String(row.row).padStart(2, "0")}</td>`];
        for (const cell of channels.map((i) => row.cells[i])) {
          const parts = [
            ["note", noteText(cell.note)],
            ["ins", numberText(cell.instrument, 0)],
            ["vol", numberText(cell.volume, 255)],
            ["cmd", commandText(cell.command)],
          ].map(([k, t]) => `<span class="${/^\s*\.+$/.test(t) ? "empty" : k}">${t}</span>`);
          cells.push(`<td>${parts.join(" ")}</td>`);
        }
        tr.innerHTML = cells.join("");
        ui.tracker.appendChild(tr);
        return tr;
      });
    }
    for (const tr of trackerRows) {
      tr.classList.toggle("playing", Number(tr.dataset.row) === s.row);
    }
  }

  // ---- What runs now, the keys ------------------------------------------------------------------
  function drawPart(s) {
    const p = s.part || {};
    setText(ui.partName, p.name ? `${p.index}. ${p.name}` : "-");
    const count = turns.phases.filter((f) => f.part === p.index).length;
    setText(ui.phaseName, count > 1 ? `${p.phase + 1} of ${count}: ${p.phaseName}`
      : count === 1 ? "one phase: a key ends the effect" : "-");
    if (p.index === 4) {
      setText(ui.clockLabel, "song row t");
      setText(ui.clockValue, `${s.songRow} (order ${s.order} x 64 + row ${s.row})`);
    } else if (p.index >= 1 && p.index <= 3) {
      setText(ui.clockLabel, "frame clock T");
      setText(ui.clockValue, `${s.frameClock} (4 x song row ${s.songRow})`);
    } else {
      setText(ui.clockLabel, "its clock");
      setText(ui.clockValue, "none: no effect runs");
    }
    setText(ui.modeName, modeName(s.geometry));
    setText(ui.now, p.name ? `${p.name}${count > 1 ? ", " + p.phaseName : ""}: ` +
            `${ui.clockLabel.textContent} = ${p.index === 4 ? s.songRow : p.index >= 1 && p.index <= 3
              ? s.frameClock : "-"}` : "");
    const keys = s.keys || [];
    const text = keys.length === 0 ? "none: the show runs as the music times it"
      : keys.map((k) => (k <= s.time ? "" : "(to come) ") + seconds(k) + " s").join(", ");
    setText(ui.keys, text);
    for (const seg of segments) {
      seg.element.classList.toggle("current", seg.lane === "part" && seg.part === p.index);
    }
  }
  function drawKeyMarks(s) {
    const total = barSeconds;
    const keys = s.keys || [];
    const html = keys.map((k) => `<div class="keymark" title="key at ${seconds(k)} s" ` +
                          `style="left:${(100 * k) / total}%"></div>`).join("");
    if (ui.keymarks.innerHTML !== html) ui.keymarks.innerHTML = html;
  }

  // ---- Every frame --------------------------------------------------------------------------------
  let ready = false;
  let pending = false;
  let shownTime = -1;
  function render(force) {
    if (!ready) return;
    if (pending && !force) return;
    pending = true;
    requestAnimationFrame(() => {
      pending = false;
      const s = core.state();
      if (!force && s.time === shownTime) return;
      shownTime = s.time;
      setText(ui.time, seconds(s.time));
      ui.timeline.setAttribute("aria-valuenow", s.time.toFixed(3));
      ui.head.style.left = (100 * Math.min(s.time, barSeconds)) / barSeconds + "%";
      drawPicture();
      drawPalette(s.palette);
      registers.draw(s.registers, s.time);
      registers.drawGeometry(s.geometry);
      drawSong(s);
      drawPart(s);
      drawKeyMarks(s);
      if (s.seeking) setStatus("seeking to " + seconds(linkTime) + " s (replaying from the start)", true);
      refreshButtons();
    });
  }
  window.addEventListener("resize", () => render(true));
  ui.allChannels.addEventListener("change", () => render(true));

  // ---- Keys of the page ------------------------------------------------------------------------------
  document.addEventListener("keydown", (e) => {
    if (!ready || e.ctrlKey || e.metaKey || e.altKey) return;
    const onButton = e.target instanceof HTMLButtonElement;
    if ((e.key === " " || e.key === "Enter") && onButton) return;
    if (e.key === " " || e.key === "p" || e.key === "P") {
      e.preventDefault();
      if (!e.repeat) togglePlay();
    } else if (e.key === ".") {
      e.preventDefault();
      step();
    } else if (e.key === "k" || e.key === "K") {
      e.preventDefault();
      if (!e.repeat) pressKey();
    } else if (e.key === "ArrowLeft" || e.key === "ArrowRight") {
      e.preventDefault();
      seek(core.state().time + (e.key === "ArrowLeft" ? -1 : 1));
    }
  });
  ui.play.addEventListener("click", togglePlay);
  ui.step.addEventListener("click", step);
  ui.press.addEventListener("click", pressKey);
  ui.copy.addEventListener("click", async () => {
    updateLink();
    try {
      await navigator.clipboard.writeText(location.href);
      setText(ui.copy, "Copied");
    } catch {
      window.prompt("The link to this moment:", location.href);
    }
    setTimeout(() => setText(ui.copy, "Copy link"), 1500);
  });

  // ---- A link opened, or the hash edited by hand ------------------------------------------------
  async function openLink() {
    const link = readHash();
    if (playing()) await run("pause", () => core.pause());
    const wanted = { keys: link.keys, rate: link.rate, args: link.args };
    const current = core.state().setup || {};
    const same = JSON.stringify(wanted.keys) === JSON.stringify(current.keys || []) &&
                 (wanted.rate === null || wanted.rate === current.rate) &&
                 JSON.stringify(wanted.args) === JSON.stringify(current.args || []);
    if (!same || link.keys.length > 0 || link.rate !== null || link.args.length > 0) {
      await configure(wanted);
    }
    if (link.t !== null) await seek(link.t);
    else {
      linkTime = core.state().time;
      updateLink();
    }
  }
  window.addEventListener("hashchange", () => {
    if (ready) openLink();
  });

  if (!core || !turns) {
    setStatus(core ? "velmaron-timeline.js is missing" : "velmaron-study.js is missing", false);
    return;
  }
  core.on("frame", () => render(false));
  core.ready.then(async () => {
    ready = true;
    const first = core.state();
    if (first.time === 0 && first.geometry.graphics && first.geometry.width === 320 &&
        first.geometry.height === 200) {
      registers.setBios(first.registers);
    }
    buildTimeline();
    refreshButtons();
    setStatus("paused", false);
    render(true);
    await openLink();
    // For the page's tests: whether the views show the moment the machine stands at, with
    // nothing left to carry out.
    window.velmaronStudy = Object.freeze({
      idle: () => busy === 0 && !pending && !core.state().seeking && !core.state().playing &&
                  shownTime === core.state().time,
      picture: () => ({ ...shownPicture }),
    });
  }).catch((error) => {
    setStatus("the machine did not start: " + (error && error.message || error), false);
  });
})();
