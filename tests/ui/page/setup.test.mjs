// The first-run setup in a real browser over the mock shell.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { animationsDone, calls, emit, launch, openPage, screenshot, texts, violations, waitCalls } from "../harness.mjs";
import { fullConfig, keepConfig, listenerCount, setStored, settle, stored } from "../stored.mjs";

let browser;
before(async () => (browser = await launch()));
after(() => browser?.close());

const home = (name) => ({ name, path: `/home/ana/${name}`, cloud: false });
const suggestions = [...["Pictures", "Documents", "Downloads", "Desktop", "Videos", "Music"].map(home), { name: "Pictures", path: "/home/ana/Nextcloud/Pictures", cloud: true }];
const fresh = { ...fullConfig, roots: [], setup_done: false };

async function setup({ config = fresh, answers = {}, hold = [], clock = false, scheme, language } = {}) {
  const c = language ? { ...config, language } : config;
  const opened = await openPage(browser, {
    answers: { get_config: c, suggested_folders: suggestions, status: { model_ready: false }, estimate: { files: 12873, seconds: 5400, cloud_only: 0 }, "ask:collections": { collections: [] }, ...answers },
    hold,
    clock,
    scheme,
  });
  await keepConfig(opened.page, structuredClone(c));
  return opened;
}

async function done({ page, context, errors }) {
  assert.deepEqual(await violations(page), []);
  assert.deepEqual(errors, []);
  await context.close();
}

const stepShown = (page, n) => page.waitForSelector(`.setup-view .step[data-step="${n}"]`);
const primary = (page) => page.click(".setup-view .step .button.primary");
// The setup opened and taken past the welcome and the model step to the
// folders step, shown.
async function atFolders(options) {
  const p = await setup(options);
  await stepShown(p.page, 0);
  await primary(p.page);
  await primary(p.page);
  await stepShown(p.page, 2);
  return p;
}

const ticked = (page) => page.$$eval('.choice[aria-checked="true"] small', (els) => els.map((e) => e.textContent));

test("nothing shows before the settings, the suggestions and the model state have answered; then the welcome", async () => {
  const p = await setup({ hold: ["status"] });
  const { page } = p;
  await waitCalls(page, "status");
  await settle(page);
  assert.equal(await page.locator(".setup-view .step").count(), 0);
  assert.equal(await page.locator(".lang.floating").count(), 0);
  assert.equal(await page.isVisible(".sidebar"), false);
  await page.evaluate(() => globalThis.__mock.pending.forEach((_, i) => globalThis.__mock.release(i)));
  await stepShown(page, 0);
  assert.equal(await page.textContent(".setup-view h1"), "Search your files by what's in them");
  assert.equal(await page.locator(".setup-view .dots i.on").count(), 1);
  assert.equal(await page.isVisible(".lang.floating"), true);
  // Ctrl+K does nothing during setup.
  await page.keyboard.press("Control+k");
  assert.equal(await page.locator(".rcmd-overlay").count(), 0);
  await done(p);
});

test("with no roots the usual user folders are ticked; cloud copies, Videos and Music are not", async () => {
  const p = await atFolders();
  const { page } = p;
  assert.deepEqual(await ticked(page), ["/home/ana/Pictures", "/home/ana/Documents", "/home/ana/Downloads", "/home/ana/Desktop"]);
  assert.deepEqual(await texts(page, ".choice .name"), ["Pictures", "Documents", "Downloads", "Desktop", "Videos", "Music", "Pictures · online copy"]);
  assert.doesNotMatch(await page.textContent(".setup-view"), /OneDrive|Windows/);
  await done(p);
});

test("with roots configured exactly those are ticked, the others listed after the suggestions by their last folder", async () => {
  const config = { ...fresh, roots: [{ path: "/home/ana/Music", exclude: [] }, { path: "/srv/photos/2019", exclude: ["raw"] }, { path: "/", exclude: [] }] };
  const p = await atFolders({ config });
  const { page } = p;
  assert.deepEqual(await ticked(page), ["/home/ana/Music", "/srv/photos/2019", "/"]);
  assert.deepEqual((await texts(page, ".choice .name")).slice(-2), ["2019", "/"]);
  // The kept root keeps what it leaves out; the flow asks the estimate with it.
  const [sent] = await waitCalls(page, "estimate");
  assert.deepEqual(sent.args.settings.roots, config.roots);
  await done(p);
});

