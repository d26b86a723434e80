// The people view in the page: the off state and turning face search on,
// named cards, unnamed groups, forgetting every face, merging by dragging,
// and the faces row of the preview.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { calls, defaultConfig, hit, launch, limit, openPage, reply, screenshot, violations } from "../harness.mjs";
import { pictureFiles } from "./pictures.mjs";

let browser;
before(async () => (browser = await launch()));
after(() => browser?.close());

const on = { ...defaultConfig, faces: true };
const face = (n) => ({ crop: `/cache/faces/${n}.png` });
const people = {
  named: [
    { person: 1, name: "Ana", faces: [face(1), face(2), face(3), face(4)], photos: 42 },
    { person: 2, name: "Bảo", faces: [face(5)], photos: 7 },
  ],
  unnamed: [
    { group: [11, 12, 13], faces: [face(11), face(12)], photos: 3 },
    { group: [21], faces: [{ crop: null }], photos: 1 },
  ],
};
const ready = { "ask:faces_status": { models: true, scanned: 120, photos: 300 }, "ask:people": people, get_config: on };

async function openPeople(answers = {}, options = {}) {
  // Crops 1 to 5 are there; the rest cannot be loaded.
  const files = pictureFiles([1, 2, 3, 4, 5].map((n) => `/cache/faces/${n}.png`));
  const opened = await openPage(browser, { answers: { ...ready, ...answers }, files, ...options });
  await opened.page.click('.nav-item[data-view="people"]');
  await opened.page.waitForSelector(".people-view .people-bar, .people-view .empty h2, .people-view .empty .orb");
  return opened;
}

test("off: turning face search on enables faces, saves the setting, starts an index run", async () => {
  const { page, context, errors } = await openPeople({ get_config: defaultConfig, "ask:faces_status": { models: false, scanned: 0, photos: 0 } });
  assert.equal(await page.locator(".people-view .empty h2").textContent(), "Face search is off.");
  await screenshot(page, "people-off");
  // The first attempt fails: the button comes back, and under it why, in
  // place (a toast would be gone before it was read).
  await page.evaluate(() => globalThis.__mock.on("ask:faces_enable", () => Promise.reject("the face model did not arrive whole")));
  await page.click("text=Turn on face search");
  await page.waitForSelector(".people-view .failure");
  assert.equal(await page.locator(".people-view .failure .failure-line").textContent(),
    "Face search couldn't be turned on: its models didn't download. Check your internet connection, then try again.");
  assert.equal(await page.locator(".people-view .failure .failure-detail").textContent(), "the face model did not arrive whole");
  assert.equal(await page.locator(".toast").count(), 0);
  await screenshot(page, "people-enable-failed");
  assert.equal(await page.locator(".people-view .empty button").isEnabled(), true);
  assert.equal(await page.locator(".people-view .empty button").textContent(), "Turn on face search");
  assert.equal((await calls(page, "set_config")).length, 0);
  await page.evaluate((ready) => {
    const m = globalThis.__mock;
    let config = m.answers.get_config;
    m.on("ask:faces_enable", () => {
      m.answers["ask:faces_status"] = ready["ask:faces_status"];
      return {};
    });
    m.on("set_config", (args) => (config = args.settings));
    m.on("get_config", () => config);
  }, ready);
  await page.click("text=Turn on face search");
  await page.waitForSelector(".people-bar");
  const keys = (await page.evaluate(() => globalThis.__mock.calls.map((c) => c.key))).filter((k) => ["ask:faces_enable", "set_config", "index_now"].includes(k));
  assert.deepEqual(keys, ["ask:faces_enable", "ask:faces_enable", "set_config", "index_now"]);
  assert.equal((await calls(page, "set_config"))[0].args.settings.faces, true);
  assert.deepEqual(await violations(page), []);
  assert.deepEqual(errors, []);
  await context.close();
});

