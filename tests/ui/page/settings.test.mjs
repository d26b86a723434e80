// The settings view in a real browser over the mock shell.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { animationsDone, answer, calls, emit, launch, openPage, screenshot, texts, violations, waitCalls } from "../harness.mjs";
import { fullConfig, keepConfig, listenerCount, setStored, settle, stored } from "../stored.mjs";

let browser;
before(async () => (browser = await launch()));
after(() => browser?.close());

const report = {
  counts: { files: 1234, vectors: 5678, failed: 3 },
  index_bytes: 45 * 1024 * 1024,
  ffmpeg: "/usr/bin/ffmpeg",
  speed: { image: 0.5, passage: 0.125, sound: 1.4, device: "cpu" },
  version: "0.3.0",
  index_state: { running: false },
  model_ready: true,
};

async function settings({ config = fullConfig, answers = {}, hold = [], scheme } = {}) {
  const opened = await openPage(browser, {
    answers: { get_config: config, status: report, ocr_languages: ["eng", "vie"], "ask:collections": { collections: [] }, ...answers },
    hold,
    scheme,
  });
  await keepConfig(opened.page, structuredClone(config));
  await opened.page.click('.nav-item[data-view="settings"]');
  await opened.page.waitForSelector(".settings section.door");
  return opened;
}

async function done({ page, context, errors }) {
  assert.deepEqual(await violations(page), []);
  assert.deepEqual(errors, []);
  await context.close();
}

const saves = async (page) => (await calls(page, "set_config")).map((c) => c.args.settings);
const checked = (page, selector) => page.$eval(selector, (e) => e.getAttribute("aria-checked"));
const row = (label) => `.settings .field:has(> .label > span:text-is("${label}"))`;

test("the sections show the stored settings and the status report", async () => {
  const p = await settings();
  const { page } = p;
  assert.deepEqual(await texts(page, ".settings section h3"), ["Folders", "Leave out", "Reading", "Index", "App", "Local search door"]);
  assert.deepEqual(await texts(page, ".folder .path"), ["/home/ana/Pictures"]);
  assert.equal(await page.inputValue(".skip-folders"), "node_modules");
  assert.equal(await page.inputValue(".skip-extensions"), "gif");
  await page.waitForFunction(() => document.querySelector(".settings .about").textContent.includes("0.3.0"));
  assert.equal(await page.textContent(".settings section.index .note"), "1,234 files, 5,678 passages, pictures and sound clips, 45.0 MB on disk.");
  assert.equal(await page.textContent(`${row("3 files couldn't be read")} .button`), "Try them again");
  assert.equal(await page.textContent(`${row("Search model")} .model-line`), "Downloaded and ready");
  assert.equal(await page.locator(`${row("Search model")} .model-action`).count(), 0);
  assert.match(await page.textContent(row("Run the model on")), /A photo takes 0\.50 s, a passage 0\.13 s, 30 s of sound 1\.40 s on the processor\./);
  await page.waitForFunction(() => document.querySelector(".settings section.reading .field small").textContent.includes("eng, vie"));
  assert.equal(await page.isVisible(".settings .warning"), false);
  assert.equal(await checked(page, `${row("Read the text in pictures and scans")} .switch`), "true");
  assert.equal(await checked(page, `${row("Check for new versions")} .switch`), "false");
  assert.match(await page.textContent(row("Shortcut for the search panel")), /Wayland.*quenzo --toggle/);
  const words = await page.textContent(".settings");
  assert.doesNotMatch(words, /Windows|winget|OneDrive/);
  // No door lines while the door is shut.
  assert.equal(await page.locator(".settings section.door .mono").count(), 0);
  await done(p);
});

