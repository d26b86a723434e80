// The renderer of the dark theme's backdrop: glowing threads pulled into a
// bundle around an eye that follows the pointer, streaks, dust, rings from
// clicks, a soft layer and bloom, drawn with WebGL2. It runs only while it
// is wanted, its layer is in view, the document is visible and the context
// is alive; it adapts its resolution to the measured frame times. Asleep for
// a while, it gives its context up and leaves its last picture in its place.
import { FrameTimer, Program, deleteTarget, makeTarget } from "./gl.js";
import { Pacing, canvasSize } from "./pacing.js";
import * as shaders from "./shaders.js";

const RING_LIFE = 1.9;
const SPARK_DRAWN = 1.7;
const TOUCH_HOLD = 4000;
const MAX_STEP = 0.1;
const FOLLOW = 0.4;
const RETURN = 0.65;
// The bundle's reach around the eye, in world units.
const REACH = 0.236;
// World units between neighbouring threads' base positions.
const SPACING = 1 / (380 * 0.16);
// Threads thin out (every second, fourth, … drawn) where neighbours would
// crowd closer than CROWDED_PX pixels, to a stride of MAX_THIN_STRIDE; and
// whatever the spacing, so that at most MAX_DRAWN threads are drawn, to a
// stride of MAX_STRIDE.
const CROWDED_PX = 2.2;
const MAX_THIN_STRIDE = 64;
const MAX_DRAWN = 2600;
const MAX_STRIDE = 256;
// Segments along a thread: one per so many layout pixels of height, within
// bounds; the fine ones near the eye and under rings.
const COARSE_SEGMENT_PX = 34;
const FINE_SEGMENT_PX = 20;
const MIN_COARSE_SEGMENTS = 16;
const MIN_FINE_SEGMENTS = 24;
const MAX_SEGMENTS = 96;
// How long the renderer sleeps before it gives its context up (ms): long
// enough that a pointer passing over a still picture does not build the
// programs again at every move.
const RELEASE_AFTER = 2000;
// While the page waits for the application's answer, drawings are held
// (the answer would wait behind one), for this long at most (ms).
const MOST_HELD_MS = 250;
const answerAwaited = () => (globalThis.__quenzoWaiting ?? 0) > 0;

const hex = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16) / 255);
// Passes add light, so colours become light energy first.
const energy = (h) => hex(h).map((c) => -Math.log(1 - 0.97 * Math.min(c, 0.96)));
const look = {
  background: hex("#0b0d14"),
  warm: energy("#E2AE45"),
  cool: energy("#5F8BEA"),
  white: energy("#EADBB9"),
  violet: energy("#8A6CFF"),
  dim: energy("#6A6E8D"),
  haze: energy("#3A4470"),
  dust: energy("#D8D0C8"),
};

export class Threads {
  constructor(frame, canvas, onFailure) {
    this.frame = frame;
    this.canvas = canvas;
    this.onFailure = onFailure;
    this.failedOnce = false;
    this.dead = false;
    this.active = false;
    this.inView = typeof IntersectionObserver === "undefined";
    this.visible = document.visibilityState !== "hidden";
    this.lost = false;
    this.running = false;
    this.dirty = true;
    this.frameId = 0;
    this.level = 0;
    this.layoutScale = 1;
    this.size = { w: 1, h: 1 };
    this.clock = 0;
    this.flow = 0;
    this.eye = null;
    this.velocity = [0, 0];
    this.swirl = 0;
    this.rings = [];
    this.ringCount = 0;
    this.pointer = { x: 0, y: 0, inside: false, moved: false, presses: [], holdUntil: 0 };
    this.frames = 0;
    this.drawn = 0;
    this.lastFrame = null;
    this.lastDraw = 0;
    this.pacing = new Pacing();
    this.timer = null;
    this.listeners = [];
    this.observers = [];
    this.reducedQuery = matchMedia("(prefers-reduced-motion: reduce)");
    this.reduced = this.reducedQuery.matches;
    // The page rests its endless motion when nobody is at the window: the
    // flow then stands still as under reduced motion, and frames stop once
    // the eye has settled.
    this.resting = document.documentElement.hasAttribute("data-rest");
    // The context exists only once the renderer may draw (a page that
    // starts hidden, as the panel's does, holds none), and is given up while
    // it sleeps: then `released`, with the last picture in `still`.
    this.gl = null;
    this.released = false;
    this.restoring = false;
    this.releaseTimer = 0;
    this.still = null;
    this.sinceRestore = 0;
    try {
      this.watch();
    } catch (e) {
      this.fail(e);
    }
  }

