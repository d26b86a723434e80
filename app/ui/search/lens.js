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

  moveTo(target, scroll = true) {
    const lens = this.element;
    if (!target) {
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
