// The command palette. Not built yet: Ctrl+K shows the placeholder.
import { placeholderView } from "./placeholder.js";

const view = placeholderView("placeholder.palette", "search");

export default {
  ...view,
  toggle(context) {
    context.showView(context.view() === "palette" ? "search" : "palette");
  },
};
