// The ask view in the page: kit cards and their downloads (polled every
// 1.5 s, also after leaving and coming back), one question at a time, the
// answer as text with bold and citations, its sources and the speech switch.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { animationsDone, calls, defaultConfig, hit, launch, openPage, screenshot, violations, pauseClock } from "../harness.mjs";
import { pictureFiles } from "./pictures.mjs";

let browser;
before(async () => (browser = await launch()));
after(() => browser?.close());

const MiB = 2 ** 20;
const idle = { ready: false, getting: false, done: 0, total: 0, error: null };
const ready = { ...idle, ready: true };
const kits = (over = {}) => ({ answers: ready, speech: idle, media: ready, ...over });

// The worker's kits as the test sets them: __kits on the page.
async function openAsk({ answers = {}, start = kits(), clock = true, ...rest } = {}) {
  const opened = await openPage(browser, { answers: { "ask:kit_get": {}, "ask:open_result": null, ...answers }, clock, ...rest });
  await opened.page.evaluate((start) => {
    globalThis.__kits = start;
    globalThis.__mock.on("ask:kits", () => structuredClone(globalThis.__kits));
  }, start);
  await opened.page.click('.nav-item[data-view="ask"]');
  await opened.page.waitForSelector(".kit .kit-slot > *");
  return opened;
}
const setKits = (page, value) => page.evaluate((v) => (globalThis.__kits = v), value);
const kitCalls = async (page) => (await calls(page, "ask:kits")).length;

test("a download shows its meter, is polled every 1.5 s, and the ask box comes once the kit is ready", async () => {
  const { page, context, errors } = await openAsk({ start: kits({ answers: idle }) });
  const card = page.locator('.kit[data-kit="answers"]');
  assert.equal(await card.locator("p").textContent(), "Answers need a language model: a 2.5 GB download, once.");
  assert.equal(await page.locator(".ask-box").count(), 0);
  await page.evaluate(() => globalThis.__mock.on("ask:kit_get", () => {
    globalThis.__kits = { ...globalThis.__kits, answers: { ready: false, getting: true, done: 512 * 2 ** 20, total: 2048 * 2 ** 20, error: null } };
    return {};
  }));
  await card.locator("button", { hasText: "Download" }).click();
  await card.locator(".meter").waitFor();
  assert.deepEqual((await calls(page, "ask:kit_get")).map((c) => c.args.request), [{ op: "kit_get", kit: "answers" }]);
  assert.equal(await card.locator("small").textContent(), "512 of 2,048 MB");
  assert.equal(await card.locator(".meter i").evaluate((e) => e.style.width), "25%");
  await screenshot(page, "ask-downloading");
  // Paused, so only runFor moves time: on a busy machine real time passing
  // between the steps would fire polls of its own and spoil the counts.
  await pauseClock(page);
  const before = await kitCalls(page);
  await setKits(page, kits({ answers: { ...idle, getting: true, done: 1024 * MiB, total: 2048 * MiB } }));
  await page.clock.runFor(1500);
  await page.waitForFunction(() => document.querySelector('.kit[data-kit="answers"] small')?.textContent === "1,024 of 2,048 MB");
  assert.equal(await kitCalls(page), before + 1);
  await setKits(page, kits());
  await page.clock.runFor(1500);
  await card.locator(".ask-box").waitFor();
  assert.equal(await card.locator("p").count(), 0);
  const after = await kitCalls(page);
  await page.clock.runFor(6000);
  assert.equal(await kitCalls(page), after, "polling stops once the kit is ready");
  assert.deepEqual(await violations(page), []);
  assert.deepEqual(errors, []);
  await context.close();
});

test("leaving the view stops the polling; coming back shows the download still running, never a fresh Download", async () => {
  const getting = kits({ speech: { ...idle, getting: true, done: 100 * MiB, total: 497 * MiB } });
  const { page, context } = await openAsk({ start: getting });
  const speech = page.locator('.kit[data-kit="speech"]');
  assert.equal(await speech.locator("small").textContent(), "100 of 497 MB");
  await page.click('.nav-item[data-view="tidy"]');
  await page.clock.runFor(1500);
  const left = await kitCalls(page);
  await page.clock.runFor(6000);
  assert.equal(await kitCalls(page), left, "no poll after the card left the page");
  await page.click('.nav-item[data-view="ask"]');
  await page.locator('.kit[data-kit="speech"] .kit-slot > *').first().waitFor();
  assert.equal(await speech.locator(".meter").count(), 1);
  assert.equal(await speech.locator("button", { hasText: "Download" }).count(), 0);
  // A stopped download offers Download again: a sentence, and the worker's
  // text under it.
  await setKits(page, kits({ speech: { ...idle, error: "the connection dropped" } }));
  await page.clock.runFor(1500);
  await speech.locator("button", { hasText: "Download" }).waitFor();
  assert.equal(await speech.locator(".failure .failure-line").textContent(), "The download didn't finish. Check your internet connection, then try again.");
  assert.equal(await speech.locator(".failure .failure-detail").textContent(), "the connection dropped");
  await context.close();
});