test("the model step: one download, the meter fed by progress, checking and finished, one speed check", async () => {
  const p = await setup();
  const { page } = p;
  await stepShown(page, 0);
  await primary(page);
  await stepShown(page, 1);
  await waitCalls(page, "model_download");
  assert.equal(await page.$eval(".setup-view .meter", (e) => e.classList.contains("endless")), true);
  assert.equal(await page.textContent(".setup-view .estimate"), "Downloading · 0 MB of 865 MB");
  await emit(page, "model", { event: "progress", done: 300 * 1024 * 1024, total: 800 * 1024 * 1024 });
  await page.waitForFunction(() => document.querySelector(".setup-view .estimate").textContent === "Downloading · 300 MB of 800 MB");
  assert.equal(await page.$eval(".setup-view .meter", (e) => e.classList.contains("endless")), false);
  assert.equal(await page.$eval(".setup-view .meter i", (e) => e.style.width), "37.5%");
  await emit(page, "model", { event: "checking" });
  await page.waitForFunction(() => document.querySelector(".setup-view .estimate").textContent === "Checking the download");
  assert.equal((await calls(page, "speed_check")).length, 0);
  await emit(page, "model", { event: "finished" });
  await page.waitForFunction(() => document.querySelector(".setup-view .estimate").textContent === "The model is ready");
  assert.equal(await page.$eval(".setup-view .meter i", (e) => e.style.width), "100%");
  await waitCalls(page, "speed_check");
  // Continuing, coming back and continuing again start nothing more.
  await primary(page);
  await stepShown(page, 2);
  await page.click(".setup-view .back");
  await stepShown(page, 1);
  await settle(page);
  assert.equal((await calls(page, "speed_check")).length, 1);
  assert.equal((await calls(page, "model_download")).length, 1);
  await done(p);
});

test("the model already present: ready at once with a full meter, and the speed check starts once", async () => {
  const p = await setup({ answers: { status: { model_ready: true } } });
  const { page } = p;
  await stepShown(page, 0);
  await primary(page);
  await stepShown(page, 1);
  assert.equal(await page.textContent(".setup-view .estimate"), "The model is ready");
  assert.equal(await page.$eval(".setup-view .meter i", (e) => e.style.width), "100%");
  await primary(page);
  await page.click(".setup-view .back");
  await stepShown(page, 1);
  await settle(page);
  assert.equal((await calls(page, "speed_check")).length, 1);
  assert.equal((await calls(page, "model_download")).length, 0);
  await done(p);
});

const failedLine = "The model couldn't be downloaded. Check your internet connection, then try again.";
const modelLine = (page) => page.$$eval('.setup-view .step[data-step="1"] .model-state > *', (els) => els.map((e) => [e.className, e.textContent]));

test("a failed download says so in the page's words with the worker's text under it; Try again asks again and clears it", async () => {
  const p = await setup({ answers: { model_download: { error: "can't start the helper: no such file" } } });
  const { page } = p;
  await stepShown(page, 0);
  await primary(page);
  await page.waitForSelector(".setup-view .estimate.error");
  assert.deepEqual(await modelLine(page), [["estimate error", failedLine], ["detail", "can't start the helper: no such file"]]);
  await page.evaluate(() => globalThis.__mock.on("model_download", () => null));
  // The download then stops with an error event: the connection's, the
  // pump's own, and one without a text, which has no detail line.
  const cases = [
    ["can't download embeddinggemma-2-Q8_0.gguf: Couldn't connect to server", [["estimate error", failedLine], ["detail", "can't download embeddinggemma-2-Q8_0.gguf: Couldn't connect to server"]]],
    ["the helper stopped unexpectedly", [["estimate error", failedLine], ["detail", "the helper stopped unexpectedly"]]],
    [undefined, [["estimate error", failedLine]]],
  ];
  for (const [n, [error, shown]] of cases.entries()) {
    await page.click(".setup-view .retry");
    await waitCalls(page, "model_download", n + 2);
    await page.waitForFunction(() => document.querySelector(".setup-view .estimate").textContent === "Downloading · 0 MB of 865 MB");
    assert.equal(await page.locator(".setup-view .retry, .setup-view .detail").count(), 0);
    await emit(page, "model", error === undefined ? { event: "error" } : { error, event: "error" });
    await page.waitForSelector(".setup-view .estimate.error");
    assert.deepEqual(await modelLine(page), shown);
    assert.equal(await page.textContent(".setup-view .retry"), "Try again");
  }
  await done(p);
});