test("the FFmpeg warning shows only once a report without FFmpeg has arrived", async () => {
  const p = await settings({ answers: { status: { ...report, ffmpeg: null } }, hold: ["status"] });
  const { page } = p;
  // The boot's count and the view's own refresh are both held.
  await waitCalls(page, "status", 2);
  assert.equal(await page.isVisible(".settings .warning"), false);
  assert.equal(await page.textContent(".settings section.index .note"), "…");
  assert.equal(await page.textContent(row("Run the model on") + " small"), "Not measured yet.");
  await page.evaluate(() => globalThis.__mock.pending.forEach((_, i) => globalThis.__mock.release(i)));
  await page.waitForSelector(".settings .warning", { state: "visible" });
  assert.match(await page.textContent(".settings .warning"), /sudo apt install ffmpeg/);
  await done(p);
});

test("every control saves at once, changing only its own field", async () => {
  const p = await settings();
  const { page } = p;
  const cases = [
    [`${row("Read the text in pictures and scans")} .switch`, { ocr: false }],
    [`${row("Pause indexing")} .switch`, { paused: true }],
    [`${row("Only read new files while plugged in")} .switch`, { only_on_power: true }],
    [`${row("Check for new versions")} .switch`, { updates: true }],
    [`${row("Open Quenzo when you log in")} .switch`, { autostart: true }],
    [`${row("Run the model on")} .segmented button[data-value="gpu"]`, { device: "gpu" }],
    [`${row("Appearance")} .segmented button[data-value="dark"]`, { theme: "dark" }],
    [`${row("Accent")} .swatch[title="violet"]`, { accent: "violet" }],
  ];
  let expected = structuredClone(fullConfig);
  for (const [i, [selector, change]] of cases.entries()) {
    await page.click(selector);
    const sent = await waitCalls(page, "set_config", i + 1);
    expected = { ...expected, ...change };
    assert.deepEqual(sent[i].args.settings, expected, selector);
  }
  // Theme and accent are applied at once.
  assert.equal(await page.evaluate(() => document.documentElement.dataset.theme), "dark");
  assert.equal(await page.evaluate(() => document.documentElement.dataset.accent), "violet");
  await page.waitForSelector('.swatch[title="violet"][aria-pressed="true"]');
  await done(p);
});

test("a pause made in the tray is not undone by the next change (stale settings)", async () => {
  const p = await settings();
  const { page } = p;
  // The tray's pause item saves through set_config on its own.
  await setStored(page, { paused: true });
  await emit(page, "config", { ...fullConfig, paused: true });
  await page.waitForSelector(`${row("Pause indexing")} .switch[aria-checked="true"]`);
  await page.click(`${row("Open Quenzo when you log in")} .switch`);
  const [sent] = await waitCalls(page, "set_config");
  assert.equal(sent.args.settings.paused, true);
  assert.equal(sent.args.settings.autostart, true);
  await done(p);
});

test("saves run one at a time, each from the Config the previous one stored", async () => {
  const p = await settings({ hold: ["set_config"] });
  const { page } = p;
  await page.click(`${row("Pause indexing")} .switch`);
  await page.click(`${row("Open Quenzo when you log in")} .switch`);
  await waitCalls(page, "set_config");
  await settle(page);
  assert.equal((await calls(page, "set_config")).length, 1);
  await page.evaluate(() => globalThis.__mock.release(0));
  const sent = await waitCalls(page, "set_config", 2);
  assert.equal(sent[1].args.settings.paused, true);
  assert.equal(sent[1].args.settings.autostart, true);
  await page.evaluate(() => globalThis.__mock.release(1));
  await settle(page);
  assert.deepEqual({ paused: (await stored(page)).paused, autostart: (await stored(page)).autostart }, { paused: true, autostart: true });
  await done(p);
});

test("skip rules are saved on blur: trimmed lines, split and lower-cased types", async () => {
  const p = await settings();
  const { page } = p;
  await page.fill(".skip-folders", "  node_modules \n\n   \n/home/ana/tmp  \n");
  await page.focus(".skip-extensions");
  let sent = await waitCalls(page, "set_config");
  assert.deepEqual(sent[0].args.settings.rules, { skip_folders: ["node_modules", "/home/ana/tmp"], skip_extensions: ["gif"], skip_kinds: [] });
  await page.fill(".skip-extensions", ".GIF; psd , .Tiff");
  await page.press(".skip-extensions", "Enter");
  sent = await waitCalls(page, "set_config", 2);
  assert.deepEqual(sent[1].args.settings.rules.skip_extensions, ["gif", "psd", "tiff"]);
  // Leaving a field that did not change saves nothing.
  await page.focus(".skip-folders");
  await page.focus(".skip-extensions");
  await page.fill(".skip-extensions", ",,,");
  await page.focus(".skip-folders");
  sent = await waitCalls(page, "set_config", 3);
  assert.deepEqual(sent[2].args.settings.rules.skip_extensions, []);
  await settle(page);
  assert.equal((await calls(page, "set_config")).length, 3);
  await done(p);
});

