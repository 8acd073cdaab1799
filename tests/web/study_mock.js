// A stand-in for the study core (window.velmaron) with its interface and none of its
// machine: frames at 70.086 Hz (57.3 Hz in 256x256 from song row 768), rows of 0.12 s, a
// picture and palette that follow the time. Only for working on the page's views without the
// wasm core; the page's tests run against the real one.
"use strict";
(function () {
  const fps13 = 70.086, fps256 = 57.27, rowSeconds = 0.12, duration = 169.2;
  let time = 0, playing = false, seeking = false, keys = [], setup = { rate: 44100, args: [], keys: [] };
  const listeners = [];
  const songRow = () => Math.min(1407, Math.floor(time / rowSeconds));
  const tweak = () => { const r = songRow(); return (r >= 768 && r < 896) || r >= 896; };
  function geometry() {
    return tweak()
      ? { graphics: true, width: 256, height: 256, bytesPerRow: 256, scanLinesPerRow: 2, refreshHz: fps256, widthFraction: 0.8 }
      : { graphics: true, width: 320, height: 200, bytesPerRow: 320, scanLinesPerRow: 2, refreshHz: fps13, widthFraction: 1 };
  }
  function palette() {
    const p = new Uint8Array(768);
    const k = (Math.sin(time) + 1) / 2;
    for (let i = 0; i < 256; i++) { p[i * 3] = (i >> 2) * k; p[i * 3 + 1] = i >> 2; p[i * 3 + 2] = 63 - (i >> 2); }
    return p;
  }
  function part() {
    const r = songRow();
    if (r < 256) return { index: 1, name: "shaded tunnel", phase: 0, phaseName: "" };
    if (r < 512) return { index: 2, name: "voxel landscape", phase: 0, phaseName: "" };
    if (r < 768) return { index: 3, name: "tunnel and object", phase: 0, phaseName: "tunnel" };
    if (r < 896) return { index: 3, name: "tunnel and object", phase: 1, phaseName: "object" };
    const phase = r < 1023 ? 0 : r < 1087 ? 1 : r < 1151 ? 2 : 3;
    return { index: 4, name: "picture warp", phase, phaseName: ["layout 1", "layout 2", "layout 3", "final"][phase] };
  }
  function state() {
    const r = songRow(), g = geometry();
    return {
      time, playing, seeking, order: r >> 6, row: r & 63, pattern: (r >> 6) + 1, songRow: r, frameClock: r * 4,
      mode: g.width + "x" + g.height, geometry: g,
      registers: { misc: tweak() ? 0xe3 : 0x63, sequencer: [3, 1, 15, 0, 14],
        crtc: tweak() ? [0x5f, 0x3f, 0x40, 0x82, 0x4a, 0x9a, 0x23, 0xb2, 0, 0x61, 0, 0, 0, 0, 0, 0, 0x0a, 0xac, 0xff, 0x20, 0x40, 7, 0x17, 0xa3, 0xff]
          : [0x5f, 0x4f, 0x50, 0x82, 0x54, 0x80, 0xbf, 0x1f, 0, 0x41, 0, 0, 0, 0, 0, 0, 0x9c, 0x8e, 0x8f, 0x28, 0x40, 0x96, 0xb9, 0xa3, 0xff],
        graphics: [0, 0, 0, 0, 0, 0x40, 5, 15, 255] },
      palette: palette(), part: part(), keys: [...keys], setup: { ...setup, keys: [...keys] }, duration,
    };
  }
  function picture() {
    const g = geometry(), rgba = new Uint8ClampedArray(g.width * g.height * 4);
    for (let y = 0; y < g.height; y++) for (let x = 0; x < g.width; x++) {
      const i = (y * g.width + x) * 4;
      rgba[i] = (x + time * 60) & 255; rgba[i + 1] = (y * 2) & 255; rgba[i + 2] = ((x ^ y) + time * 30) & 255; rgba[i + 3] = 255;
    }
    return { width: g.width, height: g.height, widthFraction: g.widthFraction, rgba };
  }
  const frame = () => 1 / geometry().refreshHz;
  const emit = () => { const s = state(); for (const f of listeners) f(s); };
  let last = 0;
  function tick(now) {
    if (playing) { const dt = (now - last) / 1000; const f = frame(); const n = Math.floor(dt / f); if (n > 0) { time += n * f; last += n * f * 1000; emit(); } }
    else last = now;
    requestAnimationFrame(tick);
  }
  requestAnimationFrame(tick);
  const wait = (ms) => new Promise((r) => setTimeout(r, ms));
  window.velmaron = {
    ready: wait(300),
    async configure(o) { playing = false; time = 0; keys = [...(o.keys || [])]; setup = { rate: o.rate || 44100, args: o.args || [], keys }; emit(); },
    async seek(t) { seeking = true; playing = false; emit(); await wait(5 * t); time = t; seeking = false; emit(); },
    play() { playing = true; last = performance.now(); },
    pause() { playing = false; },
    async step() { playing = false; time += frame(); emit(); },
    key() { keys.push(time); keys.sort((a, b) => a - b); },
    snapshot() { const s = state(), p = picture(); const rgb = new Uint8Array(p.width * p.height * 3); for (let i = 0; i < p.width * p.height; i++) { rgb[i * 3] = p.rgba[i * 4]; rgb[i * 3 + 1] = p.rgba[i * 4 + 1]; rgb[i * 3 + 2] = p.rgba[i * 4 + 2]; } return { time, order: s.order, row: s.row, mode: s.mode, width: p.width, height: p.height, rgb, palette: s.palette }; },
    state,
    patternRows(order, from, count) {
      const rows = [];
      for (let r = from; r < Math.min(64, from + count); r++) {
        rows.push({ row: r, cells: Array.from({ length: 8 }, (_, c) => (r + c) % 4 === 0
          ? { note: ((4 + (c & 1)) << 4) | ((r + order) % 12), instrument: c + 1, volume: 48, command: r === 0 && order === 0 && c === 0 ? "A06" : (c === 3 ? "J37" : "") }
          : { note: 255, instrument: 0, volume: 255, command: "" }) });
      }
      return rows;
    },
    on(name, fn) { if (name === "frame") listeners.push(fn); },
    picture,
  };
})();