test("while the model is missing the done step says reading starts once it is downloaded, and follows the download", async () => {
  const p = await atFolders({ config: { ...fresh, hotkey: "Ctrl+Alt+Q" } });
  const { page } = p;
  await page.click(".setup-view .step .button.primary");
  await stepShown(page, 3);
  const shown = () => page.evaluate(() => {
    const step = document.querySelector('.setup-view .step[data-step="3"]');
    return [step.querySelector("h1").textContent, step.querySelector("p").textContent, step.querySelector(".model-state")?.textContent ?? null];
  });
  const waiting = ["Almost there", "Quenzo starts reading your files once the model is downloaded. Press Ctrl+Alt+Q in any app to search."];
  assert.deepEqual(await shown(), [...waiting, "Downloading · 0 MB of 865 MB"]);
  assert.doesNotMatch(await page.textContent(".setup-view"), /is reading/);
  await emit(page, "model", { event: "progress", done: 300 * 1024 * 1024, total: 800 * 1024 * 1024 });
  await page.waitForFunction(() => document.querySelector(".setup-view .model-state").textContent === "Downloading · 300 MB of 800 MB");
  await emit(page, "model", { error: "can't download embeddinggemma-2-Q8_0.gguf: Couldn't connect to server", event: "error" });
  await page.waitForSelector('.setup-view .step[data-step="3"] .retry');
  assert.deepEqual(await shown(), [...waiting, failedLine + "can't download embeddinggemma-2-Q8_0.gguf: Couldn't connect to server"]);
  await animationsDone(page);
  await screenshot(page, "setup-3-done-failed-light-en");
  await page.click(".setup-view .retry");
  await waitCalls(page, "model_download", 2);
  await emit(page, "model", { event: "finished" });
  await page.waitForFunction(() => document.querySelector(".setup-view h1").textContent === "Quenzo is reading your files");
  assert.deepEqual(await shown(), ["Quenzo is reading your files", "Press Ctrl+Alt+Q in any app to search. Results appear as files are read.", null]);
  await done(p);
});

test("the estimate: three ticks 100 ms apart ask once, 250 ms after the last", async () => {
  const p = await atFolders({ clock: true });
  const { page } = p;
  // From here time moves only when the test says so.
  await page.clock.pauseAt(Date.now() + 60_000);
  await waitCalls(page, "estimate");
  await page.waitForFunction(() => document.querySelector(".setup-view .estimate").textContent === "12,873 files · about 1 h 30 min for the first pass");
  for (const name of ["Videos", "Music", "Videos"]) {
    await page.click(`.choice:has(small:text-is("/home/ana/${name}"))`);
    await page.clock.runFor(100);
  }
  assert.equal((await calls(page, "estimate")).length, 1);
  await page.clock.runFor(140);
  assert.equal((await calls(page, "estimate")).length, 1);
  await page.clock.runFor(20);
  const sent = await waitCalls(page, "estimate", 2);
  assert.deepEqual(sent[1].args.settings.roots.map((r) => r.path), ["/home/ana/Pictures", "/home/ana/Documents", "/home/ana/Downloads", "/home/ana/Desktop", "/home/ana/Music"]);
  await done(p);
});

test("a late estimate never overwrites a newer one; online-only files are told", async () => {
  const p = await atFolders({ hold: ["estimate"] });
  const { page } = p;
  await waitCalls(page, "estimate");
  assert.equal(await page.textContent(".setup-view .estimate"), "Counting…");
  await page.click('.choice:has(small:text-is("/home/ana/Videos"))');
  await waitCalls(page, "estimate", 2);
  await page.evaluate(() => globalThis.__mock.release(1, { files: 20000, seconds: 60, cloud_only: 1500 }));
  await page.waitForFunction(() => document.querySelector(".setup-view .estimate").textContent === "20,000 files · about 60 s for the first pass · 1,500 online-only files are left in the cloud");
  await page.evaluate(() => globalThis.__mock.release(0, { files: 5, seconds: 5, cloud_only: 0 }));
  await settle(page);
  assert.match(await page.textContent(".setup-view .estimate"), /^20,000 files/);
  // A failure of the latest is told; the line keeps counting.
  await page.click('.choice:has(small:text-is("/home/ana/Videos"))');
  await waitCalls(page, "estimate", 3);
  await page.evaluate(() => globalThis.__mock.release(2, undefined, "the worker is busy"));
  await page.waitForSelector('.toast:text-is("the worker is busy")');
  assert.equal(await page.textContent(".setup-view .estimate"), "Counting…");
  await done(p);
});

