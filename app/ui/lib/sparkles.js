// The sparkle bursts of a finished search and of a primary button.
const reduced = globalThis.matchMedia?.("(prefers-reduced-motion: reduce)").matches ?? false;
let alive = 0;

function particle(x, y, distance, size, cool) {
  if (alive > 40) return;
  const element = document.createElement("i");
  element.className = cool ? "rivol cool" : "rivol";
  Object.assign(element.style, { left: `${x}px`, top: `${y}px`, width: `${size}px`, height: `${size}px` });
  document.body.append(element);
  alive += 1;
  const angle = Math.random() * Math.PI * 2;
  const turn = -130 + Math.random() * 260;
  const dx = Math.cos(angle) * distance;
  const dy = Math.sin(angle) * distance;
  const animation = element.animate(
    [
      { transform: "translate(-50%, -50%) scale(0) rotate(0deg)", opacity: 1 },
      { transform: `translate(calc(-50% + ${dx * 0.6}px), calc(-50% + ${dy * 0.6}px)) scale(1) rotate(${turn * 0.6}deg)`, opacity: 1, offset: 0.35 },
      { transform: `translate(calc(-50% + ${dx}px), calc(-50% + ${dy}px)) scale(0) rotate(${turn}deg)`, opacity: 0 },
    ],
    { duration: 600 + 500 * Math.random(), easing: "cubic-bezier(0.2, 0.8, 0.3, 1)" },
  );
  animation.onfinish = () => {
    element.remove();
    alive -= 1;
  };
}

export function sparkleBurst(point, count, spread) {
  if (reduced) return;
  for (let i = 0; i < count; i++) particle(point.x, point.y, spread * (0.4 + 0.6 * Math.random()), 6 + 10 * Math.random(), i % 3 === 0);
}

// A finished search and a press of a primary button give off sparks.
export function startSparkles() {
  if (reduced) return;
  new MutationObserver((changes) => {
    for (const change of changes) {
      const box = change.target;
      if (!box.classList?.contains("searchbox")) continue;
      if (!String(change.oldValue ?? "").split(" ").includes("busy") || box.classList.contains("busy")) continue;
      const spark = box.querySelector(".spark");
      if (!spark) continue;
      // Measured with the next frame, not forced while the results change.
      requestAnimationFrame(() => {
        const r = spark.getBoundingClientRect();
        sparkleBurst({ x: r.left + r.width / 2, y: r.top + r.height / 2 }, 7, 46);
      });
    }
  }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ["class"], attributeOldValue: true });
  document.addEventListener("click", (e) => {
    if (e.target.closest?.(".button.primary")) sparkleBurst({ x: e.clientX, y: e.clientY }, 10, 70);
  });
}