test("named and unnamed cards: search, rename, forget, naming a group spreads the name", async () => {
  for (const scheme of ["light", "dark"]) {
    const { page, context, errors } = await openPeople({ get_config: { ...on, theme: scheme } });
    assert.equal(await page.locator(".people-bar .pill").textContent(), "120 of 300 photos read");
    assert.deepEqual(await page.locator(".group-card h3").allTextContents(), ["People you named", "Who is this?"]);
    assert.equal(await page.locator(".person.named").first().locator(".faces .face").count(), 3);
    await page.waitForFunction(() => document.querySelectorAll(".person.unnamed img.face").length === 0 && document.querySelectorAll(".person.named img.face").length === 4);
    assert.deepEqual(await page.locator(".person.named .count").allTextContents(), ["42 photos", "7 photos"]);
    await screenshot(page, `people-${scheme}`);
    await context.close();
    assert.deepEqual(errors, []);
  }
  const { page, context, errors } = await openPeople({ "ask:search": reply([hit(1)]), "ask:person_rename": {}, "ask:person_forget": {}, "ask:face_name": { spread: 5 } });
  // Rename: the box holds the name; a blank name is not saved; the card is not clicked.
  await page.locator(".person.named").nth(1).locator(".rename").click();
  const box = page.locator(".person.named .name-box input");
  assert.equal(await box.inputValue(), "Bảo");
  await box.fill("   ");
  await box.press("Enter");
  assert.equal((await calls(page, "ask:person_rename")).length, 0);
  await box.fill("Bảo Anh");
  await box.press("Enter");
  await page.waitForFunction(() => globalThis.__mock.callsOf("ask:people").length >= 2);
  assert.deepEqual((await calls(page, "ask:person_rename")).map((c) => c.args.request), [{ op: "person_rename", person: 2, name: "Bảo Anh" }]);
  // Forget does not search either.
  await page.locator(".person.named").first().locator(".remove").click();
  await page.waitForFunction(() => globalThis.__mock.callsOf("ask:people").length >= 3);
  assert.deepEqual((await calls(page, "ask:person_forget")).map((c) => c.args.request.person), [1]);
  assert.equal(await page.locator(".people-view").count(), 1);
  // Naming a group.
  const group = page.locator(".person.unnamed").first();
  await group.locator("input").fill("Chi");
  await group.locator(".name-box button").click();
  await page.waitForSelector("text=Named. 5 more faces took the name.");
  assert.deepEqual((await calls(page, "ask:face_name")).map((c) => c.args.request), [{ op: "face_name", face: 11, name: "Chi", group: [11, 12, 13] }]);
  // A plain click on a named card searches for the person.
  await page.locator(".person.named").first().click();
  await page.waitForSelector(".search-view");
  assert.equal(await page.locator("input.query").inputValue(), 'person:"Ana"');
  assert.deepEqual(await violations(page), []);
  assert.deepEqual(errors, []);
  await context.close();
});

test("forget every face arms for 4 s, then forgets and turns face search off", async () => {
  const { page, context } = await openPeople({ "ask:faces_wipe": {} }, { clock: true });
  const wipe = page.locator("button.wipe");
  await wipe.click();
  assert.equal(await wipe.textContent(), "Press again to forget them all");
  await page.clock.runFor(4100);
  assert.equal(await wipe.textContent(), "Forget every face");
  assert.equal((await calls(page, "ask:faces_wipe")).length, 0);
  await page.evaluate(() => {
    const m = globalThis.__mock;
    let config = m.answers.get_config;
    m.on("set_config", (args) => (config = args.settings));
    m.on("get_config", () => config);
  });
  await wipe.click();
  await wipe.click();
  await page.waitForSelector("text=Face search is off.");
  assert.equal((await calls(page, "ask:faces_wipe")).length, 1);
  assert.equal((await calls(page, "set_config"))[0].args.settings.faces, false);
  await context.close();
});

async function dragFrom(page, from, to, { steps = 8, shot = null } = {}) {
  const a = await from.boundingBox();
  const b = to ? await to.boundingBox() : { x: a.x + a.width / 2 + 300, y: a.y + 400, width: 0, height: 0 };
  await page.mouse.move(a.x + 30, a.y + 30);
  await page.mouse.down();
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps });
  if (shot) await screenshot(page, shot);
  const seen = await page.evaluate(() => ({
    ghost: !!document.querySelector(".ghost"),
    over: [...document.querySelectorAll(".over")].length,
    lifted: [...document.querySelectorAll(".lifted")].length,
  }));
  await page.mouse.up();
  return seen;
}

