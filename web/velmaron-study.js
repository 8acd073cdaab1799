// The study page's core as a script interface, window.velmaron: the demo on the study host
// (velmaron-study-core.js, its machine on a worker thread) in virtual time that the page plays,
// pauses, seeks and steps. The machine publishes a view after each order and at each picture
// while playing; this script takes the newest at each of the browser's refreshes, and
// answers each order's promise once the machine has carried it out. Data only: the page draws.
//
//   velmaron.ready                      resolved when the machine stands at time 0, paused
//   velmaron.configure({keys, rate, args}) -> Promise   a new set-up, from time 0, paused
//   velmaron.seek(t) -> Promise         to the last retrace start at or before t
//   velmaron.play(), velmaron.pause()   (both also return a Promise)
//   velmaron.step() -> Promise          to the next retrace start, paused
//   velmaron.key() -> Promise           a Space press now, fed again on every replay
//   velmaron.snapshot(), velmaron.state(), velmaron.picture(), velmaron.patternRows(o, r, n)
//   velmaron.on("frame", fn), velmaron.off("frame", fn)
// snapshot(), state() and picture() are null until `ready`.
"use strict";

(function () {
  const kPlay = 0;
  const kPause = 1;
  const kSeek = 2;
  const kStep = 3;
  const kKey = 4;

  const listeners = { frame: [] };
  const waiting = new Map(); // order id -> resolve
  let nextId = 1;
  let core = null; // the runtime, once loaded
  let current = null; // the newest view: {state, rgba, width, height, widthFraction, palette}
  let fresh = false; // a view not yet announced with "frame"
  let audio = null; // {context, ring}

  let readyResolve;
  let readyReject;
  const ready = new Promise((resolve, reject) => {
    readyResolve = resolve;
    readyReject = reject;
  });
  // Order 0 is the machine's own: standing at time 0 after loading.
  waiting.set(0, () => readyResolve());

  function loadScript(src) {
    return new Promise((resolve, reject) => {
      const s = document.createElement("script");
      s.src = src;
      s.onload = resolve;
      s.onerror = () => reject(new Error("velmaron: cannot load " + src));
      document.head.appendChild(s);
    });
  }

  // Copies the newest view out of the machine's memory: null if none came.
  function readView() {
    if (core === null || core._study_take_view() === 0) return null;
    const w = core._study_view_width();
    const h = core._study_view_height();
    const at = core._study_view_rgba();
    const pal = core._study_view_palette();
    const state = JSON.parse(core.UTF8ToString(core._study_view_json()));
    state.palette = new Uint8Array(core.HEAPU8.subarray(pal, pal + 768));
    return {
      state,
      width: w,
      height: h,
      widthFraction: core._study_view_width_fraction(),
      rgba: new Uint8ClampedArray(core.HEAPU8.subarray(at, at + w * h * 4)),
    };
  }

  // What an order leaves is shown at once, the machine standing still there: its own newest
  // view, or else the newest one still waiting for its sound.
  function takeView() {
    let view = readView();
    if (view === null && delayed.length > 0) view = delayed[delayed.length - 1].view;
    delayed.length = 0;
    if (view === null) return false;
    current = view;
    fresh = true;
    return true;
  }

  // While playing with sound, a picture waits until the sound of its moment is heard: the
  // machine writes its sound into the ring as it draws, and what the ring still holds plus
  // the context's own latency is heard later by that much. Shown at once, the picture would
  // lead its sound by the preroll and the output latency (about 60 to 100 ms), far more than
  // an eye and an ear forgive. Without sound (no context, or not running) nothing waits.
  const delayed = []; // [{view, due}] in the order they came, due in performance time (ms)
  function soundLag() {
    if (audio === null || audio.context.state !== "running") return 0;
    const L = globalThis.VelmaronLayout.ring;
    const base = audio.ring >> 2;
    const rate = core.HEAP32[base + L.kRate];
    if (!(rate > 0)) return 0;
    const queued = Atomics.load(core.HEAP32, base + L.kWritten) -
      Atomics.load(core.HEAP32, base + L.kRead);
    const latency = (audio.context.baseLatency || 0) + (audio.context.outputLatency || 0);
    return Math.min(0.5, Math.max(0, queued) / rate + latency);
  }
  function takePlayingView(now) {
    const view = readView();
    if (view !== null) {
      const lag = view.state.playing ? soundLag() : 0;
      delayed.push({ view, due: now + lag * 1000 });
    }
    let shown = null;
    while (delayed.length > 0 && delayed[0].due <= now) shown = delayed.shift().view;
    if (shown === null) return;
    current = shown;
    fresh = true;
  }

  function emit(name, value) {
    for (const fn of listeners[name] || []) {
      try {
        fn(value);
      } catch (error) {
        console.error(error);
      }
    }
  }

  function refresh(now) {
    requestAnimationFrame(refresh);
    takePlayingView(now);
    if (fresh && current !== null) {
      fresh = false;
      emit("frame", state());
    }
  }

  // Orders that move the machine (seeks, steps, set-ups) not yet carried out: while any is,
  // the machine runs flat out and publishes nothing, so state() says it is seeking.
  let moving = 0;

  function order(kind, time) {
    const moves = kind === kSeek || kind === kStep;
    if (moves) moving++;
    return ready.then(
      () =>
        new Promise((resolve) => {
          const id = nextId++;
          waiting.set(id, () => {
            if (moves) moving--;
            resolve();
          });
          core._study_post(kind, time, id);
        }),
    );
  }

  // The sound: the player's AudioWorklet on the ring of the present mixing rate, opened at
  // the first play (a gesture, as browsers want before sound).
  async function startAudio() {
    const ring = core._study_ring();
    if (ring === 0 || typeof AudioContext === "undefined") return;
    if (audio !== null && audio.ring === ring) {
      if (audio.context.state !== "running") await audio.context.resume().catch(() => {});
      return;
    }
    if (audio !== null) {
      audio.context.close().catch(() => {});
      audio = null;
    }
    const L = globalThis.VelmaronLayout.ring;
    const base = ring >> 2;
    const rate = core.HEAP32[base + L.kRate];
    try {
      const context = new AudioContext({ sampleRate: rate, latencyHint: "interactive" });
      audio = { context, ring };
      await context.audioWorklet.addModule("velmaron-worklet.js");
      const clockBase = Math.round(performance.now());
      Atomics.store(core.HEAP32, base + L.kClockBaseMs, clockBase);
      const node = new AudioWorkletNode(context, "velmaron-ring", {
        numberOfInputs: 0,
        numberOfOutputs: 1,
        outputChannelCount: [2],
        processorOptions: {
          memory: core.HEAPU8.buffer,
          words: ring,
          origin: performance.timeOrigin + clockBase,
        },
      });
      node.connect(context.destination);
      if (context.state !== "running") await context.resume().catch(() => {});
    } catch (error) {
      console.warn("velmaron: no sound output (" + error + ")");
    }
  }

  function state() {
    if (current === null) return null;
    return Object.assign({}, current.state, {
      seeking: current.state.seeking || moving > 0,
      geometry: Object.assign({}, current.state.geometry),
      palette: current.state.palette.slice(),
    });
  }

  function snapshot() {
    if (current === null) return null;
    const { width, height, rgba } = current;
    const rgb = new Uint8Array(width * height * 3);
    for (let i = 0, j = 0; i < rgb.length; i += 3, j += 4) {
      rgb[i] = rgba[j];
      rgb[i + 1] = rgba[j + 1];
      rgb[i + 2] = rgba[j + 2];
    }
    const s = current.state;
    return {
      time: s.time,
      order: s.order,
      row: s.row,
      mode: s.mode,
      width,
      height,
      rgb,
      palette: s.palette.slice(),
    };
  }

  window.velmaron = {
    ready,
    configure(setup = {}) {
      const keys = (setup.keys || []).map(Number);
      const rate = setup.rate || 44100;
      const args = setup.args || [];
      moving++;
      return ready.then(
        () =>
          new Promise((resolve) => {
            const id = nextId++;
            waiting.set(id, () => {
              moving--;
              resolve();
            });
            core.ccall("study_configure", null, ["number", "number", "string", "string"],
                       [id, rate, keys.map(String).join(","), args.join(" ")]);
          }),
      );
    },
    seek(t) {
      const to = Number(t);
      if (!Number.isFinite(to)) return Promise.reject(new RangeError("velmaron.seek: " + t));
      return order(kSeek, to);
    },
    play() {
      const done = order(kPlay, 0);
      ready.then(startAudio);
      return done;
    },
    pause() {
      // A paused machine writes no sound: the context need not run meanwhile.
      return order(kPause, 0).then(() => {
        if (audio !== null && audio.context.state === "running") {
          return audio.context.suspend().catch(() => {});
        }
      });
    },
    step: () => order(kStep, 0),
    key: () => order(kKey, 0),
    snapshot,
    state,
    picture() {
      if (current === null) return null;
      return {
        width: current.width,
        height: current.height,
        widthFraction: current.widthFraction,
        rgba: current.rgba.slice(),
      };
    },
    patternRows(orderIndex, fromRow, count) {
      if (core === null) return [];
      return JSON.parse(core.UTF8ToString(core._study_pattern_rows(orderIndex, fromRow, count)));
    },
    on(name, fn) {
      (listeners[name] = listeners[name] || []).push(fn);
    },
    off(name, fn) {
      listeners[name] = (listeners[name] || []).filter((f) => f !== fn);
    },
  };

  window.Module = {
    print: (line) => console.log(line),
    printErr: (line) => console.warn(line),
    velmaronStudyDone: (id) => {
      if (core === null) core = window.Module;
      takeView();
      const resolve = waiting.get(id);
      waiting.delete(id);
      if (resolve) resolve();
    },
    onRuntimeInitialized() {
      core = window.Module;
    },
    onAbort: (what) => readyReject(new Error("velmaron: the core stopped: " + what)),
  };

  (async () => {
    if (!globalThis.VelmaronLayout) await loadScript("velmaron-layout.js");
    await loadScript("velmaron-study-core.js");
  })().catch((error) => readyReject(error));
  requestAnimationFrame(refresh);
})();
