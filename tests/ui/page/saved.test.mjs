// Saved searches in the sidebar, in a real browser over the mock shell.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { answer, calls, emit, hit, launch, openPage, reply, screenshot, texts, violations, waitCalls } from "../harness.mjs";
import { settle } from "../stored.mjs";

let browser;
before(async () => (browser = await launch()));
after(() => browser?.close());

const dogs = { id: 1, name: "dog on the beach", query: "dog on the beach", created: 1700000000, fresh: 0 };
const lease = { id: 2, name: "lease", query: "lease pets clause", created: 1700000100, fresh: 0 };

// The worker's collections kept in the page: add, seen, remove and fresh counts.
async function saved(list, options = {}) {
  const opened = await openPage(browser, {
    ...options,
    answers: { "ask:search": reply([hit(1), hit(2)]), "ask:collections": { collections: list }, ...(options.answers ?? {}) },
  });
  const { page } = opened;
  await page.evaluate((l) => (globalThis.__collections = l), list);
  await answer(page, "ask:collections", () => ({ collections: structuredClone(globalThis.__collections) }));
  await answer(page, "ask:collection_add", (r) => {
    const all = globalThis.__collections;
    all.push({ id: all.length + 10, name: r.name, query: r.q, created: 1, fresh: 0 });
    return null;
  });
  await answer(page, "ask:collection_seen", (r) => {
    globalThis.__collections.find((c) => c.id === r.collection).fresh = 0;
    return null;
  });
  await answer(page, "ask:collection_remove", (r) => {
    globalThis.__collections = globalThis.__collections.filter((c) => c.id !== r.collection);
    return null;
  });
  await page.waitForSelector(".saved-list > *");
  return opened;
}

async function done({ page, context, errors }) {
  assert.deepEqual(await violations(page), []);
  assert.deepEqual(errors, []);
  await context.close();
}

const setFresh = (page, counts) => page.evaluate((c) => globalThis.__collections.forEach((s) => (s.fresh = c[s.id] ?? 0)), counts);

test("with no saved searches the sidebar says how to keep one", async () => {
  const p = await saved([]);
  assert.equal(await p.page.textContent(".saved-list .hint"), "Save a search to keep it here.");
  const [first] = await calls(p.page, "ask:collections");
  assert.deepEqual(first.args.request, { op: "collections", fresh: true });
  await done(p);
});

test("saving the same query twice lists it twice", async () => {
  const p = await saved([]);
  const { page } = p;
  await page.fill(".titlebar input.query", "sunset over water");
  await page.waitForSelector(".toolbar .save:not([hidden])");
  await page.click(".toolbar .save");
  await page.waitForSelector(".nav-item.saved");
  await page.click(".toolbar .save");
  await page.waitForFunction(() => document.querySelectorAll(".nav-item.saved").length === 2);
  assert.deepEqual(await texts(page, ".nav-item.saved .name"), ["sunset over water", "sunset over water"]);
  assert.deepEqual((await calls(page, "ask:collection_add")).map((c) => c.args.request), [
    { op: "collection_add", name: "sunset over water", q: "sunset over water" },
    { op: "collection_add", name: "sunset over water", q: "sunset over water" },
  ]);
  await done(p);
});

// "Save this search" kept its label after saving. It says "Saved" while
// the query is among the saved searches, whichever way it got there.
test("the save button says Saved while its query is kept, and Save this search again once it is not", async () => {
  for (const scheme of ["light", "dark"]) {
    const p = await saved([dogs], { scheme, answers: { get_config: { roots: [{ path: "/home/ana/Pictures", exclude: [] }], theme: scheme, accent: "gold", language: "en", setup_done: true, updates: false } } });
    const { page } = p;
    const label = () => page.evaluate(() => {
      const b = document.querySelector(".toolbar .save");
      return b.hidden ? null : [b.textContent, b.querySelector("svg") != null, b.classList.contains("kept")];
    });
    const typeQuery = async (q) => {
      const before = (await calls(page, "ask:search")).length;
      await page.fill(".titlebar input.query", q);
      await waitCalls(page, "ask:search", before + 1);
    };
    const steps = [
      ["typed", () => typeQuery("sunset over water"), ["Save this search", true, false]],
      ["saved", () => page.click(".toolbar .save"), ["Saved", true, true]],
      ["another query", () => typeQuery("harbour at night"), ["Save this search", true, false]],
      ["the saved one typed again", () => typeQuery("  sunset over water "), ["Saved", true, true]],
      ["one saved before, opened from the sidebar", () => page.click('.nav-item.saved[data-collection="1"]'), ["Saved", true, true]],
      ["removed from the sidebar", async () => {
        await page.hover('.nav-item.saved[data-collection="1"]');
        await page.click('.nav-item.saved[data-collection="1"] .remove');
      }, ["Save this search", true, false]],
    ];
    for (const [name, act, want] of steps) {
      await act();
      await page.waitForFunction((w) => {
        const b = document.querySelector(".toolbar .save");
        return !b.hidden && b.textContent === w;
      }, want[0]).catch(() => {});
      assert.deepEqual(await label(), want, `${scheme}: ${name}`);
      if (name === "saved") await screenshot(page, `main-saved-search-${scheme}`);
    }
    await done(p);
  }
});

