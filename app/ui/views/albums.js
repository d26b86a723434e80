// The albums view: pictures and videos the worker gathered by what they
// show, each titled with its name and, when most of it lies in one folder,
// that folder's name.
import { sendOp } from "../lib/commands.js";
import { folderTrail } from "../lib/format.js";
import { currentLanguage, locale, translate } from "../lib/text.js";
import { showError } from "../lib/toast.js";
import { doneState, fileTile, filesPill, groupCard, viewFrame } from "./groups.js";

export function albumName(name, language = currentLanguage()) {
  if (name == null) return translate("albums.unnamed");
  return (language === "vi" ? name.vi : name.en) ?? name.en ?? name.vi ?? translate("albums.unnamed");
}

// The folder's last name: what follows the last "›" or "/".
const lastName = (trail) => trail.slice(Math.max(trail.lastIndexOf("›"), trail.lastIndexOf("/")) + 1).trim();

export function albumTitle(name, files) {
  const counts = new Map();
  for (const f of files) {
    const trail = folderTrail(f.path);
    counts.set(trail, (counts.get(trail) ?? 0) + 1);
  }
  let best = null;
  let most = 0;
  for (const [trail, n] of counts) {
    if (n > most) {
      best = trail;
      most = n;
    }
  }
  const folder = best != null ? lastName(best) : "";
  return most > files.length / 2 && folder ? `${name} · ${folder}` : name;
}

const month = (seconds) => new Date(Number(seconds) * 1000).toLocaleDateString(locale(), { month: "short", year: "numeric" });

export function monthRange(files) {
  const first = month(files[0].modified);
  const last = month(files[files.length - 1].modified);
  return first === last ? first : `${first} – ${last}`;
}

export function openAlbumsView(content) {
  const { view, groups } = viewFrame(translate("albums.title"), translate("albums.body"));
  content.replaceChildren(view);
  (async () => {
    let albums = [];
    try {
      albums = (await sendOp({ op: "albums" }))?.albums ?? [];
    } catch (e) {
      showError(e);
    }
    // The worker may keep an album whose files are all gone.
    albums = albums.filter((a) => Array.isArray(a.files) && a.files.length > 0);
    if (!albums.length) return groups.replaceChildren(doneState(translate("albums.none")));
    groups.replaceChildren(...albums.map((album) =>
      groupCard(albumTitle(albumName(album.name), album.files), [monthRange(album.files), filesPill(album.files.length)], album.files.map((f) => fileTile(f)), 8)));
  })();
  return view;
}

export default {
  build(context) {
    return openAlbumsView(context.content);
  },
};