test("unticking every folder disables Start reading and empties the line without asking", async () => {
  const p = await atFolders();
  const { page } = p;
  await waitCalls(page, "estimate");
  // One burst of clicks, as fast as a hand can go.
  await page.$$eval('.choice[aria-checked="true"]', (els) => els.forEach((e) => e.click()));
  assert.equal(await page.isDisabled(".setup-view .step .button.primary"), true);
  await page.waitForFunction(() => document.querySelector(".setup-view .estimate").textContent === "");
  await settle(page);
  assert.equal((await calls(page, "estimate")).length, 1);
  await page.click('.choice:has(small:text-is("/home/ana/Music"))');
  assert.equal(await page.isDisabled(".setup-view .step .button.primary"), false);
  // A measurement that ends while the folders show brings a new estimate.
  await waitCalls(page, "estimate", 2);
  await emit(page, "speed", { event: "finished" });
  await waitCalls(page, "estimate", 3);
  await done(p);
});

test("another folder is added once, ticked, and listed after the suggestions", async () => {
  const p = await atFolders({ answers: { pick_folders: ["/media/ana/disk/Photos", "/home/ana/Videos", "/media/ana/disk/Photos"] } });
  const { page } = p;
  await page.click(".setup-view .other");
  await page.waitForSelector('.choice[aria-checked="true"]:has(small:text-is("/media/ana/disk/Photos"))');
  assert.deepEqual((await texts(page, ".choice .name")).slice(-2), ["Pictures · online copy", "Photos"]);
  assert.deepEqual((await ticked(page)).slice(-2), ["/home/ana/Videos", "/media/ana/disk/Photos"]);
  await done(p);
});

test("finishing saves the folders with setup_done, keeps a pause made meanwhile, and opens the search", async () => {
  const config = { ...fresh, roots: [{ path: "/home/ana/Pictures", exclude: ["old"] }], hotkey: "Ctrl+Alt+Q" };
  const p = await setup({ config, answers: { status: { model_ready: true } } });
  const { page } = p;
  await stepShown(page, 0);
  const before = await listenerCount(page);
  await primary(page);
  await primary(page);
  await page.click('.choice:has(small:text-is("/home/ana/Documents"))');
  // The tray's pause while the flow is open.
  await setStored(page, { paused: true });
  await page.click(".setup-view .step .button.primary");
  await stepShown(page, 3);
  const [sent] = await calls(page, "set_config");
  assert.deepEqual(sent.args.settings, { ...config, paused: true, setup_done: true, roots: [{ path: "/home/ana/Pictures", exclude: ["old"] }, { path: "/home/ana/Documents", exclude: [] }] });
  assert.equal(await page.textContent(".setup-view p"), "Press Ctrl+Alt+Q in any app to search. Results appear as files are read.");
  await primary(page);
  await page.waitForSelector(".search-view");
  assert.equal(await page.$eval(".window", (e) => e.classList.contains("setup")), false);
  assert.equal(await page.isVisible(".sidebar"), true);
  assert.equal((await stored(page)).setup_done, true);
  // The flow's model and speed listeners went with it.
  await settle(page);
  assert.equal(await listenerCount(page), before - 2);
  await done(p);
});

test("a failed final save keeps the folders step with Start reading usable", async () => {
  const p = await setup({ answers: { set_config: { error: "can't write config.json: no space left on device" } } });
  const { page } = p;
  await page.evaluate(() => delete globalThis.__mock.handlers.set_config);
  await stepShown(page, 0);
  await primary(page);
  await primary(page);
  await page.click(".setup-view .step .button.primary");
  await page.waitForSelector('.toast:text-is("can\'t write config.json: no space left on device")');
  await stepShown(page, 2);
  assert.equal(await page.isDisabled(".setup-view .step .button.primary"), false);
  await done(p);
});

