// The page of the web edition: starts the demo (velmaron.js) after a click, draws the newest
// picture at each of the browser's refreshes, passes the keys on, and opens the sound output
// when the demo asks for it. The machine itself runs on a worker thread and keeps its own time;
// nothing here ever waits for it.
//
// The URL is the command line: ?args=/R gives the demo the /R switch (several arguments are
// separated by spaces). Every line the demo writes to its console goes to console.log as on
// standard output; the end adds "velmaron: exit N".
"use strict";

(function () {
  const screen = document.getElementById("screen");
  const canvas = document.getElementById("view");
  const start = document.getElementById("start");
  const note = document.getElementById("note");
  const full = document.getElementById("full");
  const draw2d = canvas.getContext("2d", { alpha: false });

  // The shared memory's layout, written by the build from the web host's definitions.
  const { kRate, kRead, kLatencyUs, kClockBaseMs } = VelmaronLayout.ring;
  const P = VelmaronLayout.picture;

  let running = false; // the Start button was pressed
  let ready = false;   // the program's runtime is up
  let image = null;
  let fraction = 1;
  let audio = null;
  // What the page costs its own thread: the time spent taking and drawing each picture.
  const drawing = { pictures: 0, totalMs: 0, maxMs: 0 };

  // The picture's box: the largest 4:3 box that fits, centred; the picture spans `fraction`
  // of its width at full height.
  function layout() {
    const w = screen.clientWidth;
    const h = screen.clientHeight;
    let boxW = w;
    let boxH = h;
    if (w * 3 >= h * 4) boxW = Math.round((h * 4) / 3);
    else boxH = Math.round((w * 3) / 4);
    const picW = Math.round(boxW * fraction);
    canvas.style.width = picW + "px";
    canvas.style.height = boxH + "px";
    canvas.style.left = Math.floor((w - picW) / 2) + "px";
    canvas.style.top = Math.floor((h - boxH) / 2) + "px";
  }

  // Takes the newest picture from the machine, if one came, and draws it.
  function frame() {
    requestAnimationFrame(frame);
    if (!ready) return;
    const t0 = performance.now();
    const p = Module._web_take_picture();
    if (p === 0) return;
    const w = Module.HEAP32[(p + P.width) >> 2];
    const h = Module.HEAP32[(p + P.height) >> 2];
    const f = Module.HEAPF32[(p + P.widthFraction) >> 2];
    const pixels = Module.HEAPU32[(p + P.pixels) >> 2];
    if (image === null || image.width !== w || image.height !== h) {
      canvas.width = w;
      canvas.height = h;
      image = draw2d.createImageData(w, h);
      canvas.style.display = "block";
    }
    if (f !== fraction || canvas.style.width === "") {
      fraction = f;
      layout();
    }
    image.data.set(Module.HEAPU8.subarray(pixels, pixels + w * h * 4));
    draw2d.putImageData(image, 0, 0);
    const ms = performance.now() - t0;
    drawing.pictures++;
    drawing.totalMs += ms;
    drawing.maxMs = Math.max(drawing.maxMs, ms);
  }

  function fullScreen() {
    if (document.fullscreenElement) document.exitFullscreen();
    else screen.requestFullscreen().catch(() => {});
  }

  function mods(e) {
    return (e.shiftKey ? 1 : 0) | (e.ctrlKey ? 2 : 0) | (e.altKey ? 4 : 0) |
           (e.getModifierState("CapsLock") ? 8 : 0) | (e.getModifierState("NumLock") ? 16 : 0);
  }

  function key(e, down) {
    if (!ready || e.metaKey) return;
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
    if (Module.ccall("web_key", "number", ["string", "number", "number"],
                     [e.code, mods(e), down ? 1 : 0])) {
      e.preventDefault();
    }
  }

  // The sound output at the rate the demo asked for, fed by the worklet from the ring.
  async function openAudio(words, outputOffset) {
    const base = words >> 2;
    const rate = Module.HEAP32[base + kRate];
    if (audio !== null) {
      clearInterval(audio.timer);
      audio.context.close();
      audio = null;
    }
    try {
      const context = new AudioContext({ sampleRate: rate, latencyHint: "interactive" });
      await context.audioWorklet.addModule("velmaron-worklet.js");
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
      node.connect(context.destination);
      audio = { context, base, offset: outputOffset >> 3, timer: 0 };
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
      // Without sound the ring is drained at the rate it was filled for, so that the music,
      // and with it the show, keeps time.
      console.warn("velmaron: no sound output (" + error + "); the music plays silently");
      const began = performance.now();
      const taken = Atomics.load(Module.HEAP32, base + kRead);
      setInterval(() => {
        const due = taken + Math.floor(((performance.now() - began) * rate) / 1000);
        Atomics.store(Module.HEAP32, base + kRead, due);
        Atomics.notify(Module.HEAP32, base + kRead);
      }, 10);
    }
  }

  function run() {
    if (!window.crossOriginIsolated) {
      note.textContent = "This page needs its server to send Cross-Origin-Opener-Policy: " +
                         "same-origin and Cross-Origin-Embedder-Policy: require-corp.";
      console.error("velmaron: the page is not cross-origin isolated");
      return;
    }
    start.remove();
    note.remove();
    const query = new URLSearchParams(location.search).get("args");
    window.Module = {
      arguments: query ? query.split(/\s+/).filter((a) => a !== "") : [],
      print: (line) => console.log(line),
      printErr: (line) => console.warn(line),
      velmaronLine: (line) => console.log(line),
      onRuntimeInitialized: () => {
        ready = true;
      },
      velmaronOpenAudio: openAudio,
      velmaronEnd: (report) => {
        report.pictures = drawing.pictures;
        report.drawMeanMs = drawing.pictures > 0 ? drawing.totalMs / drawing.pictures : 0;
        report.drawMaxMs = drawing.maxMs;
        window.velmaronReport = report;
      },
    };
    const script = document.createElement("script");
    script.src = "velmaron.js";
    document.body.appendChild(script);
    running = true;
  }

  start.addEventListener("click", run);
  full.addEventListener("click", fullScreen);
  window.addEventListener("keydown", (e) => key(e, true));
  window.addEventListener("keyup", (e) => key(e, false));
  window.addEventListener("blur", () => {
    if (ready) Module.ccall("web_key", "number", ["string", "number", "number"], ["", 0, 2]);
  });
  window.addEventListener("resize", layout);
  document.addEventListener("fullscreenchange", layout);
  // The page's picture for tests and curious visitors: the drawing figures so far.
  window.velmaronDrawing = drawing;
  requestAnimationFrame(frame);
})();
