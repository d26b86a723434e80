// Texts of the embedding model's state: the search's notice, the index card
// and Settings (the setup flow's failure line uses model.failed).
export default {
  "model.label": "Search model",
  "model.missing": "Not downloaded yet (865 MB, once). Reading starts once it's here.",
  "model.starting": "Starting the download…",
  "model.downloading": "Downloading · {done} of {total}",
  "model.checking": "Checking the download…",
  "model.failed": "The model couldn't be downloaded. Check your internet connection, then try again.",
  "model.ready": "Downloaded and ready",
  "model.download": "Download the model",
  "model.retry": "Try again",
  "model.waiting": "Reading starts once the model is downloaded.",
  "model.card.downloading": "Downloading the model",
  "model.card.progress": "{done} of {total}",
  "model.card.failed": "The download didn't finish",
  "model.card.ready": "The model is ready",
  "model.notice.title": "Search needs the model",
  "model.notice.body": "Quenzo finds your files with a model that runs on this computer. Download it once (865 MB) and Quenzo starts reading your files.",
  "model.notice.readyTitle": "The model is ready",
  "model.notice.ready": "Quenzo is reading your files now; results appear as they're read.",
};
