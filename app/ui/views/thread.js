// The thread view. Not built yet: it shows the placeholder.
import { placeholderView } from "./placeholder.js";

export default placeholderView("action.thread", "thread");