test("screenshots of every step in both themes and in Vietnamese", async () => {
  for (const [scheme, language] of [["light", "en"], ["dark", "en"], ["dark", "vi"]]) {
    const p = await setup({ config: { ...fresh, theme: scheme }, language, answers: { estimate: { files: 12873, seconds: 5400, cloud_only: 40 } } });
    const { page } = p;
    // Each step zooms in as it is shown; it is shot once it stands still.
    await stepShown(page, 0);
    await animationsDone(page);
    await screenshot(page, `setup-0-welcome-${scheme}-${language}`);
    await primary(page);
    await emit(page, "model", { event: "progress", done: 300 * 1024 * 1024, total: 825 * 1024 * 1024 });
    await page.waitForFunction(() => document.querySelector('.setup-view .step[data-step="1"] .meter i')?.style.width.startsWith("36.36"));
    await animationsDone(page);
    await screenshot(page, `setup-1-model-${scheme}-${language}`);
    await primary(page);
    await page.waitForFunction(() => /\d/.test(document.querySelector(".setup-view .estimate").textContent));
    await animationsDone(page);
    await screenshot(page, `setup-2-folders-${scheme}-${language}`);
    await primary(page);
    await stepShown(page, 3);
    await animationsDone(page);
    await screenshot(page, `setup-3-done-${scheme}-${language}`);
    await done(p);
  }
});

test("screenshots of a failed download in both themes and in Vietnamese", async () => {
  for (const [scheme, language] of [["light", "en"], ["dark", "en"], ["dark", "vi"]]) {
    const p = await setup({ config: { ...fresh, theme: scheme }, language });
    const { page } = p;
    await stepShown(page, 0);
    await primary(page);
    await waitCalls(page, "model_download");
    await emit(page, "model", { error: "can't download embeddinggemma-2-Q8_0.gguf: Couldn't connect to server", event: "error" });
    await page.waitForSelector(".setup-view .retry");
    await animationsDone(page);
    await screenshot(page, `setup-1-model-failed-${scheme}-${language}`);
    await done(p);
  }
});

// The application as it outlives a reload: config.json and the launch target
// the first start stored (the setup view), taken once as the application
// takes it.
const lasting = (config) => async (page) => {
  await page.addInitScript((first) => {
    if (!sessionStorage.getItem("app")) sessionStorage.setItem("app", JSON.stringify({ config: first, launch: { view: "setup", query: null } }));
    const read = () => JSON.parse(sessionStorage.getItem("app"));
    const write = (app) => sessionStorage.setItem("app", JSON.stringify(app));
    globalThis.__mockHandlers = {
      get_config: () => read().config,
      set_config: (args) => {
        write({ ...read(), config: args.settings });
        return args.settings;
      },
      launch_target: () => {
        const app = read();
        write({ ...app, launch: null });
        return app.launch;
      },
    };
  }, config);
};

// Each switch comes back to the view it was made in.
const switches = [
  ["the title bar's toggle", (page) => page.click(".titlebar .lang"), ".search-view"],
  ["Settings", async (page) => {
    await page.click('.nav-item[data-view="settings"]');
    await page.click('.settings .field:has(> .label > span:text-is("Language")) .segmented button[data-value="vi"]');
  }, ".settings-view"],
];

for (const [name, change, view] of switches) {
  test(`after setup a language switch from ${name} reloads into the view it was made in, never the welcome`, async () => {
    const { page, context, errors } = await openPage(browser, {
      answers: { suggested_folders: suggestions, status: { model_ready: true }, estimate: { files: 12873, seconds: 5400, cloud_only: 0 }, "ask:collections": { collections: [] } },
      prepare: lasting(fresh),
    });
    await stepShown(page, 0);
    // The first start's target is taken at once, and not followed.
    await waitCalls(page, "launch_target");
    await primary(page);
    await primary(page);
    await primary(page);
    await stepShown(page, 3);
    await primary(page);
    await page.waitForSelector(".search-view");
    await Promise.all([page.waitForEvent("load"), change(page)]);
    await page.waitForFunction(() => document.documentElement.dataset.ready === "true");
    assert.equal(await page.evaluate(() => JSON.parse(sessionStorage.getItem("app")).config.setup_done), true);
    assert.equal(await page.evaluate(() => document.documentElement.lang), "vi");
    await page.waitForSelector(view);
    assert.equal(await page.locator(".setup-view").count(), 0);
    assert.equal(await page.$eval(".window", (e) => e.classList.contains("setup")), false);
    assert.equal(await page.isVisible(".sidebar"), true);
    assert.deepEqual(await violations(page), []);
    assert.deepEqual(errors, []);
    await context.close();
  });
}