test("status refreshes update in place: typed text and a running recording survive (rebuild on refresh)", async () => {
  const p = await settings();
  const { page } = p;
  await page.click(".skip-folders");
  await page.keyboard.type("\nbuild");
  const before = (await calls(page, "status")).length;
  await page.evaluate(() => globalThis.__mock.on("status", () => ({ counts: { files: 99, vectors: 7, failed: 0 }, index_bytes: 2048, ffmpeg: null, speed: null, version: "0.3.0" })));
  await emit(page, "index-finished");
  await emit(page, "speed", { event: "finished" });
  await waitCalls(page, "status", before + 2);
  await page.waitForFunction(() => document.querySelector(".settings section.index .note").textContent.startsWith("99 files"));
  assert.equal(await page.inputValue(".skip-folders"), "node_modules\nbuild");
  assert.equal(await page.evaluate(() => document.activeElement.classList.contains("skip-folders")), true);
  assert.equal(await page.isVisible(".settings .warning"), true);
  assert.equal(await page.locator('.settings .field:has(span:text-is("3 files couldn\'t be read"))').isVisible(), false);
  // A recording started before a refresh still ends with its save.
  await page.click(".hotkey");
  await emit(page, "index-finished");
  await waitCalls(page, "status", before + 3);
  await page.keyboard.press("Control+Alt+KeyK");
  const sent = await waitCalls(page, "set_config", 2);
  assert.equal(sent.at(-1).args.settings.hotkey, "Ctrl+Alt+K");
  await page.waitForFunction(() => document.querySelector(".hotkey kbd")?.textContent === "Ctrl+Alt+K");
  await done(p);
});

test("the shortcut recorder: ignores presses that make no shortcut, Escape keeps the old one, a refusal shows it again", async () => {
  const p = await settings();
  const { page } = p;
  await page.click(".hotkey");
  assert.equal(await page.textContent(".hotkey"), "Press the keys…");
  for (const key of ["KeyA", "Control+Enter", "Control+Numpad1", "Control"]) await page.keyboard.press(key);
  await settle(page);
  assert.equal((await calls(page, "set_config")).length, 0);
  assert.equal(await page.textContent(".hotkey"), "Press the keys…");
  await page.keyboard.press("Escape");
  let sent = await waitCalls(page, "set_config");
  assert.equal(sent[0].args.settings.hotkey, "Ctrl+Shift+Space");
  await page.waitForSelector(".hotkey kbd");
  // The listener went with the recording: keys no longer save.
  await page.keyboard.press("Control+Shift+KeyJ");
  await settle(page);
  assert.equal((await calls(page, "set_config")).length, 1);
  // The system refuses the shortcut: the error, and the stored one again.
  await answer(page, "set_config", () => {
    throw "the shortcut Super+S is taken";
  });
  await page.click(".hotkey");
  await page.keyboard.press("Meta+KeyS");
  sent = await waitCalls(page, "set_config", 2);
  assert.equal(sent[1].args.settings.hotkey, "Super+S");
  await page.waitForSelector('.toast:text-is("the shortcut Super+S is taken")');
  await page.waitForFunction(() => document.querySelector(".hotkey kbd")?.textContent === "Ctrl+Shift+Space");
  await done(p);
});

