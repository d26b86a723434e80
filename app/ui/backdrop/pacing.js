// The backdrop's quality pacing: the canvas size each quality level draws
// at, within the pixel caps, and the level the measured drawing times ask
// for (lower when drawings run slow, higher again once they run fast).

export const LEVELS = [1, 0.85, 0.72, 0.6];
export const MAX_DPR = 2;
export const MAX_PIXELS = 3000000;
// Drawings before any is measured: the first ones compile and warm up.
const WARM_UP_DRAWINGS = 30;
// From the first measured drawing, how long before a sample counts (ms).
const SETTLE_MS = 6000;
// The frame budget is capped as at 30 frames a second (ms).
const MAX_BUDGET_MS = 33.4;
// The share of the budget the GPU may spend on the backdrop.
const GPU_SHARE = 0.7;
// The median is taken over this many samples, once this many are in.
const WINDOW = 15;
const QUORUM = 9;
// A median ratio to the budget above this is slow.
const SLOW_RATIO = 1.3;
// Seconds of slow drawings that lower the level (one stall counts a
// quarter second at most), and of fast ones that raise it.
const SLOW_FOR = 0.5;
const MOST_OF_ONE_STALL_MS = 250;
const FAST_FOR = 1.5;
// After a change, how long before the level may rise again (ms).
const HOLD_MS = 4000;
// The most of the page's thread the drawings may keep. Drawn on a processor,
// one drawing can take longer than many frames even at the last level, and
// the page's own work and the answers it waits for queue behind it and
// behind the composite it brings; so drawings that dear are spaced out
// further than their rate asks. A GPU's drawings cost the thread too little
// for this to slow them.
const DRAWING_SHARE = 0.2;
// The cost is the median of the last few drawings' times.
const COSTS = 5;

// Resolution factor and canvas size for a frame of w x h layout pixels.
export function canvasSize(w, h, dpr, layoutScale = 1, level = 0) {
  let factor = Math.min(dpr, MAX_DPR) * layoutScale * LEVELS[level];
  const area = w * h * factor * factor;
  if (area > MAX_PIXELS) factor *= Math.sqrt(MAX_PIXELS / area);
  return { factor, width: Math.max(1, Math.round(w * factor)), height: Math.max(1, Math.round(h * factor)) };
}

export class Pacing {
  constructor() {
    this.samples = [];
    this.slow = 0;
    this.fast = 0;
    this.hold = 0;
    this.settle = 0;
    this.costs = [];
    // Kept on the instance, so a test of what follows them need not wait
    // them out.
    this.warmUp = WARM_UP_DRAWINGS;
    this.settleMs = SETTLE_MS;
  }

  // How long (ms) one drawing kept the page's thread.
  spent(ms) {
    this.costs.push(ms);
    if (this.costs.length > COSTS) this.costs.shift();
  }

  // The least time (ms) from one drawing's start to the next one's, so that
  // drawing keeps at most DRAWING_SHARE of the page's thread.
  spacing() {
    if (!this.costs.length) return 0;
    const sorted = [...this.costs].sort((a, b) => a - b);
    return sorted[Math.floor(sorted.length / 2)] / DRAWING_SHARE;
  }

  // One sample per drawing, taken at now, since ms after the one before,
  // aiming at rate frames a second, as the drawn-th drawing; gpuTime, where
  // the context has a timer, gives the GPU milliseconds of a past drawing
  // (or null while none is in). Returns the level to draw at from now on:
  // it follows the median of the last samples.
  adapt(level, { now, since, rate, drawn, gpuTime }) {
    if (rate === 0 || drawn < this.warmUp || since <= 0) return level;
    if (!this.settle) this.settle = now + this.settleMs;
    const budget = Math.min(1000 / rate, MAX_BUDGET_MS);
    let sample = null;
    if (gpuTime) {
      const ms = gpuTime();
      if (ms != null) sample = ms / (GPU_SHARE * budget);
    } else if (document.readyState !== "complete") {
      this.slow = 0;
    } else {
      // Long gaps count: on a software renderer every frame can take more
      // than 100 ms, and those are the frames that most need a lower level.
      // A sleep is no gap (waking starts the pacing again); one stall cannot
      // outvote the median, and adds at most a quarter second below.
      sample = since / budget;
    }
    if (now < this.settle || sample == null) return level;
    this.samples.push(sample);
    if (this.samples.length > WINDOW) this.samples.shift();
    if (this.samples.length < QUORUM) return level;
    const sorted = [...this.samples].sort((a, b) => a - b);
    const ratio = sorted[Math.floor(sorted.length / 2)];
    if (ratio > SLOW_RATIO) {
      this.slow += Math.min(since, MOST_OF_ONE_STALL_MS) / 1000;
      this.fast = 0;
    } else {
      this.slow = 0;
      this.fast += since / 1000;
    }
    if (this.slow > SLOW_FOR && level < LEVELS.length - 1) {
      this.slow = 0;
      this.fast = 0;
      this.samples = [];
      this.hold = now + HOLD_MS;
      return level + 1;
    }
    if (this.fast > FAST_FOR && level > 0 && now >= this.hold) {
      this.fast = 0;
      this.samples = [];
      this.hold = now + HOLD_MS;
      return level - 1;
    }
    return level;
  }
}
