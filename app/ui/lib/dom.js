// Building elements. Markup enters the page only as the escaper's output:
// makeElement sets innerHTML from a value made by markExcerpt or
// markQuery, never from a plain text.
import { excerptHtml, highlightHtml } from "./html.js";
import { iconShapes } from "./icons.js";

const made = new WeakSet();

function markup(html) {
  const m = Object.freeze({ html });
  made.add(m);
  return m;
}

// An excerpt with the worker's «marks».
export function markExcerpt(excerpt) {
  return markup(excerptHtml(excerpt));
}

// A text with the query's words marked.
export function markQuery(text, query) {
  return markup(highlightHtml(text, query));
}

function isChild(value) {
  return value == null || value === false || typeof value === "string" || typeof value === "number" || value instanceof Node;
}

function append(element, child) {
  if (child == null || child === false) return;
  element.append(child instanceof Node ? child : String(child));
}

export function makeElement(spec, props, ...children) {
  const [tag, ...classes] = spec.split(".");
  const element = document.createElement(tag || "div");
  if (classes.length) element.classList.add(...classes);
  if (isChild(props)) {
    append(element, props);
  } else {
    for (const [key, value] of Object.entries(props)) {
      if (value == null || value === false) continue;
      if (key === "html") {
        if (!made.has(value)) throw new TypeError("markup must come from the escaper");
        element.innerHTML = value.html;
      } else if (key === "innerHTML" || key === "outerHTML") {
        throw new TypeError("markup must come from the escaper");
      } else if (key.startsWith("on") && typeof value === "function") {
        element.addEventListener(key.slice(2), value);
      } else if (key === "style" && typeof value === "object") {
        Object.assign(element.style, value);
      } else if (key in element && key !== "list") {
        element[key] = value;
      } else {
        element.setAttribute(key, value === true ? "" : String(value));
      }
    }
  }
  for (const child of children) append(element, child);
  return element;
}

const svgNs = "http://www.w3.org/2000/svg";
const filled = new Set(["spark", "play"]);

// A failure in the page's own words, with the worker's or the
// application's text under it: small, selectable and whole in its title,
// since it may be long or technical. The detail is left out when empty.
export function failureBlock(sentence, detail) {
  const text = typeof detail === "string" ? detail : detail?.message ?? "";
  return makeElement("div.failure", { role: "alert" },
    makeElement("div.failure-line", sentence),
    text ? makeElement("div.failure-detail", { title: text }, text) : null);
}

export function makeIcon(name, size = 18) {
  const svg = document.createElementNS(svgNs, "svg");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("width", String(size));
  svg.setAttribute("height", String(size));
  svg.setAttribute("class", "icon");
  svg.setAttribute("aria-hidden", "true");
  svg.setAttribute("stroke-linecap", "round");
  svg.setAttribute("stroke-linejoin", "round");
  svg.setAttribute("stroke-width", "1.6");
  if (filled.has(name)) {
    svg.setAttribute("fill", "currentColor");
    svg.setAttribute("stroke", "none");
  } else {
    svg.setAttribute("fill", "none");
    svg.setAttribute("stroke", "currentColor");
  }
  for (const [tag, attrs] of iconShapes[name] ?? []) {
    const shape = document.createElementNS(svgNs, tag);
    for (const [k, v] of Object.entries(attrs)) shape.setAttribute(k, v);
    svg.append(shape);
  }
  return svg;
}

// A text field whose keys stay its own (the page's shortcuts don't see
// them) and whose Enter runs go.
export function submitOnEnter(input, go) {
  input.addEventListener("keydown", (e) => {
    e.stopPropagation();
    if (e.key === "Enter") {
      e.preventDefault();
      go();
    }
  });
  input.addEventListener("keyup", (e) => e.stopPropagation());
}