test("folders: picked ones are added once with paths compared exactly; Remove takes out that path", async () => {
  const p = await settings({ answers: { pick_folders: ["/home/ana/pictures", "/home/ana/Pictures", "/srv/Music", "/srv/Music"] } });
  const { page } = p;
  await page.click(".settings section.folders .button:has-text('Add folders')");
  let sent = await waitCalls(page, "set_config");
  assert.deepEqual(sent[0].args.settings.roots, [
    { path: "/home/ana/Pictures", exclude: ["old"] },
    { path: "/home/ana/pictures", exclude: [] },
    { path: "/srv/Music", exclude: [] },
  ]);
  await page.waitForFunction(() => document.querySelectorAll(".folder").length === 3);
  await page.click('.folder:has(.path[title="/home/ana/Pictures"]) .button');
  sent = await waitCalls(page, "set_config", 2);
  assert.deepEqual(sent[1].args.settings.roots.map((r) => r.path), ["/home/ana/pictures", "/srv/Music"]);
  await page.waitForFunction(() => document.querySelectorAll(".folder").length === 2);
  // A cancelled dialog and a failing one save nothing.
  await page.evaluate(() => globalThis.__mock.on("pick_folders", () => []));
  await page.click(".settings section.folders .button:has-text('Add folders')");
  await page.evaluate(() => globalThis.__mock.on("pick_folders", () => { throw "no portal"; }));
  await page.click(".settings section.folders .button:has-text('Add folders')");
  await settle(page);
  assert.equal((await calls(page, "set_config")).length, 2);
  assert.equal(await page.locator(".toast").count(), 0);
  await done(p);
});

test("the door: opening it shows the address, the shortened token, Copy and a curl line without the token", async () => {
  const p = await settings();
  const { page } = p;
  await page.click(`${row("Open the door")} .switch`);
  const [sent] = await waitCalls(page, "set_config");
  assert.deepEqual(sent.args.settings.door, { enabled: true, port: 47600, token: "" });
  await page.waitForSelector(".settings section.door .sample");
  const token = (await stored(page)).door.token;
  assert.equal(token.length, 66);
  assert.deepEqual(await texts(page, ".settings section.door .mono"), [
    "http://127.0.0.1:47600/search?q=…",
    `${token.slice(0, 10)}…${token.slice(-6)}`,
    'curl -H "Authorization: Bearer <token>" "http://127.0.0.1:47600/search?q=dog+on+the+beach"',
  ]);
  await page.click(".settings section.door .button:has-text('Copy')");
  await page.waitForSelector('.toast:text-is("Copied")');
  // What was copied comes back with a paste into a field of its own.
  await page.evaluate(() => document.body.append(Object.assign(document.createElement("input"), { id: "paste" })));
  await page.focus("#paste");
  await page.keyboard.press("Control+V");
  assert.equal(await page.inputValue("#paste"), token);
  await done(p);
});

test("index and speed buttons: retry, look now, and the measurement", async () => {
  const p = await settings({ answers: { index_retry: { error: "the index is busy" }, speed_check: { error: "can't start the helper: gone" } } });
  const { page } = p;
  await page.click(".settings section.index .button:has-text('Try them again')");
  await page.waitForSelector('.toast:text-is("the index is busy")');
  await page.click(".settings section.index .button:has-text('Look for changes now')");
  await waitCalls(page, "index_now");
  const measure = ".settings section.reading .button:has-text('Measure')";
  await page.click(measure);
  await page.waitForSelector('.toast:text-is("can\'t start the helper: gone")');
  await page.waitForFunction(() => [...document.querySelectorAll(".settings .button")].some((b) => b.textContent === "Measure this computer" && !b.disabled));
  // A measurement that starts keeps the button busy until its end arrives.
  await page.evaluate(() => globalThis.__mock.on("speed_check", () => null));
  await page.click(measure);
  await page.waitForSelector(".settings .button:text-is('Measuring…'):disabled");
  await page.evaluate(() => globalThis.__mock.on("status", () => ({ counts: { files: 1, vectors: 1, failed: 0 }, index_bytes: 1, ffmpeg: "/usr/bin/ffmpeg", speed: { image: 0.25, passage: 1, sound: 2, device: "gpu" }, version: "0.3.0" })));
  await emit(page, "speed", { event: "finished" });
  await page.waitForFunction(() => document.querySelector(".settings section.reading").textContent.includes("0.25 s"));
  assert.match(await page.textContent(row("Run the model on")), /on the graphics card\./);
  await page.waitForSelector(".settings .button:text-is('Measure this computer'):enabled");
  await done(p);
});