  // The context: made the first time, asked back after it was given up
  // (it comes back with the restored event, or at once if its loss is
  // still on its way).
  acquire() {
    if (this.gl && !this.released) return;
    if (this.gl) {
      if (this.restoring) return;
      this.restoring = true;
      if (this.lost) this.loser.restoreContext();
      return;
    }
    const gl = this.canvas.getContext("webgl2", { alpha: true, premultipliedAlpha: true, antialias: false, depth: false, stencil: false, preserveDrawingBuffer: false, powerPreference: "low-power" });
    if (!gl) throw new Error("webgl2 unavailable");
    this.gl = gl;
    this.loser = gl.getExtension("WEBGL_lose_context");
    this.build();
  }

  // A software GL keeps every program, target and canvas buffer in the
  // web process's memory (the scene and the canvas's buffers alone are
  // several copies of the window's pixels), so a renderer that sleeps for a
  // while gives them up: it draws its picture once more into a plain 2D
  // canvas over its own (the same pixels, so nothing changes on screen),
  // then shrinks its canvas and lets the context go.
  release() {
    clearTimeout(this.releaseTimer);
    this.releaseTimer = 0;
    const gl = this.gl;
    if (!gl || !this.loser || this.released || this.lost || this.dead || this.running) return;
    try {
      if (this.targets && this.eye) {
        this.draw(this.world(), REACH);
        this.keepPicture();
      }
      this.dropTargets();
      for (const p of Object.values(this.programs ?? {})) p.delete();
      this.programs = null;
      if (this.vao) gl.deleteVertexArray(this.vao);
      this.vao = null;
      this.timer = null;
      this.canvas.width = 1;
      this.canvas.height = 1;
      this.released = true;
      this.restoring = false;
      this.loser.loseContext();
    } catch (e) {
      this.fail(e);
    }
  }

  keepPicture() {
    const still = this.still ?? document.createElement("canvas");
    still.className = "bd-threads-still";
    still.width = this.canvas.width;
    still.height = this.canvas.height;
    still.getContext("2d").drawImage(this.canvas, 0, 0);
    if (!still.isConnected) this.canvas.before(still);
    this.still = still;
  }

  dropPicture() {
    if (!this.still) return;
    this.still.remove();
    this.still.width = 0;
    this.still.height = 0;
    this.still = null;
  }

  // Programs, buffers and what the context can render to.
  build() {
    const gl = this.gl;
    const s = shaders;
    this.programs = {
      sheet: new Program(gl, s.sheetVertex, s.sheetFragment),
      rivol: new Program(gl, s.rivolVertex, s.rivolFragment),
      dust: new Program(gl, s.dustVertex, s.pointFragment),
      sparks: new Program(gl, s.sparkVertex, s.pointFragment),
      haze: new Program(gl, s.fullVertex, s.hazeFragment),
      down: new Program(gl, s.fullVertex, s.downFragment),
      blur: new Program(gl, s.fullVertex, s.blurFragment),
      composite: new Program(gl, s.fullVertex, s.compositeFragment),
    };
    this.vao = gl.createVertexArray();
    this.floatTargets = !!gl.getExtension("EXT_color_buffer_float");
    this.format = this.floatTargets ? "packed" : "byte";
    this.timer = FrameTimer.make(gl);
    this.targets = null;
    this.targetSize = null;
  }

