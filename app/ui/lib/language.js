// The button that switches the page between English and Vietnamese.
import { reloadPage } from "./carry.js";
import { getConfig, setConfig } from "./commands.js";
import { makeElement } from "./dom.js";
import { currentLanguage } from "./text.js";
import { showError } from "./toast.js";

export function languageToggle() {
  const vi = currentLanguage() === "vi";
  return makeElement("button.lang", {
    type: "button",
    title: vi ? "English" : "Tiếng Việt",
    async onclick() {
      try {
        const config = await getConfig();
        await setConfig({ ...config, language: vi ? "en" : "vi" });
        reloadPage();
      } catch (e) {
        showError(e);
      }
    },
  }, vi ? "EN" : "VI");
}