const modelRow = ".settings section.index .field.model";
const modelShown = (page) => page.$eval(modelRow, (field) => ({
  line: field.querySelector(".model-line").textContent,
  detail: field.querySelector(".model-detail")?.textContent ?? null,
  button: field.querySelector(".model-action")?.textContent ?? null,
  meter: field.querySelector(".meter") ? field.querySelector(".meter").classList.contains("endless") ? "endless" : field.querySelector(".meter i").style.width : null,
}));

test("the model's state: missing with the download, then downloading, failed with the worker's text, and ready", async () => {
  const p = await settings({ answers: { status: { ...report, model_ready: false, index_state: { running: false, waiting_for: "model" } }, model_download: null } });
  const { page } = p;
  await page.waitForFunction((r) => document.querySelector(`${r} .model-action`), modelRow);
  assert.equal(await page.textContent(`${modelRow} .label > span`), "Search model");
  assert.deepEqual(await modelShown(page), { line: "Not downloaded yet (865 MB, once). Reading starts once it's here.", detail: null, button: "Download the model", meter: null });
  await page.click(`${modelRow} .model-action`);
  await waitCalls(page, "model_download");
  await page.waitForFunction((r) => !document.querySelector(`${r} .model-action`), modelRow);
  assert.deepEqual(await modelShown(page), { line: "Starting the download…", detail: null, button: null, meter: "endless" });
  const mb = 1024 * 1024;
  const failed = "The model couldn't be downloaded. Check your internet connection, then try again.";
  const cases = [
    [{ event: "progress", file: "embeddinggemma-2-Q8_0.gguf", done: 300 * mb, total: 800 * mb }, { line: "Downloading · 300 MB of 800 MB", detail: null, button: null, meter: "37.5%" }],
    [{ event: "note", note: "FFmpeg: no media kit in this build" }, { line: "Downloading · 300 MB of 800 MB", detail: null, button: null, meter: "37.5%" }],
    [{ event: "checking", file: "embeddinggemma-2-Q8_0.gguf" }, { line: "Checking the download…", detail: null, button: null, meter: "endless" }],
    [{ error: "embeddinggemma-2-Q8_0.gguf didn't arrive whole (its checksum is wrong): it will be downloaded again", event: "error" },
      { line: failed, detail: "embeddinggemma-2-Q8_0.gguf didn't arrive whole (its checksum is wrong): it will be downloaded again", button: "Try again", meter: null }],
    [{ event: "finished", total: 865 * mb }, { line: "Downloaded and ready", detail: null, button: null, meter: null }],
  ];
  for (const [event, shown] of cases) {
    await emit(page, "model", event);
    assert.deepEqual(await modelShown(page), shown, event.event);
    if (event.event === "error") {
      await page.$eval(modelRow, (e) => e.scrollIntoView({ block: "center" }));
      await screenshot(page, "settings-model-failed-light-en");
      await page.click(`${modelRow} .model-action`);
      await waitCalls(page, "model_download", 2);
    }
  }
  await done(p);
});

test("screenshots of the model's row while it downloads, dark and in Vietnamese", async () => {
  for (const [theme, language] of [["dark", "en"], ["dark", "vi"]]) {
    const p = await settings({ config: { ...fullConfig, theme, language }, scheme: theme, answers: { status: { ...report, model_ready: false } } });
    const { page } = p;
    await page.waitForFunction((r) => document.querySelector(`${r} .model-action`), modelRow);
    await page.$eval(modelRow, (e) => e.scrollIntoView({ block: "center" }));
    await screenshot(page, `settings-model-missing-${theme}-${language}`);
    await emit(page, "model", { event: "progress", file: "embeddinggemma-2-Q8_0.gguf", done: 300 * 1024 * 1024, total: 865 * 1024 * 1024 });
    await page.waitForFunction((r) => document.querySelector(`${r} .meter`), modelRow);
    await animationsDone(page);
    await screenshot(page, `settings-model-downloading-${theme}-${language}`);
    await done(p);
  }
});

