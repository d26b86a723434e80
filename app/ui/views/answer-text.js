// An answer's text as elements. Every piece of the model's text becomes a
// text node, so nothing in it can act as markup; only **bold**, the
// bracketed source numbers (as citation buttons) and line breaks are made
// into elements here.
const cites = /\[\s*(\d+(?:\s*,\s*\d+)*)\s*\]/g;

function plain(text, into) {
  let at = 0;
  for (const m of text.matchAll(cites)) {
    lines(text.slice(at, m.index), into);
    for (const n of m[1].split(",")) {
      const button = document.createElement("button");
      button.type = "button";
      button.className = "cite";
      button.dataset.source = String(Number(n.trim()));
      button.textContent = String(Number(n.trim()));
      into.append(button);
    }
    at = m.index + m[0].length;
  }
  lines(text.slice(at), into);
}

function lines(text, into) {
  text.split(/\r?\n/).forEach((line, i) => {
    if (i > 0) into.append(document.createElement("br"));
    if (line) into.append(document.createTextNode(line));
  });
}

// Fills element with the answer; returns it.
export function fillAnswer(element, answer) {
  const text = String(answer ?? "");
  let at = 0;
  for (const m of text.matchAll(/\*\*([\s\S]+?)\*\*/g)) {
    plain(text.slice(at, m.index), element);
    const bold = document.createElement("b");
    plain(m[1], bold);
    element.append(bold);
    at = m.index + m[0].length;
  }
  plain(text.slice(at), element);
  return element;
}