  on(target, type, handler, options) {
    target.addEventListener(type, handler, options);
    this.listeners.push(() => target.removeEventListener(type, handler, options));
  }

  watch() {
    if (typeof IntersectionObserver !== "undefined") {
      const seen = new IntersectionObserver((entries) => {
        const entry = entries[entries.length - 1];
        this.inView = entry.isIntersecting;
        this.update();
      });
      seen.observe(this.frame);
      this.observers.push(seen);
    }
    const sized = new ResizeObserver(() => this.wake());
    sized.observe(this.frame);
    this.observers.push(sized);
    this.on(document, "visibilitychange", () => {
      this.visible = document.visibilityState !== "hidden";
      this.update();
    });
    this.on(this.canvas, "webglcontextlost", (e) => {
      e.preventDefault();
      this.lost = true;
      this.targets = null;
      this.targetSize = null;
      // A loss it asked for is no wake; unless it was woken again before
      // the loss came through.
      if (this.released) {
        if (this.restoring) this.loser.restoreContext();
        return;
      }
      this.update();
    });
    this.on(this.canvas, "webglcontextrestored", () => {
      try {
        this.lost = false;
        this.released = false;
        this.restoring = false;
        this.sinceRestore = 0;
        this.build();
        this.update();
        this.wake();
      } catch (e) {
        this.fail(e);
      }
    });
    const rest = new MutationObserver(() => {
      const resting = document.documentElement.hasAttribute("data-rest");
      if (resting === this.resting) return;
      this.resting = resting;
      this.wake();
    });
    rest.observe(document.documentElement, { attributes: true, attributeFilter: ["data-rest"] });
    this.observers.push(rest);
    this.on(this.reducedQuery, "change", () => {
      this.reduced = this.reducedQuery.matches;
      this.wake();
    });
    const inFrame = (e) => {
      const box = this.frame.getBoundingClientRect();
      return e.clientX >= box.left && e.clientX < box.right && e.clientY >= box.top && e.clientY < box.bottom;
    };
    this.on(window, "pointermove", (e) => {
      if (!this.active) return;
      const inside = inFrame(e);
      if (!inside && !this.pointer.inside) return;
      this.pointer.x = e.clientX;
      this.pointer.y = e.clientY;
      this.pointer.inside = inside;
      this.pointer.moved = true;
      this.wake();
    }, { passive: true });
    const leave = (touch) => {
      this.pointer.inside = false;
      if (touch) {
        this.pointer.holdUntil = performance.now() + TOUCH_HOLD;
        clearTimeout(this.holdTimer);
        this.holdTimer = setTimeout(() => this.wake(), TOUCH_HOLD + 50);
      }
      this.wake();
    };
    this.on(document, "pointerleave", () => leave(false));
    this.on(window, "blur", () => leave(false));
    const lift = (e) => {
      if (e.pointerType === "touch" || e.pointerType === "pen") leave(true);
    };
    this.on(window, "pointerup", lift, { passive: true });
    this.on(window, "pointercancel", lift, { passive: true });
    this.on(window, "pointerdown", (e) => {
      if (!this.active || !inFrame(e)) return;
      if (e.pointerType === "mouse" && e.button !== 0) return;
      if (e.target?.closest?.('a, button, input, textarea, select, [role="button"]')) return;
      this.pointer.x = e.clientX;
      this.pointer.y = e.clientY;
      this.pointer.inside = true;
      this.pointer.moved = true;
      this.pointer.presses.push({ x: e.clientX, y: e.clientY });
      this.wake();
    }, { passive: true });
    this.on(window, "scroll", () => this.pointer.inside && this.wake(), { passive: true, capture: true });
  }

  setActive(on) {
    this.active = !!on;
    this.update();
  }

  // Whether it would run if it had a live context.
  wanted() {
    return this.active && this.inView && this.visible && !this.dead;
  }

  allowed() {
    return this.wanted() && !this.lost && !!this.gl && !this.released;
  }

  update() {
    if (this.wanted()) this.wake();
    else this.stop();
  }