test("a failed save shows its error and the stored settings again", async () => {
  const p = await settings();
  const { page } = p;
  await answer(page, "set_config", () => {
    throw "can't write config.json: read-only file system";
  });
  await page.click(`${row("Pause indexing")} .switch`);
  await page.waitForSelector('.toast:text-is("can\'t write config.json: read-only file system")');
  await waitCalls(page, "get_config", 3);
  await page.waitForSelector(`${row("Pause indexing")} .switch[aria-checked="false"]`);
  assert.equal((await stored(page)).paused, false);
  await done(p);
});

test("choosing a language saves it and reloads the page", async () => {
  const p = await settings();
  const { page } = p;
  // The record of the save has to outlive the reload.
  await answer(page, "set_config", (args) => {
    sessionStorage.setItem("saved", JSON.stringify(args.settings));
    return args.settings;
  });
  await Promise.all([page.waitForEvent("load"), page.click(`${row("Language")} .segmented button[data-value="vi"]`)]);
  const saved = JSON.parse(await page.evaluate(() => sessionStorage.getItem("saved")));
  assert.deepEqual(saved, { ...fullConfig, language: "vi" });
  await done(p);
});

test("opening settings 50 times leaves no listeners behind", async () => {
  const p = await settings();
  const { page } = p;
  await page.click('.nav-item[data-view="search"]');
  await settle(page);
  const base = await listenerCount(page);
  await page.evaluate(async () => {
    const shown = () => new Promise((resolve) => {
      const look = () => (document.querySelector(".settings section.door") ? resolve() : setTimeout(look, 1));
      look();
    });
    for (let i = 0; i < 50; i++) {
      document.querySelector('.nav-item[data-view="settings"]').click();
      await shown();
      document.querySelector('.nav-item[data-view="search"]').click();
      // The search view takes the focus on a later turn.
      await new Promise((r) => setTimeout(r, 5));
    }
  });
  await settle(page);
  assert.equal(await listenerCount(page), base);
  // While shown, the view listens to speed, index-finished and config.
  await page.click('.nav-item[data-view="settings"]');
  await page.waitForSelector(".settings section.door");
  assert.equal(await listenerCount(page), base + 3);
  await done(p);
});