test("the media card shows only without FFmpeg, and its ready state starts an index run", async () => {
  const missing = await openAsk({ start: kits({ media: { ...idle, getting: true, done: 0, total: 0 } }), answers: { index_now: null } });
  const media = missing.page.locator('.kit[data-kit="media"]');
  await media.waitFor();
  assert.equal(await missing.page.locator(".kit").first().getAttribute("data-kit"), "media");
  assert.equal(await media.locator(".meter i").evaluate((e) => e.style.width), "0%");
  await setKits(missing.page, kits());
  await missing.page.clock.runFor(1500);
  await media.locator(".pill", { hasText: "FFmpeg" }).waitFor();
  assert.equal((await calls(missing.page, "index_now")).length, 1);
  await missing.context.close();

  const there = await openAsk();
  await there.page.waitForFunction(() => globalThis.__mock.callsOf("ask:kits").length >= 3);
  assert.equal(await there.page.locator('.kit[data-kit="media"]').count(), 0);
  await there.context.close();
});

const sources = [
  hit(1, { path: "/home/ana/Docs/lease.pdf", kind: "pdf", segment_kind: "page", loc: 4 }),
  hit(2, { path: "/home/ana/Docs/call.mp3", kind: "audio", segment_kind: "sound", loc: 62.5 }),
  hit(3, { path: "/home/ana/Docs/notes.txt", kind: "doc", segment_kind: "chunk", loc: 2 }),
];
const answer = [
  "Pets are **allowed with a deposit** of 300 € [1, 2].",
  "Cats only, no dogs [3]; see also [4].",
  `<script>window.__owned = 1</script> <img src=x onerror="window.__owned = 2"> [link](javascript:window.__owned=3) <b>not bold</b>`,
].join("\n");