test("dragging a card onto another merges them; a small move is a click; nowhere or itself merges nothing", async () => {
  const { page, context, errors } = await openPeople({ "ask:people_merge": { person: 1, spread: 0 }, "ask:search": reply([]) });
  const named = page.locator(".person.named");
  const group = page.locator(".person.unnamed").first();
  // An unnamed group onto a named person.
  let seen = await dragFrom(page, group, named.first(), { shot: "people-merge" });
  assert.deepEqual(seen, { ghost: true, over: 1, lifted: 1 });
  await page.waitForSelector("text=Now one person.");
  assert.deepEqual((await calls(page, "ask:people_merge")).map((c) => c.args.request), [{ op: "people_merge", from: { group: [11, 12, 13] }, into: { person: 1 }, label: "Person" }]);
  await page.waitForFunction(() => globalThis.__mock.callsOf("ask:people").length >= 2);
  assert.equal(await page.locator(".ghost, .lifted, .over").count(), 0);
  // A named card onto empty space and onto itself: no merge, and no search.
  await dragFrom(page, named.nth(1), null);
  seen = await dragFrom(page, named.nth(1), named.nth(1), { steps: 3 });
  assert.equal(seen.over, 0);
  // The release has been handled (the ghost is gone); a merge or a search
  // would have started there, and the window is for a late one.
  await page.waitForFunction(() => !document.querySelector(".ghost, .lifted"));
  await page.waitForTimeout(limit(50));
  assert.equal((await calls(page, "ask:people_merge")).length, 1);
  assert.equal(await page.locator(".people-view").count(), 1, "the release's click is swallowed");
  // Moving 6 px is still a click.
  const box = await named.nth(1).boundingBox();
  await page.mouse.move(box.x + 30, box.y + 30);
  await page.mouse.down();
  await page.mouse.move(box.x + 36, box.y + 30, { steps: 3 });
  seen = await page.evaluate(() => !!document.querySelector(".ghost"));
  await page.mouse.up();
  assert.equal(seen, false);
  await page.waitForSelector(".search-view");
  assert.equal(await page.locator("input.query").inputValue(), 'person:"Bảo"');
  assert.deepEqual(errors, []);
  await context.close();
});

test("the preview's faces row names faces of photos only, and only with face search on", async () => {
  const faces = { faces: [{ face: 5, name: "Ana", crop: "/c/5.png" }, { face: 6, name: null, crop: null }] };
  const files = pictureFiles(["/c/5.png"]);
  const hits = [hit(1), hit(2, { kind: "screenshot", path: "/home/ana/Pictures/shot.png" })];
  for (const config of [on, defaultConfig]) {
    const { page, context, errors } = await openPage(browser, { answers: { get_config: config, "ask:search": reply(hits), "ask:faces_of": faces, "ask:face_name": { spread: 2 } }, files });
    await page.fill("input.query", "friends");
    await page.locator(".card").first().click();
    await page.waitForSelector(".preview .title");
    if (config === on) {
      // The row fills at once when the faces arrive.
      await page.locator(".faces-row .face-chip").first().waitFor();
      assert.deepEqual(await page.locator(".faces-row .face-chip").allTextContents(), ["Ana", "Who is this?"]);
      await screenshot(page, "faces-row");
      await page.locator(".faces-row .face-chip").nth(1).click();
      await page.keyboard.type("Chi");
      await page.keyboard.press("Enter");
      await page.waitForSelector("text=Named. 2 more faces took the name.");
      assert.deepEqual((await calls(page, "ask:face_name")).map((c) => c.args.request), [{ op: "face_name", face: 6, name: "Chi" }]);
      assert.equal((await calls(page, "ask:faces_of")).length, 2);
    } else {
      // The row has read the settings (the boot read them first); faces
      // would be asked right after, and the window is for a late ask.
      await page.waitForFunction(() => globalThis.__mock.callsOf("get_config").length >= 2);
      await page.waitForTimeout(limit(50));
      assert.equal(await page.locator(".faces-row").isHidden(), true);
      assert.equal((await calls(page, "ask:faces_of")).length, 0);
    }
    // A screenshot has no faces row.
    await page.locator(".card").nth(1).click();
    await page.waitForFunction(() => document.querySelector(".preview h3")?.textContent === "shot.png");
    assert.equal(await page.locator(".faces-row").count(), 0);
    assert.deepEqual(await violations(page), []);
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test("counts are written as the page's language writes numbers", async () => {
  const many = { "ask:faces_status": { models: true, scanned: 1200, photos: 3400 }, "ask:people": { named: [{ ...people.named[0], photos: 1500 }], unnamed: [] } };
  for (const [language, progress, photos] of [["en", "1,200", "1,500"], ["vi", "1.200", "1.500"]]) {
    const { page, context, errors } = await openPeople({ ...many, get_config: { ...on, language } });
    const pill = await page.locator(".people-bar .pill").textContent();
    assert.ok(pill.includes(progress) && pill.includes(progress === "1,200" ? "3,400" : "3.400"), `${language}: ${pill}`);
    assert.ok((await page.locator(".person .count").first().textContent()).includes(photos), language);
    assert.deepEqual(await violations(page), []);
    assert.deepEqual(errors, []);
    await context.close();
  }
});