  wake() {
    this.dirty = true;
    clearTimeout(this.releaseTimer);
    this.releaseTimer = 0;
    if (this.wanted() && (!this.gl || this.released)) {
      try {
        this.acquire();
      } catch (e) {
        this.fail(e);
        return;
      }
    }
    if (!this.running && this.allowed()) {
      this.running = true;
      this.lastFrame = null;
      // The time asleep is no frame time: pacing starts again from this drawing.
      this.lastDraw = 0;
      this.frameId = requestAnimationFrame((t) => this.tick(t));
    }
    // A wake that cannot run (a pointer over the light theme's page) leaves
    // it asleep, counting towards giving the context up.
    if (!this.running) this.sleep();
  }

  stop() {
    if (this.frameId) cancelAnimationFrame(this.frameId);
    this.frameId = 0;
    this.running = false;
    this.sleep();
  }

  // Asleep: the context goes after a while unless something wakes it.
  sleep() {
    if (this.releaseTimer || !this.gl || this.released || this.dead) return;
    this.releaseTimer = setTimeout(() => {
      this.releaseTimer = 0;
      if (!this.running) this.release();
    }, RELEASE_AFTER);
  }

  // For the tests and the look: what the renderer is doing.
  stats() {
    return { running: this.running, frames: this.frames, drawn: this.drawn, level: this.level, width: this.canvas.width, height: this.canvas.height, rings: this.rings.length, format: this.format, dead: this.dead, held: !!this.gl && !this.released, still: !!this.still };
  }

  tick(now) {
    this.frameId = 0;
    if (!this.allowed()) {
      this.running = false;
      this.sleep();
      return;
    }
    try {
      this.frameStep(now);
    } catch (e) {
      this.fail(e);
    }
  }

  world() {
    const { w, h } = this.size;
    return Math.min(h, w / 1.5) * 2.88;
  }

  toWorld(clientX, clientY) {
    const box = this.frame.getBoundingClientRect();
    const unit = this.world();
    return [(box.width / 2 - (clientX - box.left)) / unit, (box.height / 2 - (clientY - box.top)) / unit];
  }

