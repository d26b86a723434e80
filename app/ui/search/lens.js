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
      const target = this.target;
      this.place(target, this.scroll);
      // Rows out of view are laid out at an estimated height until they
      // are first drawn, so a target below new rows can settle a frame
      // later: the lens follows it there.
      const at = target && [target.offsetLeft, target.offsetTop];
      requestAnimationFrame(() => {
        if (this.pending || this.target !== target || !target?.isConnected) return;
        if (target.offsetLeft !== at[0] || target.offsetTop !== at[1]) this.place(target, false);
      });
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
