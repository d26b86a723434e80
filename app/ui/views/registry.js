// Every view of the main window by name. A view module's default export has
// build(context), which returns the view's element; the context
// (main/window.js) names every operation a view may ask of the window.
import albums from "./albums.js";
import ask from "./ask.js";
import duplicates from "./duplicates.js";
import map from "./map.js";
import palette from "./palette.js";
import people from "./people.js";
import saved from "./saved.js";
import search from "./search.js";
import settings from "./settings.js";
import setup from "./setup.js";
import sketch from "./sketch.js";
import thread from "./thread.js";
import tidy from "./tidy.js";

export const views = { search, map, ask, albums, people, tidy, duplicates, thread, settings, setup, saved, palette, sketch };
