// While new results come in, the endless decorations hold still. Under a
// software compositor each of their frames is the whole window composited
// again, and the frames that show the new results wait behind them; held for
// the length of the entrance, they go on from where they stood, which nobody
// sees on loops of seconds.
const root = document.documentElement;
// The longest entrance: the last delayed card's rise and fade.
export const ENTRANCE = 500;
let timer = 0;

export function holdDecorations(ms = ENTRANCE) {
  root.setAttribute("data-settle", "");
  clearTimeout(timer);
  timer = setTimeout(() => {
    timer = 0;
    root.removeAttribute("data-settle");
  }, ms);
}
