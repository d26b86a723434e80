// The glass lens that glides to the selected item of a container.
export class SelectionLens {
  constructor(container) {
    this.container = container;
    this.element = document.createElement("div");
    this.element.className = "lens";
    container.prepend(this.element);
  }

  // The container's content is replaced often; the lens goes back first.
  attach() {
    if (this.element.parentNode !== this.container) this.container.prepend(this.element);
  }

  // Measured on the next frame, so a list just rebuilt is laid out once,
  // by the frame itself, rather than forced right away.
  moveTo(target, scroll = true) {
    this.target = target;
    this.scroll = scroll;
    if (this.pending) return;
    this.pending = requestAnimationFrame(() => {
      this.pending = 0;
      this.place(this.target, this.scroll);
    });
  }

  place(target, scroll) {
    const lens = this.element;
    if (!target || !target.isConnected) {
      lens.classList.remove("on");
      return;
    }
    this.attach();
    const hidden = !lens.classList.contains("on");
    if (hidden) lens.style.transition = "none";
    lens.style.width = `${target.offsetWidth}px`;
    lens.style.height = `${target.offsetHeight}px`;
    lens.style.transform = `translate(${target.offsetLeft}px, ${target.offsetTop}px)`;
    lens.classList.add("on");
    if (hidden) {
      void lens.offsetWidth;
      lens.style.transition = "";
    }
    if (scroll) target.scrollIntoView({ block: "nearest" });
  }
}