  frameStep(now) {
    const step = this.lastFrame == null ? 0 : Math.min(MAX_STEP, (now - this.lastFrame) / 1000);
    this.lastFrame = now;
    this.frames += 1;
    this.size = { w: Math.max(1, this.frame.clientWidth), h: Math.max(1, this.frame.clientHeight) };
    const still = this.reduced || this.resting;
    if (!still) {
      this.clock = (this.clock + step * 0.32) % 36000;
      this.flow = (this.flow + step * 0.32 * 0.4) % 3600;
    }
    const unit = this.world();
    const reach = REACH;
    const pointer = this.pointer;
    const following = !this.reduced && (pointer.inside || performance.now() < pointer.holdUntil);
    for (const press of pointer.presses) if (!this.reduced) this.addRing(this.toWorld(press.x, press.y));
    pointer.presses = [];
    pointer.moved = false;
    const t = this.clock;
    const target = following
      ? this.toWorld(pointer.x, pointer.y)
      : [0.018 * Math.sin(0.37 * t) + 0.008 * Math.sin(0.91 * t + 2), 0.012 * Math.sin(0.23 * t + 1)];
    if (!this.eye) this.eye = [...target];
    const k = 5.8 / (following ? FOLLOW : RETURN);
    let left = step;
    while (left > 0) {
      const h = Math.min(left, 1 / 240);
      for (let a = 0; a < 2; a++) {
        this.velocity[a] += (k * k * (target[a] - this.eye[a]) - 2 * k * this.velocity[a]) * h;
        this.eye[a] += this.velocity[a] * h;
      }
      left -= h;
    }
    const off = Math.hypot(target[0] - this.eye[0], target[1] - this.eye[1]);
    const speed = Math.hypot(...this.velocity);
    if (off < 0.00001 && speed < 0.0001) {
      this.eye = [...target];
      this.velocity = [0, 0];
    }
    const swirlTarget = Math.max(-0.6, Math.min(0.6, 0.36 * this.velocity[0]));
    this.swirl += step > 0 ? (swirlTarget - this.swirl) * (1 - Math.exp(-step / 0.22)) : 0;
    if (Math.abs(this.swirl) < 1e-7) this.swirl = 0;
    const moving = off >= 0.00001 || speed >= 0.0001 || Math.abs(this.swirl) > 0.0001;
    for (const ring of this.rings) ring.age += step;
    this.rings = this.rings.filter((r) => r.age <= RING_LIFE);

    const rate = moving || this.rings.length ? 60 : still ? 0 : 0.128 * unit > 45 ? 60 : 30;
    // While the page holds its decorations for new results, or waits for an
    // answer (a while at most), the picture waits: a drawing would be one
    // more full composite before what the page is waiting for shows.
    // Drawings dearer than the page's thread can spare wait longer, moves
    // of the pointer too: the next one then shows where it has got to.
    const waiting = this.lastDraw > 0 && (document.documentElement.hasAttribute("data-settle")
      || (now - this.lastDraw < MOST_HELD_MS && answerAwaited())
      || now - this.lastDraw < this.pacing.spacing());
    if (!waiting && (this.dirty || (rate > 0 && now - this.lastDraw >= 1000 / rate - 2))) {
      const since = this.lastDraw ? now - this.lastDraw : 0;
      const began = performance.now();
      this.draw(unit, reach);
      this.pacing.spent(performance.now() - began);
      this.dirty = false;
      this.drawn += 1;
      const level = this.pacing.adapt(this.level, { now, since, rate, drawn: this.drawn, gpuTime: this.timer && (() => this.timer.read()) });
      if (level !== this.level) {
        this.level = level;
        this.dirty = true;
      }
      this.lastDraw = now;
      if (this.drawn % 30 === 0) this.measureScale();
      // The picture kept while the context was away goes once the canvas
      // has shown its own for a frame.
      if (this.still && ++this.sinceRestore >= 2) this.dropPicture();
    }
    if (rate > 0 || this.dirty) this.frameId = requestAnimationFrame((n) => this.tick(n));
    else {
      this.running = false;
      this.sleep();
    }
  }

  addRing(at) {
    if (this.rings.length >= 4) this.rings.shift();
    this.ringCount += 1;
    this.rings.push({ x: at[0], y: at[1], base: this.threadUnder(at), age: 0, strength: 0.4, number: this.ringCount });
  }

  // The thread under a point: its base position found by bisection on the
  // pinched map (the JS twin of the shader's, without the slow wander).
  threadUnder([px, py]) {
    const reach = REACH;
    const { pinch, waist, lean, lag, tilt } = this.shape();
    const eye = this.eye ?? [0, 0];
    const mapped = (bx) => {
      const dx = bx - eye[0];
      const dy = py - eye[1] + lag * dx;
      const g = Math.exp(-(dy * dy) / (waist * waist));
      const width = reach * (0.55 + tilt);
      const h = Math.exp(-(dx * dx) / (2 * width * width));
      return eye[0] + dx * (1 - pinch * g * h) + (lean - 0.6 * reach) * (dy / waist) * g * h;
    };
    let lo = px - 3 * reach - 1;
    let hi = px + 3 * reach + 1;
    for (let i = 0; i < 40; i++) {
      const mid = (lo + hi) / 2;
      if (mapped(mid) < px) lo = mid;
      else hi = mid;
    }
    const thread = Math.round(((lo + hi) / 2 - this.parallax()[0]) / SPACING);
    return thread;
  }

  shape() {
    const reach = REACH;
    const breathing = 0.06 * Math.sin((2 * Math.PI * this.clock) / 6);
    return {
      pinch: Math.min(0.97, 0.95 * (1 + breathing)),
      waist: 0.22 * (1 - 0.5 * breathing),
      lean: reach * (0.6 + 0.35 * this.swirl),
      lag: -0.16 * this.swirl,
      tilt: 0.45 + 0.25 * this.swirl,
    };
  }

