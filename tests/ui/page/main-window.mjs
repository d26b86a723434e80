// What the main window's page tests share: one browser per test file, the
// window opened over a reply of seven dated hits, a query typed and its
// cards awaited, and a test's end (no command off its shape, no page error).
import assert from "node:assert/strict";
import { after, before } from "node:test";
import { calls, hit, launch, openPage, reply, violations, waitCalls } from "../harness.mjs";

let browser;
// Starts the browser for the tests of the file that calls it, at top level,
// and closes it after them.
export function useBrowser() {
  before(async () => (browser = await launch()));
  after(() => browser?.close());
}
export const currentBrowser = () => browser;

// A moment in the middle of month m of year y, in the worker's seconds.
export const month = (y, m) => new Date(y, m - 1, 10, 12).getTime() / 1000;

// Seven hits over four months of 2024 and one of 2020, the last one weak.
export const spread = [
  hit(1, { modified: month(2024, 1) }), hit(2, { modified: month(2024, 1) }), hit(3, { modified: month(2024, 3) }),
  hit(4, { modified: month(2024, 4) }), hit(5, { modified: month(2024, 4) }), hit(6, { modified: month(2024, 4) }),
  hit(7, { strong: false, modified: month(2020, 1) }),
];

// The main window over those hits unless options.answers says otherwise;
// input is the title bar's search box.
export async function main(options = {}) {
  const opened = await openPage(browser, { ...options, window: "main", answers: { "ask:search": reply(spread), ...(options.answers ?? {}) } });
  opened.input = opened.page.locator(".titlebar input.query");
  return opened;
}

// Types text into the search box and waits for its search and its cards.
export async function typed(page, text) {
  const before = (await calls(page, "ask:search")).length;
  await page.locator(".titlebar input.query").fill(text);
  await waitCalls(page, "ask:search", before + 1);
  await page.waitForSelector(".grid .card");
}

// A test's end: every command kept its shape and the page logged no error.
export async function done({ page, context, errors }) {
  assert.deepEqual(await violations(page), []);
  assert.deepEqual(errors, []);
  await context.close();
}

// The request of the last search sent.
export const lastSearch = async (page) => (await calls(page, "ask:search")).at(-1).args.request;

// A start without the model: nothing read, reading waits for it.
export const missing = { status: { counts: { files: 0 }, model_ready: false, index_state: { running: false, waiting_for: "model" } } };
