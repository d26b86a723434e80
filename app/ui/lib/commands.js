// The page's calls to the application: one wrapper per command it uses, one
// per worker op (each sent by sendOp through the `ask` command), events, and the thumbnail cache.
// A failed call rejects with the application's error text. Paths go out and
// come back in the form of paths.js, so a name that isn't UTF-8 still names
// its file.
import * as shell from "/shell.js";
import { fromWire, pathBytes, toWire } from "./paths.js";

const call = (command, args) => shell.invoke(command, toWire(args ?? {}));

export const sendOp = (request) => call("ask", { request }).then(fromWire);
export const getConfig = () => call("get_config");
export const setConfig = (settings) => call("set_config", { settings });
export const status = () => call("status");
export const indexNow = () => call("index_now");
export const indexRetry = () => call("index_retry");
export const estimate = (settings) => call("estimate", { settings });
export const modelDownload = () => call("model_download");
export const speedCheck = () => call("speed_check");
export const pickFolders = () => call("pick_folders");
export const pickExample = () => call("pick_example");
export const suggestedFolders = () => call("suggested_folders");
export const saveExample = (bytes, extension) => call("save_example", { bytes, extension });
export const openResult = (path, page = null, second = null) => call("open_result", { path, page, second });
export const reveal = (path) => call("reveal", { path });
export const copyFiles = (paths) => call("copy_files", { paths });
export const openMain = (view = null, query = null) => call("open_main", { view, query });
export const hidePanel = () => call("hide_panel");
export const openSite = (rest) => call("open_site", { rest });
export const appVersion = () => call("app_version");
export const launchTarget = () => call("launch_target");
export const ocrLanguages = () => call("ocr_languages");
export const thumbnail = (path, side) => call("thumbnail", { path, side });

// The worker ops the shared parts send; the views send their own through sendOp.
export const ops = {
  search: ({ q, typing = false, limit = 30 }) => sendOp({ op: "search", q, typing, limit }),
  similar: ({ file, q = "", limit = 30 }) => sendOp({ op: "similar", file, q, limit }),
  example: ({ path, q = "", limit = 30 }) => sendOp({ op: "example", path, q, limit }),
  faceExample: ({ path, limit = 30 }) => sendOp({ op: "face_example", path, limit }),
  moments: ({ file, q }) => sendOp({ op: "moments", file, q }),
  text: ({ segment }) => sendOp({ op: "text", segment }),
  page: ({ path, page, side = 1400 }) => sendOp({ op: "page", path, page, side }),
  frame: ({ path, second, side = 640 }) => sendOp({ op: "frame", path, second, side }),
};

// Calls handler(payload) for each such event; returns a function that stops it.
export function onEvent(event, handler) {
  return shell.listen(event, (e) => handler(e.payload));
}

export const fileUrl = (path) => shell.fileUrl(pathBytes(path));
export const onDragDrop = (handler) => shell.onDragDrop(handler);
export const windowOps = {
  minimize: () => shell.minimize(),
  toggleMaximize: () => shell.toggleMaximize(),
  close: () => shell.closeWindow(),
  startDragging: () => shell.startDragging(),
};

const thumbs = new Map();

// One promise per side and path for the page's life; a failure is forgotten
// so the next request asks again.
export function thumbnailUrl(path, side = 256) {
  const key = `${side}|${path}`;
  let promise = thumbs.get(key);
  if (!promise) {
    promise = thumbnail(path, side).then((png) => fileUrl(png));
    thumbs.set(key, promise);
    promise.catch(() => thumbs.delete(key));
  }
  return promise;
}

// A PDF page as a card shows it, for a hit on a later page than the first
// (the thumbnail is the first page): the worker's render, one per path,
// page and side for the page's life. Renders are asked one after another,
// and one whose card has left the page by its turn is not asked at all, so
// a search typed meanwhile waits behind one render at most rather than a
// grid's worth. wanted() tells whether the card is still shown; a render
// that several cards wait for is asked while any of them is.
const pages = new Map();
let pageTurn = Promise.resolve();
export function pageUrl(path, page, side = 480, wanted = () => true) {
  const key = `${side}|${page}|${path}`;
  let entry = pages.get(key);
  if (!entry) {
    const wants = [];
    const promise = pageTurn.then(() => {
      // Past its turn the cards are not held any more.
      const shown = wants.splice(0).some((w) => w());
      entry.started = true;
      if (!shown) throw new Error("not shown");
      return ops.page({ path, page, side });
    }).then((reply) => {
      if (!reply?.path) throw new Error("no page");
      return fileUrl(reply.path);
    });
    entry = { promise, wants, started: false };
    pageTurn = promise.catch(() => {});
    pages.set(key, entry);
    promise.catch(() => pages.delete(key));
  }
  if (!entry.started) entry.wants.push(wanted);
  return entry.promise;
}