test("a finished setup is not shown again when something asks for it", async () => {
  const p = await openPage(browser, { answers: { launch_target: { view: "setup", query: null }, "ask:collections": { collections: [] } } });
  const { page } = p;
  await waitCalls(page, "launch_target");
  await page.waitForSelector(".search-view");
  await emit(page, "navigate", { view: "setup", query: null });
  await page.waitForSelector('.nav-item[data-view="search"][aria-current="true"]');
  assert.equal(await page.locator(".setup-view").count(), 0);
  assert.equal(await page.$eval(".window", (e) => e.classList.contains("setup")), false);
  await done(p);
});

test("the folders step's Back button stands level with Start reading, in both languages", async () => {
  for (const language of ["en", "vi"]) {
    const p = await atFolders({ language });
    const { page } = p;
    await animationsDone(page);
    const [back, start] = await page.$$eval(".setup-view .buttons .back, .setup-view .buttons .primary", (els) => els.map((e) => {
      const r = e.getBoundingClientRect();
      return r.top + r.height / 2;
    }));
    assert.equal(back, start, language);
    await done(p);
  }
});

test("a folder added with Another folder… is in sight in the list, however long", async () => {
  const many = Array.from({ length: 6 }, (_, i) => `/media/ana/disk/Folder ${i + 1}`);
  const cases = [["one at the end", [["/media/ana/disk/Photos"]]], ["several, one pick after another", many.map((f) => [f])], ["several in one pick", [many]]];
  for (const [name, picks] of cases) {
    const p = await atFolders();
    const { page } = p;
    for (const pick of picks) {
      await page.evaluate((paths) => globalThis.__mock.on("pick_folders", () => paths), pick);
      await page.click(".setup-view .other");
      await page.waitForSelector(`.choice[aria-checked="true"]:has(small:text-is("${pick.at(-1)}"))`);
      const inSight = await page.$eval(".setup-view .choices", (list, path) => {
        const shown = list.getBoundingClientRect();
        const item = [...list.querySelectorAll(".choice")].find((c) => c.querySelector("small").textContent === path).getBoundingClientRect();
        return item.top >= shown.top - 0.5 && item.bottom <= shown.bottom + 0.5;
      }, pick.at(-1));
      assert.equal(inSight, true, `${name}: ${pick.at(-1)}`);
    }
    await animationsDone(page);
    await screenshot(page, `setup-2-folder-added-${picks.length}-light-en`);
    await done(p);
  }
});

// The application's settings across a reload of the page, as config.json
// keeps them: the handlers are put in place again by each new document.
async function keepAcrossReloads(page) {
  const handlers = () => {
    const first = globalThis.__mockSetup.answers.get_config;
    globalThis.__mockHandlers = {
      set_config: (args) => (sessionStorage.setItem("test.config", JSON.stringify(args.settings)), args.settings),
      get_config: () => JSON.parse(sessionStorage.getItem("test.config") ?? "null") ?? first,
    };
  };
  await page.addInitScript(handlers);
  await page.evaluate(handlers);
  await page.evaluate(() => {
    for (const [k, f] of Object.entries(globalThis.__mockHandlers)) globalThis.__mock.on(k, f);
  });
}

const switchLanguage = async (page) => {
  await Promise.all([page.waitForEvent("load"), page.click(".lang.floating")]);
  await page.waitForFunction(() => document.documentElement.dataset.ready === "true");
};