  parallax() {
    const eye = this.eye ?? [0, 0];
    return [-0.036 * eye[0], -0.015 * eye[1]];
  }

  measureScale() {
    const width = this.frame.offsetWidth;
    if (!width) return;
    const scale = Math.max(1, Math.min(2, this.frame.getBoundingClientRect().width / width));
    if (Math.abs(scale - this.layoutScale) / this.layoutScale > 0.05) {
      this.layoutScale = scale;
      this.dirty = true;
    }
  }

  // A target in the best format the context renders to: packed float, then
  // half float from the first refusal, then 8-bit colour for everything.
  target(width, height, scene) {
    let made = makeTarget(this.gl, width, height, this.format);
    if (!made && this.format === "packed") {
      this.format = "half";
      made = makeTarget(this.gl, width, height, "half");
    }
    if (!made && this.format === "half" && scene) {
      this.format = "byte";
      made = makeTarget(this.gl, width, height, "byte");
    }
    if (!made) throw new Error("no render target can be made");
    return made;
  }

  dropTargets() {
    const gl = this.gl;
    for (const t of Object.values(this.targets ?? {})) deleteTarget(gl, t);
    this.targets = null;
  }

  resize(width, height) {
    if (this.targets && this.targetSize?.[0] === width && this.targetSize?.[1] === height) return;
    this.dropTargets();
    const quarter = [Math.ceil(width / 4), Math.ceil(height / 4)];
    const eighth = [Math.ceil(width / 8), Math.ceil(height / 8)];
    const scene = this.target(width, height, true);
    this.targets = {
      scene,
      soft: this.target(...quarter, false),
      a1: this.target(...quarter, false),
      a2: this.target(...quarter, false),
      b1: this.target(...eighth, false),
      b2: this.target(...eighth, false),
    };
    this.targetSize = [width, height];
  }

  draw(unit, reach) {
    const gl = this.gl;
    const { w, h } = this.size;
    const { factor, width, height } = canvasSize(w, h, globalThis.devicePixelRatio || 1, this.layoutScale, this.level);
    if (this.canvas.width !== width || this.canvas.height !== height) {
      this.canvas.width = width;
      this.canvas.height = height;
    }
    this.resize(width, height);
    const light = this.format === "byte" ? 0.25 : 1;
    this.timer?.begin();

    const shape = this.shape();
    const eye = this.eye;
    const parallax = this.parallax();
    const spacing = SPACING;
    const rings = new Float32Array(16);
    const more = new Float32Array(16);
    this.rings.forEach((r, i) => {
      rings.set([r.x, r.y, r.age, r.strength], i * 4);
      more.set([r.base, r.number, r.base * spacing + parallax[0], 0], i * 4);
    });
    const halfW = w / 2 / unit;
    const halfH = h / 2 / unit;
    const span = [-halfH - 0.03, halfH + 0.03];
    const common = (p) => p.use()
      .set("uFrame", w, h).set("uUnit", unit).set("uEye", eye[0], eye[1])
      .set("uShape", reach, shape.pinch, shape.waist, this.swirl)
      .set("uLean", shape.lean, shape.lag, shape.tilt)
      .set("uParallax", parallax[0], parallax[1])
      .set("uTime", this.clock).set("uFlow", this.flow).set("uSpacing", spacing)
      .set("uSpan", span[0], span[1]).set("uRings[0]", rings).set("uRingMore[0]", more)
      .set("uLight", light).set("uPointScale", factor);
    gl.bindVertexArray(this.vao);
    gl.enable(gl.BLEND);
    gl.blendFunc(gl.ONE, gl.ONE);
    const frame = { w, h, unit, reach, eye, parallax, spacing, halfW, common };
    const drawn = this.drawScene(frame);
    this.drawSoft(frame, drawn);
    this.bloom();
    this.composite(width, height);
    this.timer?.end();
  }

