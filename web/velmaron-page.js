// The player's page of the web edition. It fetches the program (velmaron.js, its worker, the
// wasm and the data) as soon as the page opens, with a progress bar, and starts the demo on
// Start (browsers allow sound only after a gesture) from those bytes, so that nothing is
// fetched twice: the workers load the one copy of velmaron.js from a Blob URL, and the wasm and
// the data package are handed over as they came. It draws the newest picture at each of the
// browser's refreshes, passes keys, taps and the on-screen keys on, and opens the sound output
// when the demo asks for it. The machine runs on a worker thread and keeps its own time;
// nothing here ever waits for it.
//
// The URL is the command line: ?args=/R gives the demo the /R switch (several arguments are
// separated by spaces); ?filter=sharp|nearest|linear chooses the picture's filter, as
// VELMARON_FILTER does on the desktop. Every line the demo writes to its console goes to
// console.log as on standard output; the end adds "velmaron: exit N". Whatever goes wrong is
// said in a line on the page, naming the file and why.
"use strict";

(function () {
  const $ = (id) => document.getElementById(id);
  const screen = $("screen");
  const display = $("display");
  const view = $("view");
  const sharp = $("sharp");
  const about = $("about");
  const startButton = $("start");
  const bar = $("bar");
  const bytesLine = $("bytes");
  const problemList = $("problems");
  const keysPanel = $("keys");
  const ended = $("ended");
  const muteButton = $("mute");
  const volumeSlider = $("volume");
  const stopButton = $("stop");
  const displayContext = display.getContext("2d", { alpha: false });
  const viewContext = view.getContext("2d", { alpha: false });
  const sharpContext = sharp.getContext("2d", { alpha: false });

  const params = new URLSearchParams(location.search);
  const filters = ["sharp", "nearest", "linear"];
  let filter = params.get("filter") || "sharp";

  let started = false; // Start was pressed
  let ready = false;   // the program's runtime is up
  let over = false;    // the program has ended
  let image = null;
  let fraction = 1;
  let held = false;    // a picture given by showPicture stays; the machine's are not taken
  let geometryDirty = true;
  let inTextMode = true;
  let audio = null;
  // What the page costs its own thread: the time spent taking and drawing each picture.
  const drawing = { pictures: 0, totalMs: 0, maxMs: 0 };

  // --- Lines on the page ---------------------------------------------------------------------
  const problems = [];
  function say(text, kind) {
    const li = document.createElement("li");
    li.textContent = text;
    if (kind === "note") li.className = "note";
    problemList.appendChild(li);
    problems.push(text);
    // A problem after Start brings the panel back, so the line is seen over a still picture.
    if (started && kind !== "note") showAbout(true);
  }

  if (!window.VelmaronLayout) {
    window.velmaronPage = { problems };
    fetch("velmaron-layout.js", { method: "HEAD" }).then((r) => {
      say(r.ok ? "velmaron-layout.js: did not run (broken); the demo cannot start."
               : `velmaron-layout.js: not found on the server (${r.status}); the demo cannot start.`);
    }, () => say("velmaron-layout.js: could not be fetched; the demo cannot start."));
    bytesLine.textContent = "";
    return;
  }
  // The shared memory's layout, written by the build from the web host's definitions.
  const { kRate, kRead, kLatencyUs, kClockBaseMs } = VelmaronLayout.ring;
  const P = VelmaronLayout.picture;

  if (!filters.includes(filter)) {
    say(`?filter=${filter} is not one of ${filters.join(", ")}; the picture uses sharp.`, "note");
    filter = "sharp";
  }

  // --- Loading -------------------------------------------------------------------------------
  // The program's files, in the sizes the build wrote down (velmaron-files.json), fetched at
  // once and counted as they come; a file shorter than its size was cut on the way.
  const files = { "velmaron.js": null, "velmaron.worker.js": null, "velmaron.wasm": null,
                  "velmaron.data": null };
  const sizes = {};
  const got = {};
  let failed = false;
  const format = (n) => (n / 1e6).toFixed(2) + " MB";

  function progress() {
    let have = 0;
    let total = 0;
    let known = true;
    for (const name of Object.keys(files)) {
      have += got[name] || 0;
      if (sizes[name] > 0) total += sizes[name];
      else known = false;
    }
    const percent = known && total > 0 ? Math.floor((have * 100) / total) : 0;
    bar.firstElementChild.style.width = percent + "%";
    bar.setAttribute("aria-valuenow", String(percent));
    bytesLine.textContent = known
      ? `${format(have)} of ${format(total)} (${percent}%)`
      : `${format(have)} loaded`;
  }

  async function fetchFile(name) {
    let response;
    try {
      response = await fetch(name, { cache: "no-cache" });
    } catch (error) {
      throw new Error(`${name}: could not be fetched (${error.message || error}).`);
    }
    if (!response.ok) {
      throw new Error(response.status === 404
        ? `${name}: not found on the server (404).`
        : `${name}: the server answered ${response.status} ${response.statusText}.`);
    }
    // Without a size from the build, an unencoded answer's Content-Length is the next best.
    const length = Number(response.headers.get("Content-Length"));
    const encoded = (response.headers.get("Content-Encoding") || "identity") !== "identity";
    if (!(sizes[name] > 0) && length > 0 && !encoded) sizes[name] = length;
    const chunks = [];
    let have = 0;
    const reader = response.body.getReader();
    for (;;) {
      let part;
      try {
        part = await reader.read();
      } catch (error) {
        throw new Error(`${name}: cut short, the connection broke after ${have} bytes.`);
      }
      if (part.done) break;
      chunks.push(part.value);
      have += part.value.length;
      got[name] = have;
      progress();
    }
    const expected = sizes[name];
    if (expected > 0 && have !== expected) {
      throw new Error(have < expected
        ? `${name}: cut short, ${have} of its ${expected} bytes came.`
        : `${name}: ${have} bytes came, not the ${expected} it has; it does not belong to this page.`);
    }
    const bytes = new Uint8Array(have);
    let at = 0;
    for (const c of chunks) {
      bytes.set(c, at);
      at += c.length;
    }
    return bytes.buffer;
  }

  async function load() {
    // A browser that cannot run the demo is told so before it fetches 2 MB for nothing.
    if (!checkBrowser()) {
      bytesLine.textContent = "";
      return;
    }
    try {
      const r = await fetch("velmaron-files.json", { cache: "no-cache" });
      if (!r.ok) throw new Error(`not found on the server (${r.status})`);
      Object.assign(sizes, await r.json());
    } catch (error) {
      say(`velmaron-files.json: ${error.message || error}; the files' sizes go unchecked.`, "note");
    }
    progress();
    // The worklet is fetched when the sound opens; asked for now, a missing one is said early.
    fetch("velmaron-worklet.js", { method: "HEAD", cache: "no-cache" }).then((r) => {
      if (!r.ok) {
        say(`velmaron-worklet.js: ${r.status === 404 ? "not found on the server" : "the server answered"} ` +
            `(${r.status}); the demo will play without sound.`, "note");
      }
    }, () => {});
    const results = await Promise.allSettled(Object.keys(files).map(async (name) => {
      files[name] = await fetchFile(name);
    }));
    for (const r of results) {
      if (r.status === "rejected") {
        failed = true;
        say(r.reason.message + " The demo cannot start; reloading the page may help.");
      }
    }
    if (failed) {
      bytesLine.textContent += " - incomplete";
      return;
    }
    startButton.disabled = false;
    bytesLine.textContent = `${bytesLine.textContent} - ready`;
    startButton.focus({ preventScroll: true });
  }

  // What the browser must have; each lack is said as the visitor can read it.
  function checkBrowser() {
    if (typeof WebAssembly !== "object") {
      say("This browser has no WebAssembly, which the demo is compiled to: it cannot run here.");
      return false;
    }
    if (!window.crossOriginIsolated || typeof SharedArrayBuffer !== "function") {
      say("This page cannot run the demo here: the site does not serve it cross-origin " +
          "isolated, and without that the browser gives it no shared memory for its threads. " +
          "A site publishing it with the isolation headers (see the README), or the desktop " +
          "edition, will play it.");
      console.error("velmaron: the page is not cross-origin isolated");
      return false;
    }
    if (typeof AudioWorkletNode !== "function") {
      say("This browser has no AudioWorklet: the demo plays without sound.", "note");
    }
    return true;
  }

  // --- The picture ---------------------------------------------------------------------------
  // Two plain drawImage steps on 2D canvases give the desktop's sharp filter as it is: hard
  // edges up to the whole multiple (SharpSize), then linear down to the area (DisplayRect),
  // with no shader program to keep or lost context to handle; both rules come from the C++
  // geometry the window uses, through the program's exports.
  function rect(ptr) {
    const at = ptr >> 2;
    return { x: Module.HEAP32[at], y: Module.HEAP32[at + 1], w: Module.HEAP32[at + 2],
             h: Module.HEAP32[at + 3] };
  }

  function fitCanvas() {
    const ratio = window.devicePixelRatio || 1;
    const w = Math.max(1, Math.round(display.clientWidth * ratio));
    const h = Math.max(1, Math.round(display.clientHeight * ratio));
    if (display.width !== w || display.height !== h) {
      display.width = w;
      display.height = h;
    }
  }

  function paint() {
    fitCanvas();
    const W = display.width;
    const H = display.height;
    if (geometryDirty) {
      displayContext.fillStyle = "#000";
      displayContext.fillRect(0, 0, W, H);
      geometryDirty = false;
    }
    if (image === null || !ready) return;
    const area = rect(Module._web_display_rect(W, H, fraction));
    if (area.w <= 0 || area.h <= 0) return;
    let source = view;
    let smooth = filter === "linear";
    if (filter === "sharp") {
      const size = rect(Module._web_sharp_size(view.width, view.height, area.w, area.h));
      if (size.w === area.w && size.h === area.h) {
        smooth = false; // a whole multiple already: hard edges straight to the area
      } else {
        if (sharp.width !== size.w || sharp.height !== size.h) {
          sharp.width = size.w;
          sharp.height = size.h;
        }
        sharpContext.imageSmoothingEnabled = false;
        sharpContext.drawImage(view, 0, 0, size.w, size.h);
        source = sharp;
        smooth = true;
      }
    }
    displayContext.imageSmoothingEnabled = smooth;
    // Linear ("low"): the better qualities filter with wider kernels that ring at hard edges.
    displayContext.imageSmoothingQuality = "low";
    displayContext.drawImage(source, area.x, area.y, area.w, area.h);
  }

  function showRgba(w, h, f, rgba) {
    if (image === null || image.width !== w || image.height !== h) {
      view.width = w;
      view.height = h;
      image = viewContext.createImageData(w, h);
      view.dataset.shown = "1";
      geometryDirty = true;
    }
    if (f !== fraction) {
      fraction = f;
      geometryDirty = true;
    }
    image.data.set(rgba);
    viewContext.putImageData(image, 0, 0);
    const text = w === 720 && h === 400;
    if (text !== inTextMode) {
      inTextMode = text;
      updateTouchKeys();
    }
    paint();
  }

  // Takes the newest picture from the machine, if one came, and draws it.
  function frame() {
    requestAnimationFrame(frame);
    if (!ready) return;
    if (held) {
      if (geometryDirty) paint();
      return;
    }
    const t0 = performance.now();
    const p = Module._web_take_picture();
    if (p === 0) {
      if (geometryDirty) paint();
      return;
    }
    const w = Module.HEAP32[(p + P.width) >> 2];
    const h = Module.HEAP32[(p + P.height) >> 2];
    const f = Module.HEAPF32[(p + P.widthFraction) >> 2];
    const pixels = Module.HEAPU32[(p + P.pixels) >> 2];
    showRgba(w, h, f, Module.HEAPU8.subarray(pixels, pixels + w * h * 4));
    const ms = performance.now() - t0;
    drawing.pictures++;
    drawing.totalMs += ms;
    drawing.maxMs = Math.max(drawing.maxMs, ms);
  }

  // --- Keys, taps, the on-screen keys -----------------------------------------------------------
  function fullScreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else if (screen.requestFullscreen) screen.requestFullscreen().catch(() => {});
  }

  function mods(e) {
    return (e.shiftKey ? 1 : 0) | (e.ctrlKey ? 2 : 0) | (e.altKey ? 4 : 0) |
           (e.getModifierState("CapsLock") ? 8 : 0) | (e.getModifierState("NumLock") ? 16 : 0);
  }

  function sendKey(code, modifiers, down) {
    if (!ready || over) return 0;
    return Module.ccall("web_key", "number", ["string", "number", "number"],
                        [code, modifiers, down]);
  }
  // A press and its release, as a tap or a button gives them.
  function strike(code, modifiers) {
    sendKey(code, modifiers, 1);
    sendKey(code, modifiers, 0);
  }

  function key(e, down) {
    if (!ready || e.metaKey) return;
    // The page's own controls keep their keys while they have the focus: the volume slider,
    // and the panel's links and buttons while it is open.
    if (e.target instanceof HTMLInputElement) return;
    if (!about.hidden && e.target instanceof HTMLElement && e.target.closest("#about")) return;
    if (down && e.altKey && (e.code === "Enter" || e.code === "NumpadEnter")) {
      // The page's own key: full screen, never a keystroke for the machine.
      e.preventDefault();
      if (!e.repeat) fullScreen();
      return;
    }
    // The browser's own repeats are dropped: the host repeats as a PC's keyboard does.
    if (down && e.repeat) {
      e.preventDefault();
      return;
    }
    if (sendKey(e.code, mods(e), down ? 1 : 0)) e.preventDefault();
  }

  const coarse = window.matchMedia("(pointer: coarse)").matches ||
                 (navigator.maxTouchPoints > 0 && !window.matchMedia("(pointer: fine)").matches);
  let touched = coarse;
  function updateTouchKeys() {
    keysPanel.hidden = !(touched && ready && !over && inTextMode && about.hidden);
  }
  for (const button of keysPanel.querySelectorAll("button")) {
    const code = button.dataset.code;
    let down = false;
    const release = () => {
      if (down) sendKey(code, 0, 0);
      down = false;
    };
    button.addEventListener("pointerdown", (e) => {
      e.preventDefault();
      down = true;
      sendKey(code, 0, 1); // held down, it repeats as a PC's key does
    });
    button.addEventListener("pointerup", release);
    button.addEventListener("pointercancel", release);
    button.addEventListener("pointerleave", release);
    button.addEventListener("contextmenu", (e) => e.preventDefault());
  }
  // During the show a tap on the picture is a key press: a space, which ends the part on screen.
  display.addEventListener("pointerdown", (e) => {
    if (e.pointerType === "touch") {
      touched = true;
      updateTouchKeys();
    }
    if (!ready || over || inTextMode) return;
    e.preventDefault();
    strike("Space", 0);
  });

  // --- Controls: sound, stop, about, full screen, ending ------------------------------------
  function stored(name, fallback) {
    try {
      const v = localStorage.getItem("velmaron." + name);
      return v === null ? fallback : v;
    } catch {
      return fallback;
    }
  }
  function store(name, value) {
    try {
      localStorage.setItem("velmaron." + name, String(value));
    } catch {}
  }
  let muted = stored("muted", "0") === "1";
  let volume = Math.min(100, Math.max(0, Number(stored("volume", "80")) || 0));
  volumeSlider.value = String(volume);
  function applySound() {
    muteButton.textContent = muted ? "Sound off" : "Sound on";
    muteButton.setAttribute("aria-pressed", muted ? "true" : "false");
    if (audio !== null && audio.gain) {
      const level = muted ? 0 : (volume / 100) ** 2; // the slider in steps the ear hears as even
      audio.gain.gain.setTargetAtTime(level, audio.context.currentTime, 0.02);
    }
  }
  applySound();
  muteButton.addEventListener("click", () => {
    muted = !muted;
    store("muted", muted ? 1 : 0);
    applySound();
  });
  volumeSlider.addEventListener("input", () => {
    volume = Number(volumeSlider.value);
    store("volume", volume);
    if (muted && volume > 0) {
      muted = false;
      store("muted", 0);
    }
    applySound();
  });

  function showAbout(show) {
    about.hidden = !show;
    $("close").hidden = !(show && started);
    updateTouchKeys();
  }
  $("info").addEventListener("click", () => showAbout(about.hidden));
  $("close").addEventListener("click", () => showAbout(false));
  $("full").addEventListener("click", fullScreen);
  stopButton.addEventListener("click", () => {
    // Ctrl+C, as the keyboard gives it: the demo stops as after Ctrl-Break.
    strike("KeyC", 2);
  });
  // A restart is a fresh page: the files come from the cache, revalidated in a few hundred bytes.
  $("again").addEventListener("click", () => location.reload());

  // A button clicked gives the focus back, so that the next key goes to the demo.
  for (const button of document.querySelectorAll("#bar2 button, #ended button")) {
    button.addEventListener("click", () => button.blur());
  }

  // The controls fade while the show runs and the pointer rests.
  let idleTimer = 0;
  function awake() {
    document.body.classList.remove("idle");
    clearTimeout(idleTimer);
    // On a touch screen they stay: a tap on the picture is a key, not a way to call them back.
    if (started && !over && !touched) {
      idleTimer = setTimeout(() => document.body.classList.add("idle"), 3000);
    }
  }
  window.addEventListener("pointermove", awake);
  window.addEventListener("pointerdown", awake);

  function end(code) {
    over = true;
    stopButton.disabled = true;
    updateTouchKeys();
    awake();
    const text = {
      0: "The show is over.",
      255: "The demo was stopped (Ctrl+C).",
      203: "The demo stopped: its PC ran out of memory (run-time error 203).",
    }[code] ?? `The demo stopped with an error (exit code ${code}); its line is on the screen.`;
    $("ended-text").textContent = text;
    ended.hidden = false;
  }

  // --- Sound ---------------------------------------------------------------------------------
  // Without sound the ring is drained at the rate it was filled for, so that the music, and
  // with it the show, keeps time.
  function drainSilently(base, rate) {
    const began = performance.now();
    const taken = Atomics.load(Module.HEAP32, base + kRead);
    return setInterval(() => {
      const due = taken + Math.floor(((performance.now() - began) * rate) / 1000);
      Atomics.store(Module.HEAP32, base + kRead, due);
      Atomics.notify(Module.HEAP32, base + kRead);
    }, 10);
  }

  // The sound output at the rate the demo asked for, fed by the worklet from the ring.
  async function openAudio(words, outputOffset) {
    const base = words >> 2;
    const rate = Module.HEAP32[base + kRate];
    if (audio !== null) {
      clearInterval(audio.timer);
      if (audio.context) audio.context.close();
      audio = null;
    }
    if (typeof AudioWorkletNode !== "function") {
      audio = { context: null, gain: null, timer: drainSilently(base, rate) };
      return;
    }
    try {
      const context = new AudioContext({ sampleRate: rate, latencyHint: "interactive" });
      try {
        await context.audioWorklet.addModule("velmaron-worklet.js");
      } catch (error) {
        context.close();
        throw new Error("velmaron-worklet.js did not load (" + (error.message || error) + ")");
      }
      // The worklet's epoch counts from this performance time; it has only the wall clock,
      // so it is given the wall time of the same moment.
      const clockBase = Math.round(performance.now());
      Atomics.store(Module.HEAP32, base + kClockBaseMs, clockBase);
      const node = new AudioWorkletNode(context, "velmaron-ring", {
        numberOfInputs: 0,
        numberOfOutputs: 1,
        outputChannelCount: [2],
        processorOptions: {
          memory: Module.HEAPU8.buffer,
          words: words,
          origin: performance.timeOrigin + clockBase,
        },
      });
      // Volume after the worklet: the ring and its clock never see it.
      const gain = context.createGain();
      node.connect(gain).connect(context.destination);
      audio = { context, gain, base, offset: outputOffset >> 3, timer: 0 };
      applySound();
      // The host counts what waits in the context's output as not heard yet; the output
      // timestamp says when what is played now reaches the listener.
      // The offset between the two clocks is steady; single timestamps jitter with the audio
      // thread's wake-ups, so the median of the last second's is kept.
      const offsets = [];
      const measure = () => {
        const latency = (context.baseLatency || 0) + (context.outputLatency || 0);
        Atomics.store(Module.HEAP32, base + kLatencyUs, Math.round(latency * 1e6));
        const stamp = context.getOutputTimestamp();
        // A stamp taken before the first quantum reached the output pairs times that say
        // nothing yet (about 10 ms off).
        if (stamp.contextTime * rate >= 128) {
          offsets.push(stamp.performanceTime - stamp.contextTime * 1000);
          if (offsets.length > 21) offsets.shift();
          const sorted = [...offsets].sort((a, b) => a - b);
          Module.HEAPF64[audio.offset] = sorted[sorted.length >> 1];
        }
      };
      measure();
      audio.timer = setInterval(measure, 50);
      if (context.state !== "running") await context.resume();
    } catch (error) {
      say(`No sound output (${error.message || error}): the demo plays without sound.`, "note");
      console.warn("velmaron: no sound output (" + error + "); the music plays silently");
      audio = { context: null, gain: null, timer: drainSilently(base, rate) };
    }
  }

  // --- Start ---------------------------------------------------------------------------------
  function run() {
    if (started || startButton.disabled) return;
    started = true;
    document.body.classList.add("started");
    startButton.disabled = true;
    startButton.blur();
    showAbout(false);
    $("load").hidden = false;
    const blob = (name) => URL.createObjectURL(new Blob([files[name]], { type: "text/javascript" }));
    const mainUrl = blob("velmaron.js");
    const workerUrl = blob("velmaron.worker.js");
    const query = params.get("args");
    window.Module = {
      arguments: query ? query.split(/\s+/).filter((a) => a !== "") : [],
      // The bytes fetched already: no second download of anything.
      mainScriptUrlOrBlob: mainUrl,
      wasmBinary: files["velmaron.wasm"],
      getPreloadedPackage: (name) =>
        name.endsWith("velmaron.data") ? files["velmaron.data"] : null,
      locateFile: (path) => (path === "velmaron.worker.js" ? workerUrl : path),
      print: (line) => console.log(line),
      printErr: (line) => console.warn(line),
      velmaronLine: (line) => console.log(line),
      onRuntimeInitialized: () => {
        ready = true;
        stopButton.disabled = false;
        geometryDirty = true;
        updateTouchKeys();
        awake();
      },
      onAbort: (what) => {
        say(`The demo stopped inside the browser: ${what}.`);
        end(1);
      },
      velmaronOpenAudio: openAudio,
      velmaronEnd: (report) => {
        report.pictures = drawing.pictures;
        report.drawMeanMs = drawing.pictures > 0 ? drawing.totalMs / drawing.pictures : 0;
        report.drawMaxMs = drawing.maxMs;
        window.velmaronReport = report;
        end(report.exitCode);
      },
    };
    const script = document.createElement("script");
    script.src = mainUrl;
    script.onerror = () => say("velmaron.js: could not be run. Reloading the page may help.");
    document.body.appendChild(script);
  }

  startButton.addEventListener("click", run);
  window.addEventListener("keydown", (e) => key(e, true));
  window.addEventListener("keyup", (e) => key(e, false));
  window.addEventListener("blur", () => sendKey("", 0, 2));
  window.addEventListener("resize", () => (geometryDirty = true));
  document.addEventListener("fullscreenchange", () => (geometryDirty = true));
  window.addEventListener("error", (e) => {
    if (started) say(`Page error: ${e.message}`);
  });

  // The page for tests and curious visitors: the drawing figures so far, the lines said, and
  // a way to hold the screen on a picture of one's own (RGBA bytes), drawn as the machine's are.
  window.velmaronDrawing = drawing;
  window.velmaronPage = {
    problems,
    showPicture(w, h, f, rgba) {
      held = true;
      showRgba(w, h, f, rgba);
    },
  };
  requestAnimationFrame(frame);
  load();
})();
