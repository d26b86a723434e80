// The sketch overlay. Not built yet: the drawing button shows the
// placeholder and gives no picture.
import { placeholderView } from "./placeholder.js";

const view = placeholderView("sketch.open", "pencil");

export default {
  ...view,
  // Resolves with the path of the drawing to search by, or null.
  async open(context) {
    context.showView("sketch");
    return null;
  },
};
