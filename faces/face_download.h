// Fetching the face model files from the public model hub: each missing
// file (present means: there under its name with its recorded size) is
// fetched whole in one GET, held in memory, checked for size and SHA-256
// (the digest built in, else the one the hub publishes: hub_digest.h),
// written to "{file}.part" and renamed into place, so no reader ever finds
// a half-written model. Runs on the caller's thread; the whole call ends
// within `deadline` plus the HTTP layer's low-speed time (see the limits).
// Failures: "can't download {file}" (with the HTTP error as cause), "{file}
// didn't arrive whole: try again", and the file system's own texts.
#pragma once

#include <chrono>
#include <span>
#include <string>

#include "base/error.h"
#include "faces/face_models.h"
#include "platform/http/http.h"

namespace quenzo {

// The application waits 180 s for the op's answer: a stalled hub must fail
// the op before that, with its own message.
inline constexpr std::chrono::seconds kFaceDownloadDeadline{140};
inline constexpr std::chrono::seconds kFaceConnectTimeout{15};
inline constexpr std::chrono::seconds kFaceLowSpeedTime{30};

struct FaceDownload {
  std::string hub;            // base address, no final "/"
  std::string models_folder;  // created with its parents when missing
  std::span<const FaceModelFile> files = kFaceModelFiles;
  std::chrono::milliseconds deadline = kFaceDownloadDeadline;
};

// The hub address of one file: hub + "/" + repository + "/resolve/" +
// revision + "/" + file.
std::string face_model_url(const std::string& hub, const FaceModelFile& file);

// A successful outcome passes; a failed request (transport, a status of 400
// or more) becomes "can't download {file}" with the HTTP error as its cause.
Status download_failed(const HttpOutcome& outcome, std::string_view file);

// Fetches what is missing, in order; a file fetched before a later failure
// stays in place.
Status fetch_face_models(const FaceDownload& download);

}  // namespace quenzo