  // The scene: the sheet, streaks, dust and sparks. Returns the sheet's
  // program and the threads it spans, for the soft layer's strands.
  drawScene({ w, h, unit, reach, eye, parallax, spacing, halfW, common }) {
    const gl = this.gl;
    const t = this.targets;
    gl.bindFramebuffer(gl.FRAMEBUFFER, t.scene.framebuffer);
    gl.viewport(0, 0, t.scene.width, t.scene.height);
    gl.clearColor(0, 0, 0, 0);
    gl.clear(gl.COLOR_BUFFER_BIT);
    const margin = 2.2 * reach;
    const first = Math.floor((-halfW - margin - parallax[0]) / spacing);
    const last = Math.ceil((halfW + margin - parallax[0]) / spacing);
    let stride = 1;
    const apart = spacing * unit;
    while (stride < MAX_THIN_STRIDE && (apart * stride < CROWDED_PX || (last - first + 1) / stride > MAX_DRAWN)) stride *= 2;
    while (stride < MAX_STRIDE && (last - first + 1) / stride > MAX_DRAWN) stride *= 2;
    const sheet = common(this.programs.sheet)
      .set("uWarm", ...look.warm).set("uCool", ...look.cool).set("uWhite", ...look.white)
      .set("uViolet", ...look.violet).set("uDim", ...look.dim).set("uStrand", 0).set("uBright", stride);
    const coarse = Math.max(MIN_COARSE_SEGMENTS, Math.min(MAX_SEGMENTS, Math.ceil(h / COARSE_SEGMENT_PX)));
    const fine = Math.max(MIN_FINE_SEGMENTS, Math.min(MAX_SEGMENTS, Math.ceil(h / FINE_SEGMENT_PX)));
    const ranges = [];
    const start = Math.ceil(first / stride) * stride;
    if (this.rings.length) ranges.push([start, last, fine]);
    else {
      const nearLo = Math.ceil((eye[0] - 1.6 * reach - 0.02 - parallax[0]) / spacing / stride) * stride;
      const nearHi = Math.floor((eye[0] + 1.6 * reach + 0.02 - parallax[0]) / spacing);
      ranges.push([start, Math.min(last, nearLo - stride), coarse], [Math.max(start, nearLo), Math.min(last, nearHi), fine], [Math.max(start, nearLo, Math.floor(nearHi / stride) * stride + stride), last, coarse]);
    }
    for (const [lo, hi, segs] of ranges) {
      const count = Math.floor((hi - lo) / stride) + 1;
      if (count <= 0) continue;
      sheet.set("uK0", lo).set("uStride", stride).set("uSegs", segs);
      gl.drawArraysInstanced(gl.TRIANGLE_STRIP, 0, 2 * (segs + 1), count);
    }
    const eyeK = Math.round((eye[0] - parallax[0]) / spacing);
    common(this.programs.rivol).set("uWarm", ...look.warm).set("uWhite", ...look.white).set("uCool", ...look.cool)
      .set("uEyeK", eyeK).set("uSpreadK", (reach * 0.7) / spacing);
    gl.drawArraysInstanced(gl.TRIANGLE_STRIP, 0, 4, 700);
    const dust = Math.min(200000, Math.round((w * h) / 350));
    common(this.programs.dust).set("uDust", ...look.dust).set("uCluster", Math.round(dust * 0.3));
    gl.drawArrays(gl.POINTS, 0, dust);
    const sparking = this.rings.filter((r) => r.age < SPARK_DRAWN).length;
    if (sparking) {
      common(this.programs.sparks).set("uWhite", ...look.white).set("uWarm", ...look.warm);
      gl.drawArrays(gl.POINTS, 0, 360 * this.rings.length);
    }
    return { sheet, first, last, coarse };
  }

