// Elements marked data-drag-region move the window when pressed on
// themselves (not on a control inside them).
export function startDragRegions(startDragging, onDoubleClick) {
  document.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || !e.target.hasAttribute?.("data-drag-region")) return;
    if (e.detail === 2) return;
    startDragging();
  });
  if (onDoubleClick)
    document.addEventListener("dblclick", (e) => {
      if (e.target.hasAttribute?.("data-drag-region")) onDoubleClick(e);
    });
}
