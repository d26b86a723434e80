// The light that follows the pointer over the elements marked data-light.
export function pointerLight(container) {
  let pending = null;
  container.addEventListener("pointermove", (e) => {
    const first = pending == null;
    pending = { x: e.clientX, y: e.clientY };
    if (!first) return;
    requestAnimationFrame(() => {
      const { x, y } = pending;
      pending = null;
      for (const element of container.querySelectorAll("[data-light]")) {
        const box = element.getBoundingClientRect();
        element.style.setProperty("--mx", `${x - box.left}px`);
        element.style.setProperty("--my", `${y - box.top}px`);
      }
    });
  });
}