test("one question at a time; the answer is text with bold and citations that flash their source; sources open at their place", async () => {
  for (const scheme of ["light", "dark"]) {
    const files = pictureFiles([]);
    const { page, context, errors } = await openAsk({ hold: ["ask:ask_files"], clock: false, files, answers: { get_config: { ...defaultConfig, theme: scheme } } });
    await page.locator(".ask-box input").waitFor();
    await page.waitForFunction(() => document.activeElement?.matches(".ask-box input"));
    await page.keyboard.type("  what about pets?  ");
    await page.keyboard.press("Enter");
    await page.keyboard.press("Enter");
    await page.locator(".ask-box button").click({ force: true });
    await page.locator(".thinking").waitFor();
    assert.equal(await page.locator(".ask-box button").isDisabled(), true);
    assert.deepEqual((await calls(page, "ask:ask_files")).map((c) => c.args.request), [{ op: "ask_files", q: "what about pets?", language: "en" }]);
    await page.evaluate(([answer, sources]) => globalThis.__mock.release(0, { answer, sources, seconds: 12.6 }), [answer, sources]);
    await page.locator(".answer").waitFor();
    assert.equal(await page.locator(".ask-box button").isDisabled(), false);
    assert.equal(await page.locator(".answer b").textContent(), "allowed with a deposit");
    assert.deepEqual(await page.locator(".answer .cite").allTextContents(), ["1", "2", "3", "4"]);
    assert.equal(await page.locator(".answer br").count(), 2);
    // What the model wrote as markup is only text.
    assert.equal(await page.locator(".answer script, .answer img, .answer a, .answer b + b").count(), 0);
    assert.match(await page.locator(".answer").textContent(), /<script>window.__owned = 1<\/script> <img src=x onerror="window.__owned = 2"> \[link\]\(javascript:window.__owned=3\) <b>not bold<\/b>/);
    assert.equal(await page.evaluate(() => globalThis.__owned), undefined);
    assert.deepEqual(await page.locator(".sources-head").allTextContents(), ["Sources13 s"]);
    assert.deepEqual(await page.locator(".ask-out .member .keep").allTextContents(), ["1", "2", "3"]);
    await screenshot(page, `ask-answer-${scheme}`);
    await page.locator(".answer .cite", { hasText: "2" }).click();
    assert.deepEqual(await page.locator(".ask-out .member.flash").evaluateAll((els) => els.map((e) => e.dataset.source)), ["2"]);
    await page.locator(".answer .cite", { hasText: "4" }).click();
    assert.deepEqual(await page.locator(".ask-out .member.flash").evaluateAll((els) => els.map((e) => e.dataset.source)), ["2"]);
    for (const tile of await page.locator(".ask-out .member").all()) await tile.click();
    assert.deepEqual((await calls(page, "open_result")).map((c) => c.args), [
      { path: "/home/ana/Docs/lease.pdf", page: 4, second: null },
      { path: "/home/ana/Docs/call.mp3", page: null, second: 62.5 },
      { path: "/home/ana/Docs/notes.txt", page: null, second: null },
    ]);
    assert.equal((await calls(page, "reveal")).length, 0);
    assert.deepEqual(await violations(page), []);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test("no answer, a failure, and the page's language reaching the worker", async () => {
  const { page, context } = await openAsk({ clock: false, answers: { "ask:ask_files": { answer: null, sources: [], seconds: 3 }, get_config: { ...defaultConfig, language: "vi" } } });
  await page.locator(".ask-box input").fill("thú cưng?");
  await page.locator(".ask-box button").click();
  await page.locator(".ask-out small").waitFor();
  assert.equal(await page.locator(".ask-out small").textContent(), "Không có gì trong các tệp của bạn trả lời được câu đó.");
  assert.equal((await calls(page, "ask:ask_files"))[0].args.request.language, "vi");
  await page.evaluate(() => globalThis.__mock.on("ask:ask_files", () => Promise.reject("the language model gave no answer")));
  await page.locator(".ask-box button").click();
  await page.locator(".toast").waitFor();
  assert.equal(await page.locator(".toast").textContent(), "the language model gave no answer");
  assert.equal(await page.locator(".ask-out").evaluate((e) => e.childElementCount), 0);
  // An empty question asks nothing.
  await page.locator(".ask-box input").fill("   ");
  await page.locator(".ask-box button").click();
  assert.equal((await calls(page, "ask:ask_files")).length, 2);
  await context.close();
});

test("the speech switch turns speech on with an index run, and off without one", async () => {
  const { page, context } = await openAsk({ clock: false, start: kits({ speech: ready }), answers: { index_now: null } });
  await page.evaluate(() => {
    const m = globalThis.__mock;
    let config = { ...m.answers.get_config, speech: false };
    m.on("set_config", (args) => (config = args.settings));
    m.on("get_config", () => config);
  });
  await page.click('.nav-item[data-view="tidy"]');
  await page.click('.nav-item[data-view="ask"]');
  const speech = page.locator('.kit[data-kit="speech"] .speech-switch button');
  await speech.waitFor();
  assert.equal(await speech.textContent(), "Turn on");
  await speech.click();
  await page.waitForFunction(() => document.querySelector(".speech-switch button")?.textContent === "On · turn off");
  assert.deepEqual((await calls(page, "set_config")).map((c) => c.args.settings.speech), [true]);
  assert.equal((await calls(page, "index_now")).length, 1);
  await screenshot(page, "ask-speech-on");
  await page.locator(".speech-switch button").click();
  await page.waitForFunction(() => document.querySelector(".speech-switch button")?.textContent === "Turn on");
  assert.deepEqual((await calls(page, "set_config")).map((c) => c.args.settings.speech), [true, false]);
  assert.equal((await calls(page, "index_now")).length, 1);
  await context.close();
});

test("a download that failed says so in a sentence, with the worker's text under it, in both languages", async () => {
  const raw = "can't download https://models.example/speech/ggml-small.bin: Could not resolve host: models.example";
  const cases = [
    ["en", "light", "The download didn't finish. Check your internet connection, then try again."],
    ["vi", "dark", "Chưa tải xong. Hãy kiểm tra kết nối Internet rồi thử lại."],
  ];
  for (const [language, theme, sentence] of cases) {
    const { page, context, errors } = await openAsk({
      start: kits({ speech: { ...idle, error: raw } }),
      answers: { get_config: { ...defaultConfig, language, theme } },
      scheme: theme,
      clock: false,
    });
    const speech = page.locator('.kit[data-kit="speech"]');
    await speech.locator(".failure").waitFor();
    assert.equal(await speech.locator(".failure-line").textContent(), sentence, language);
    assert.equal(await speech.locator(".failure-detail").textContent(), raw);
    assert.equal(await speech.locator(".failure-detail").getAttribute("title"), raw);
    // The raw text is never the sentence itself.
    assert.ok(!(await speech.locator(".failure-line").textContent()).includes("resolve"));
    await animationsDone(page);
    await screenshot(page, `ask-kit-failed-${language}-${theme}`);
    assert.deepEqual(await violations(page), []);
    assert.deepEqual(errors, []);
    await context.close();
  }
});
