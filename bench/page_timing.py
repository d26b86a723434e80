"""The page-side timing scripts the real-window benchmarks run through the
driver: the frame clock they share, and a user's key press in the panel to
its hits painted."""

# The start of the next animation frame, in the page's clock.
FRAME = "const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));"

# A key press in the panel to its hits painted, for each of the words: the
# list is emptied first and left `settle` ms to its idle view; then (a key
# event first when `keydown`, so the page wakes for it as for a real one)
# the text, the rows matching `rows` in the list, and the frame after the one
# that paints them. Gives [ms to the rows in the page, ms to painted] for
# each word, or {error} when the page failed.
# Arguments: words, {settle, keydown, rows}.
IN_PANEL = """
const done = arguments[arguments.length - 1];
const [words, {settle, keydown, rows}] = arguments;
(async () => {
  const input = document.querySelector('input.query');
  const results = document.querySelector('.results');
  """ + FRAME + """
  const out = [];
  for (const q of words) {
    // A fresh list each time: clear, wait for the idle view, then type.
    input.value = ''; input.dispatchEvent(new Event('input', {bubbles: true}));
    await new Promise((r) => setTimeout(r, settle));
    await frame(); await frame();
    const before = results.innerHTML;
    const t0 = performance.now();
    if (keydown) input.dispatchEvent(new KeyboardEvent('keydown', {key: q.at(-1), bubbles: true}));
    input.value = q; input.dispatchEvent(new Event('input', {bubbles: true}));
    const shown = await new Promise((resolve) => {
      const seen = new MutationObserver(() => {
        if (results.querySelector(rows) && results.innerHTML !== before) {
          seen.disconnect(); resolve(performance.now());
        }
      });
      seen.observe(results, {childList: true, subtree: true});
    });
    // The frame that starts after the rows went in paints them; the one
    // after it starts once that paint is done.
    await frame();
    const painted = await frame();
    out.push([shown - t0, painted - t0]);
  }
  done(out);
})().catch((e) => done({error: String(e)}));
"""
