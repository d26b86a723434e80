// The test stand-in for the application's bridge module. Commands are
// answered from what the test scripted (static answers given before the page
// loads, or functions set with __mock.on), held ones wait until the test
// releases them, and every call is checked against the shared command and op
// shapes, so the page cannot drift from the application's table.
const shapes = await (await fetch("/__shapes.json")).json();
const builtIn = new Set(["window:minimize", "window:toggle_maximize", "window:close", "window:hide", "window:start_dragging"]);
const setup = globalThis.__mockSetup ?? {};

const mock = {
  calls: [],
  violations: [],
  answers: { ...(setup.answers ?? {}) },
  // Handlers an init script put in place: they are there again after a
  // reload, so a test can keep the application's state across one.
  handlers: { ...(globalThis.__mockHandlers ?? {}) },
  held: new Set(setup.hold ?? []),
  pending: [],
  listeners: new Map(),
  drops: new Set(),
  on(key, fn) {
    this.handlers[key] = fn;
  },
  hold(key) {
    this.held.add(key);
  },
  unhold(key) {
    this.held.delete(key);
  },
  // Answers the held call number i (in arrival order among held calls).
  release(i, value, error) {
    const p = this.pending[i];
    if (!p || p.done) throw new Error(`no held call ${i}`);
    p.done = true;
    if (error !== undefined) p.reject(error);
    else p.resolve(value !== undefined ? value : p.answer());
  },
  emit(event, payload) {
    if (!shapes.events.includes(event)) this.violations.push(`event ${event} is not the application's`);
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler({ event, payload: payload ?? null });
  },
  drop(type, paths) {
    for (const handler of [...this.drops]) handler({ type, paths: paths ?? [] });
  },
  callsOf(key) {
    return this.calls.filter((c) => c.key === key);
  },
};
globalThis.__mock = mock;

const base64 = (v) => typeof v === "string" && v.length % 4 === 0 && /^[A-Za-z0-9+/]*={0,2}$/.test(v);
const whole = (v) => Number.isInteger(v) && v >= 0 && v <= 4294967295;
const kinds = {
  any: () => true,
  "optional any": () => true,
  text: (v) => typeof v === "string",
  "optional text": (v) => v == null || typeof v === "string",
  whole,
  "optional whole": (v) => v == null || whole(v),
  number: (v) => typeof v === "number" && Number.isFinite(v),
  "optional number": (v) => v == null || (typeof v === "number" && Number.isFinite(v)),
  flag: (v) => typeof v === "boolean",
  texts: (v) => Array.isArray(v) && v.every((t) => typeof t === "string"),
  bytes: (v) => Array.isArray(v) && v.every((b) => Number.isInteger(b) && b >= 0 && b <= 255),
  "optional base64": (v) => v == null || base64(v),
  "optional base64 list": (v) => v == null || (Array.isArray(v) && v.every((t) => t === null || base64(t))),
  settings: (v) => v != null && typeof v === "object" && !Array.isArray(v),
};

function check(where, shape, args) {
  for (const [key, kind] of Object.entries(shape)) {
    const optional = kind.startsWith("optional");
    if (!(key in args)) {
      if (!optional) mock.violations.push(`${where}: \`${key}\` is missing`);
      continue;
    }
    if (!kinds[kind](args[key])) mock.violations.push(`${where}: \`${key}\` is not ${kind}: ${JSON.stringify(args[key])?.slice(0, 80)}`);
  }
  for (const key of Object.keys(args)) if (!(key in shape)) mock.violations.push(`${where}: \`${key}\` is not read`);
}

function keyOf(command, args) {
  if (command !== "ask") return command;
  return `ask:${args?.request?.op}`;
}

export function invoke(command, args) {
  args = args ?? {};
  const key = keyOf(command, args);
  if (builtIn.has(command)) {
    mock.calls.push({ key, command, args });
    return Promise.resolve(null);
  }
  const shape = shapes.commands[command];
  if (!shape) mock.violations.push(`unknown command ${command}`);
  else {
    check(command, shape, args);
    if (shapes.never_from_page.includes(command)) mock.violations.push(`${command} is never sent by the page`);
  }
  if (command === "ask") {
    const request = args.request ?? {};
    const op = shapes.ops[request.op];
    if (!op) mock.violations.push(`unknown op ${request.op}`);
    else {
      const { op: _, ...fields } = request;
      check(`op ${request.op}`, op, fields);
    }
  }
  // A copy, so later changes by the page do not rewrite the record.
  const call = { key, command, args: JSON.parse(JSON.stringify(args)) };
  mock.calls.push(call);
  const answer = () => {
    const handler = mock.handlers[key];
    if (handler) return handler(command === "ask" ? args.request : args, call);
    if (key in mock.answers) {
      const a = mock.answers[key];
      if (a && typeof a === "object" && "error" in a && Object.keys(a).length === 1) throw a.error;
      return structuredClone(a);
    }
    return null;
  };
  return new Promise((resolve, reject) => {
    const settle = () => {
      try {
        const value = answer();
        Promise.resolve(value).then(resolve, reject);
      } catch (e) {
        reject(e);
      }
    };
    if (mock.held.has(key)) {
      mock.pending.push({ key, call, answer, done: false, resolve, reject });
    } else {
      // Answered on a later turn, as the real bridge does.
      queueMicrotask(settle);
    }
  });
}

export function listen(event, handler) {
  if (!shapes.events.includes(event)) mock.violations.push(`listens to ${event}, which the application never sends`);
  let set = mock.listeners.get(event);
  if (!set) mock.listeners.set(event, (set = new Set()));
  set.add(handler);
  return () => unlisten(event, handler);
}

export function unlisten(event, handler) {
  mock.listeners.get(event)?.delete(handler);
}

export function onDragDrop(handler) {
  mock.drops.add(handler);
  return () => mock.drops.delete(handler);
}

// As the real one: the path's text or its bytes. encodeURI's spelling for a
// UTF-8 path; a name that isn't UTF-8 has each of its other bytes as %XX.
export function fileUrl(path) {
  const bytes = typeof path === "string" ? new TextEncoder().encode(path) : path;
  try {
    return `http://files.test${encodeURI(new TextDecoder("utf-8", { fatal: true }).decode(bytes))}`;
  } catch {
    const kept = (b) => b < 0x80 && /[A-Za-z0-9;,/?:@&=+$\-_.!~*'()#]/.test(String.fromCharCode(b));
    return "http://files.test" + [...bytes].map((b) => (kept(b) ? String.fromCharCode(b) : "%" + b.toString(16).toUpperCase().padStart(2, "0"))).join("");
  }
}

export const minimize = () => invoke("window:minimize");
export const toggleMaximize = () => invoke("window:toggle_maximize");
export const closeWindow = () => invoke("window:close");
export const startDragging = () => invoke("window:start_dragging");