test("an index run with new matches for two searches: two toasts, the second staying, and both counts", async () => {
  const p = await saved([dogs, lease]);
  const { page } = p;
  assert.equal(await page.locator(".nav-item.saved .fresh").count(), 0);
  await setFresh(page, { 1: 3, 2: 1200 });
  // The toasts replace one another; the one left is the last.
  await page.evaluate(() => {
    globalThis.__toasts = [];
    new MutationObserver((m) => m.forEach((r) => r.addedNodes.forEach((n) => n.classList?.contains("toast") && globalThis.__toasts.push(n.textContent)))).observe(document.body, { childList: true });
  });
  await emit(page, "index-finished");
  await page.waitForFunction(() => document.querySelectorAll(".nav-item.saved .fresh").length === 2);
  assert.deepEqual(await page.evaluate(() => globalThis.__toasts), ["3 new in “dog on the beach”", "1,200 new in “lease”"]);
  assert.deepEqual(await texts(page, ".toast"), ["1,200 new in “lease”"]);
  assert.deepEqual(await texts(page, ".nav-item.saved .fresh"), ["3", "1,200"]);
  await screenshot(page, "saved-fresh-light");
  await done(p);
});

test("a click runs the query and marks it seen only when it has new matches", async () => {
  const p = await saved([{ ...dogs, fresh: 2 }, lease]);
  const { page } = p;
  await page.click('.nav-item.saved[data-collection="2"]');
  const [search] = await waitCalls(page, "ask:search");
  assert.equal(search.args.request.q, "lease pets clause");
  assert.equal(await page.inputValue(".titlebar input.query"), "lease pets clause");
  await settle(page);
  assert.equal((await calls(page, "ask:collection_seen")).length, 0);
  const before = (await calls(page, "ask:collections")).length;
  await page.click('.nav-item.saved[data-collection="1"]');
  const [seen] = await waitCalls(page, "ask:collection_seen");
  assert.deepEqual(seen.args.request, { op: "collection_seen", collection: 1 });
  await waitCalls(page, "ask:collections", before + 1);
  await page.waitForFunction(() => !document.querySelector(".nav-item.saved .fresh"));
  await done(p);
});

test("remove takes it out without running it; a failure is told and the list stays", async () => {
  const p = await saved([dogs, lease]);
  const { page } = p;
  await page.hover('.nav-item.saved[data-collection="1"]');
  await page.click('.nav-item.saved[data-collection="1"] .remove');
  const [removed] = await waitCalls(page, "ask:collection_remove");
  assert.deepEqual(removed.args.request, { op: "collection_remove", collection: 1 });
  await page.waitForFunction(() => document.querySelectorAll(".nav-item.saved").length === 1);
  assert.equal((await calls(page, "ask:search")).length, 0);
  await answer(page, "ask:collection_remove", () => {
    throw "no such collection";
  });
  await page.hover('.nav-item.saved[data-collection="2"]');
  await page.click('.nav-item.saved[data-collection="2"] .remove');
  await page.waitForSelector('.toast:text-is("no such collection")');
  assert.deepEqual(await texts(page, ".nav-item.saved .name"), ["lease"]);
  // A refresh that fails leaves the list as it was.
  await answer(page, "ask:collections", () => {
    throw "the worker is gone";
  });
  const asked = (await calls(page, "ask:collections")).length;
  await emit(page, "index-finished");
  await waitCalls(page, "ask:collections", asked + 1);
  await settle(page);
  assert.deepEqual(await texts(page, ".nav-item.saved .name"), ["lease"]);
  await screenshot(page, "saved-hover-light");
  await done(p);
});

test("screenshot of the list in the dark theme", async () => {
  const p = await saved([{ ...dogs, fresh: 4 }, lease], { answers: { get_config: { roots: [{ path: "/home/ana/Pictures", exclude: [] }], theme: "dark", accent: "gold", language: "en", setup_done: true, updates: false } } });
  await p.page.hover('.nav-item.saved[data-collection="2"]');
  await screenshot(p.page, "saved-dark");
  await done(p);
});
