// The sound output: plays the ring of 16-bit samples the web host's sound thread fills, in the
// machine's shared memory, its words as velmaron-layout.js numbers them.
//
// With each quantum it publishes its position counter: the frame offset between the context
// and the ring, and the epoch, the performance time at which the context would have taken its
// frame 0. The audio thread takes quanta in bursts, each at or after its time and never
// before, so the epoch is the earliest any quantum of the last second gives; the machine runs
// the counter on from it with its own clock, and the row it reports moves smoothly.
import "./velmaron-layout.js";

// The ring's word indices, written by the build from the web host's own definitions.
const { kCapacity, kChannels, kData, kWritten, kRead, kUnderruns, kStarted, kClosed,
        kFrameOffset, kOffsetValid, kQuanta, kEpochUs, kEpochValid, kWords } =
  globalThis.VelmaronLayout.ring;
// The epoch is the least over four spans of a quarter second each.
const kSpans = 4;

class VelmaronRing extends AudioWorkletProcessor {
  constructor(options) {
    super();
    const o = options.processorOptions;
    this.words = new Int32Array(o.memory, o.words, kWords);
    this.samples = new Int16Array(o.memory);
    this.started = false;
    // Date.now() is the one clock a worklet has; `origin` is the wall time of the page's
    // performance time in the ring's clock base word.
    this.origin = o.origin;
    this.spans = new Array(kSpans).fill(Infinity);
    this.span = 0;
    this.spanEnd = 0;
  }

  // The epoch, milliseconds after the clock base, by this quantum and the last second's.
  epoch() {
    const e = Date.now() - this.origin - (currentFrame * 1000) / sampleRate;
    if (currentFrame >= this.spanEnd) {
      this.span = (this.span + 1) % kSpans;
      this.spans[this.span] = Infinity;
      this.spanEnd = currentFrame + sampleRate / kSpans;
    }
    if (e < this.spans[this.span]) this.spans[this.span] = e;
    return Math.min(...this.spans);
  }

  process(inputs, outputs) {
    const w = this.words;
    Atomics.store(w, kEpochUs, Math.round(this.epoch() * 1000));
    Atomics.store(w, kEpochValid, 1);
    const left = outputs[0][0];
    const right = outputs[0][1] || left;
    const n = left.length;
    const capacity = w[kCapacity];
    const channels = w[kChannels];
    const data = w[kData] >> 1;
    const written = Atomics.load(w, kWritten);
    const read = Atomics.load(w, kRead);
    const k = Math.max(0, Math.min(n, written - read));
    if (k > 0) {
      if (!this.started) {
        this.started = true;
        Atomics.store(w, kStarted, 1);
      }
      // The first sample of this quantum is the context's currentFrame.
      Atomics.store(w, kFrameOffset, currentFrame - read);
      Atomics.store(w, kOffsetValid, 1);
    }
    const s = this.samples;
    for (let i = 0; i < k; i++) {
      const at = data + ((read + i) % capacity) * channels;
      const l = s[at] / 32768;
      left[i] = l;
      right[i] = channels === 2 ? s[at + 1] / 32768 : l;
    }
    for (let i = k; i < n; i++) {
      left[i] = 0;
      right[i] = 0;
    }
    if (k < n && this.started && Atomics.load(w, kClosed) === 0) Atomics.add(w, kUnderruns, 1);
    if (k > 0) {
      Atomics.store(w, kRead, read + k);
      Atomics.notify(w, kRead);
    }
    Atomics.add(w, kQuanta, 1);
    return true;
  }
}

registerProcessor("velmaron-ring", VelmaronRing);