// "1 file couldn't be read" said neither which nor why. The view lists
// them from the worker's counts: name, folder, reason; the first five, then
// all the worker listed (its first 50) and how many more there are.
const failure = (i, reason = "no text in the file") => [`/home/ana/Documents/Notes/empty-${i}.txt`, reason];
const failureCases = [
  {
    name: "three, with their reasons",
    failed: 3,
    failures: [failure(1), ["/home/ana/Documents/scan.pdf", "the PDF has no pages that can be read (it may need a password)"], ["/home/ana/old.docx", ""]],
    first: [["empty-1.txt", "/home/ana/Documents/Notes", "no text in the file"],
      ["scan.pdf", "/home/ana/Documents", "the PDF has no pages that can be read (it may need a password)"],
      ["old.docx", "/home/ana", "No reason was given"]],
    button: null,
  },
  { name: "twelve: five, then all", failed: 12, failures: Array.from({ length: 12 }, (_, i) => failure(i)), first: 5, button: "Show all 12", all: 12, unlisted: null },
  { name: "sixty: the fifty listed and the rest counted", failed: 60, failures: Array.from({ length: 50 }, (_, i) => failure(i)), first: 5, button: "Show all 50", all: 50, unlisted: "10 more aren't listed here" },
  { name: "one more than listed", failed: 51, failures: Array.from({ length: 50 }, (_, i) => failure(i)), first: 5, button: "Show all 50", all: 50, unlisted: "1 more isn't listed here" },
];
const failureRows = (page) => page.$$eval(".settings .failures .failed-file", (els) => els.map((e) => [...e.children].map((c) => c.textContent)));
for (const c of failureCases) {
  test(`the files that couldn't be read are listed with why: ${c.name}`, async () => {
    const p = await settings({ answers: { status: { ...report, counts: { ...report.counts, failed: c.failed } }, "ask:counts": { counts: { files: 1234, vectors: 5678, failed: c.failed }, failures: c.failures, index_bytes: 1 } } });
    const { page } = p;
    await page.waitForSelector(".settings .failures .failed-file");
    assert.equal(await page.textContent(`${row(`${c.failed} files couldn't be read`)} .button`), "Try them again");
    const rows = await failureRows(page);
    if (Array.isArray(c.first)) assert.deepEqual(rows, c.first);
    else {
      assert.equal(rows.length, c.first);
      assert.deepEqual(rows[0], ["empty-0.txt", "/home/ana/Documents/Notes", "no text in the file"]);
    }
    assert.equal(await page.locator(".settings .failures .all").count(), c.button ? 1 : 0);
    if (c.button) {
      assert.equal(await page.textContent(".settings .failures .all"), c.button);
      await page.click(".settings .failures .all");
      assert.equal((await failureRows(page)).length, c.all);
      assert.equal(await page.textContent(".settings .failures .all"), "Show fewer");
      assert.deepEqual(await texts(page, ".settings .failures .unlisted"), c.unlisted ? [c.unlisted] : []);
      await page.click(".settings .failures .all");
      assert.equal((await failureRows(page)).length, c.first);
    }
    // Each row spans the list and stays inside the section, however long its reason.
    const inside = await page.$$eval(".settings .failures .failed-file", (els) => els.every((e) => {
      const box = e.getBoundingClientRect();
      return box.right <= e.closest("section").getBoundingClientRect().right && box.width >= e.parentElement.getBoundingClientRect().width - 1;
    }));
    assert.equal(inside, true);
    // Tried again and read: the list goes with the count.
    await page.evaluate(() => globalThis.__mock.on("status", () => ({ counts: { files: 1234, vectors: 5679, failed: 0 }, index_bytes: 1, ffmpeg: "/usr/bin/ffmpeg", speed: null, version: "0.3.0" })));
    await emit(page, "index-finished", null);
    await page.waitForSelector(".settings .failures", { state: "hidden" });
    assert.equal(await page.isVisible(`${row(`${c.failed} files couldn't be read`)}`), false);
    await done(p);
  });
}

test("screenshots of the settings in both themes and in Vietnamese", async () => {
  for (const [theme, language] of [["light", "en"], ["dark", "en"], ["light", "vi"]]) {
    const config = { ...fullConfig, theme, language, roots: [...fullConfig.roots, { path: "/home/ana/Documents/Work/a rather long folder name that goes on and on/2026", exclude: [] }], door: { enabled: true, port: 47600, token: "a".repeat(64) } };
    const failures = [["/home/ana/Documents/Notes/empty.txt", "no text in the file"], ["/home/ana/Documents/Work/a rather long folder name that goes on and on/2026/scan.pdf", "the PDF has no pages that can be read (it may need a password)"], ...Array.from({ length: 6 }, (_, i) => [`/home/ana/Downloads/broken-${i}.jpg`, "can't decode the picture"])];
    const p = await settings({ config, answers: { status: { ...report, ffmpeg: null, counts: { ...report.counts, failed: 8 } }, "ask:counts": { counts: { ...report.counts, failed: 8 }, failures, index_bytes: 1 } } });
    await p.page.waitForSelector(".settings .warning", { state: "visible" });
    await p.page.waitForSelector(".settings .failures .failed-file");
    await screenshot(p.page, `settings-top-${theme}-${language}`);
    await p.page.$eval(".settings section.index", (e) => e.scrollIntoView());
    await screenshot(p.page, `settings-index-${theme}-${language}`);
    await p.page.evaluate(() => (document.querySelector(".settings").scrollTop = 10000));
    await screenshot(p.page, `settings-bottom-${theme}-${language}`);
    await done(p);
  }
});
