// The page's two text tables and the translation of a key. The tables are
// put together from the areas of text/areas.js before anything is shown.
import { areas } from "../text/areas.js";

const tables = { en: {}, vi: {} };
let language = "en";
let current = tables.en;

// Reads every area of both tables (from the page or from the tests).
// All at once, merged in the areas' order: one after another, the page's
// start waited on two dozen round trips.
export async function loadTexts() {
  // Both languages at once: a second wave of requests would only wait.
  await Promise.all(["en", "vi"].map(async (code) => {
    const modules = await Promise.all(areas.map((area) => import(`../text/${code}/${area}.js`)));
    tables[code] = Object.assign({}, ...modules.map((m) => m.default));
  }));
  current = language === "vi" ? tables.vi : tables.en;
}

export function textTable(code) {
  return tables[code];
}

// "auto" follows the web view's language; any other value is used as is,
// but only "vi" has a table of its own.
export function setLanguage(value, browserLanguage = globalThis.navigator?.language ?? "") {
  language = value === "auto" ? (String(browserLanguage).toLowerCase().startsWith("vi") ? "vi" : "en") : String(value ?? "en");
  current = language === "vi" ? tables.vi : tables.en;
  if (globalThis.document) document.documentElement.lang = language;
  return language;
}

export function currentLanguage() {
  return language;
}

// The locale for numbers and dates.
export function locale() {
  return language === "vi" ? "vi-VN" : undefined;
}

// A text about a number of things: the key's ".one" twin when the number
// is one ("1 file", not "1 files"), else the key itself.
export function translateCount(key, count, values) {
  const one = `${key}.one`;
  return translate(Number(count) === 1 && (one in current || one in tables.en) ? one : key, values);
}

export function translate(key, values) {
  let text = current[key] ?? tables.en[key] ?? key;
  if (values) {
    for (const [name, value] of Object.entries(values)) text = text.replace(`{${name}}`, () => String(value));
  }
  return text;
}