test("a language switch keeps the step and the ticked folders across the reload", async () => {
  const p = await setup();
  const { page } = p;
  await keepAcrossReloads(page);
  await stepShown(page, 0);
  await primary(page);
  await stepShown(page, 1);
  await switchLanguage(page);
  await stepShown(page, 1);
  assert.equal(await page.evaluate(() => document.documentElement.lang), "vi");
  // The download asked before the reload is not asked twice over: the
  // application answers a second ask while one runs with nothing.
  await primary(page);
  await stepShown(page, 2);
  const choice = (path) => page.locator(".choice", { has: page.locator("small", { hasText: path }) }).first();
  await choice("/home/ana/Downloads").click();
  await choice("/home/ana/Videos").click();
  const before = await ticked(page);
  await switchLanguage(page);
  await stepShown(page, 2);
  assert.equal(await page.evaluate(() => document.documentElement.lang), "en");
  assert.deepEqual(await ticked(page), before);
  assert.equal(await page.textContent(".setup-view h1"), "Where should Quenzo look?");
  await page.waitForFunction(() => /\d/.test(document.querySelector(".setup-view .estimate").textContent));
  await animationsDone(page);
  await screenshot(page, "setup-2-after-language-switch");
  // Finishing after the reload saves the folders ticked before it.
  await primary(page);
  await stepShown(page, 3);
  const saved = (await calls(page, "set_config")).at(-1).args.settings;
  assert.deepEqual(saved.roots.map((r) => r.path), before);
  assert.equal(saved.setup_done, true);
  // The last step too: setup is done, yet a switch there comes back to it.
  await switchLanguage(page);
  await stepShown(page, 3);
  assert.equal(await page.evaluate(() => document.documentElement.lang), "vi");
  await primary(page);
  await page.waitForSelector(".search-view");
  await done(p);
});

// The done step of a page come back after a reload has heard nothing of the
// download: it showed "Downloading · 0 MB of 865 MB" over a sliding bar
// though the download had failed and none ran. It asks, as the model step
// does, and shows what the application says.
const reloadCases = [
  {
    name: "no network: the new attempt fails",
    answer: "error-event",
    shown: [["estimate error", "Không tải được mô hình. Hãy kiểm tra kết nối Internet rồi thử lại."], ["detail", "can't download embeddinggemma-2-Q8_0.gguf: Couldn't resolve host name"]],
    retry: "Thử lại",
  },
  {
    name: "the helper does not start",
    answer: "refused",
    shown: [["estimate error", "Không tải được mô hình. Hãy kiểm tra kết nối Internet rồi thử lại."], ["detail", "can't start the helper: no such file"]],
    retry: "Thử lại",
  },
  {
    name: "a download still running",
    answer: "progress",
    shown: [["estimate", "Đang tải · 300 MB / 800 MB"]],
    retry: null,
  },
];
for (const c of reloadCases) {
  test(`the done step after a reload claims no download it has not heard of: ${c.name}`, async () => {
    const p = await setup();
    const { page } = p;
    await keepAcrossReloads(page);
    const handler = (kind) => {
      const emitSoon = (payload) => setTimeout(() => globalThis.__mock.emit("model", payload), 30);
      const answers = {
        "error-event": () => (emitSoon({ error: "can't download embeddinggemma-2-Q8_0.gguf: Couldn't resolve host name", event: "error" }), null),
        refused: () => {
          throw "can't start the helper: no such file";
        },
        progress: () => (emitSoon({ event: "progress", file: "embeddinggemma-2-Q8_0.gguf", done: 300 * 1024 * 1024, total: 800 * 1024 * 1024 }), null),
      };
      globalThis.__mockHandlers = { ...(globalThis.__mockHandlers ?? {}), model_download: answers[kind] };
      globalThis.__mock?.on("model_download", answers[kind]);
    };
    await page.addInitScript(handler, c.answer);
    await page.evaluate(handler, c.answer);
    await stepShown(page, 0);
    await primary(page);
    await stepShown(page, 1);
    await page.click(".setup-view .step .button.primary.large");
    await stepShown(page, 2);
    await primary(page);
    await stepShown(page, 3);
    await switchLanguage(page);
    await stepShown(page, 3);
    await waitCalls(page, "model_download");
    const line = () => page.$$eval('.setup-view .step[data-step="3"] .model-state > *', (els) => els.map((e) => [e.className, e.textContent]));
    await page.waitForFunction((want) => document.querySelector('.setup-view .step[data-step="3"] .model-state')?.textContent === want, c.shown.map(([, t]) => t).join(""));
    assert.deepEqual(await line(), c.shown);
    assert.equal(await page.locator(".setup-view .meter.endless").count(), 0);
    assert.equal(await page.locator(".setup-view .retry").count(), c.retry ? 1 : 0);
    if (c.retry) assert.equal(await page.textContent(".setup-view .retry"), c.retry);
    // Asked once by the new page, whatever it heard.
    await settle(page);
    assert.equal((await calls(page, "model_download")).length, 1);
    await animationsDone(page);
    await screenshot(page, `setup-3-after-reload-${c.answer}`);
    await done(p);
  });
}