  // The soft layer: haze, ring glow and near strands at a quarter.
  drawSoft({ common }, { sheet, first, last, coarse }) {
    const gl = this.gl;
    const t = this.targets;
    gl.bindFramebuffer(gl.FRAMEBUFFER, t.soft.framebuffer);
    gl.viewport(0, 0, t.soft.width, t.soft.height);
    gl.clear(gl.COLOR_BUFFER_BIT);
    common(this.programs.haze).set("uHaze", ...look.haze).set("uWarm", ...look.warm);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
    const strands = Math.min(400, Math.max(1, Math.floor((last - first) / 6)));
    const strandStride = Math.max(1, Math.floor((last - first + 1) / strands));
    sheet.use().set("uStrand", 1).set("uBright", strandStride).set("uK0", first + Math.floor(strandStride / 2)).set("uStride", strandStride).set("uSegs", coarse);
    common(sheet);
    gl.drawArraysInstanced(gl.TRIANGLE_STRIP, 0, 2 * (coarse + 1), strands);
  }

  // Bloom at a quarter and an eighth.
  bloom() {
    const gl = this.gl;
    const t = this.targets;
    gl.disable(gl.BLEND);
    const pass = (program, source, into, extra) => {
      gl.bindFramebuffer(gl.FRAMEBUFFER, into.framebuffer);
      gl.viewport(0, 0, into.width, into.height);
      gl.activeTexture(gl.TEXTURE0);
      gl.bindTexture(gl.TEXTURE_2D, source.texture);
      program.use().set("uSource", 0);
      extra(program);
      gl.drawArrays(gl.TRIANGLES, 0, 3);
    };
    const down = this.programs.down;
    const blur = this.programs.blur;
    pass(down, t.scene, t.a1, (p) => p.set("uTexel", 1 / t.scene.width, 1 / t.scene.height));
    pass(blur, t.a1, t.a2, (p) => p.set("uStep", 1 / t.a1.width, 0));
    pass(blur, t.a2, t.a1, (p) => p.set("uStep", 0, 1 / t.a1.height));
    pass(down, t.a1, t.b1, (p) => p.set("uTexel", 0.5 / t.a1.width, 0.5 / t.a1.height));
    pass(blur, t.b1, t.b2, (p) => p.set("uStep", 1 / t.b1.width, 0));
    pass(blur, t.b2, t.b1, (p) => p.set("uStep", 0, 1 / t.b1.height));
  }

  // The composite onto the canvas.
  composite(width, height) {
    const gl = this.gl;
    const t = this.targets;
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    gl.viewport(0, 0, width, height);
    [t.scene, t.a1, t.b1, t.soft].forEach((target, i) => {
      gl.activeTexture(gl.TEXTURE0 + i);
      gl.bindTexture(gl.TEXTURE_2D, target.texture);
    });
    this.programs.composite.use().set("uScene", 0).set("uBloomA", 1).set("uBloomB", 2).set("uSoft", 3)
      .set("uBackground", ...look.background).set("uGain", this.format === "byte" ? 4 : 1);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
    gl.activeTexture(gl.TEXTURE0);
  }

  fail(error) {
    if (this.dead) return;
    this.dead = true;
    this.stop();
    console.warn("backdrop: threads disabled:", error?.message ?? String(error));
    for (const off of this.listeners) off();
    this.listeners = [];
    for (const o of this.observers) o.disconnect();
    this.observers = [];
    clearTimeout(this.holdTimer);
    clearTimeout(this.releaseTimer);
    this.dropPicture();
    const gl = this.gl;
    if (gl) {
      try {
        if (this.targets) this.dropTargets();
        for (const p of Object.values(this.programs ?? {})) p.delete();
        if (this.vao) gl.deleteVertexArray(this.vao);
        // The canvas's own buffers go now, not when the page's garbage is
        // next collected.
        this.canvas.width = 1;
        this.canvas.height = 1;
        if (!gl.isContextLost()) gl.getExtension("WEBGL_lose_context")?.loseContext();
      } catch {
        // The context is going away anyway.
      }
    }
    if (!this.failedOnce) {
      this.failedOnce = true;
      this.onFailure?.(error);
    }
  }
}
