// The two face networks: the table of their model files (with the pinned
// revision, size and SHA-256 of each published file), the presence check,
// and loading them into runnable form. A loaded FaceModels is only read
// afterwards and may be shared by any number of detection threads.
// Loading fails with "can't read {file name}" (the cause says why: the
// system's text, "it isn't an ONNX model", or the runtime's text), or with
// the runtime's own text when the imported network cannot run.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "faces/onnx_model.h"

namespace quenzo {

struct FaceModelFile {
  std::string_view file;        // name inside the models folder
  std::string_view repository;  // repository on the public model hub
  std::string_view revision;    // pinned revision, 40 lower-case hex digits
  std::string_view sha256;      // of the complete file, 64 lower-case hex digits
  std::uint64_t size = 0;       // bytes of the complete file
};

inline constexpr FaceModelFile kFaceDetectorFile{
    "face_detection_yunet_2023mar.onnx", "opencv/face_detection_yunet",
    "3cc26e7f1014a5ee5d74a42acee58bafc9d0a310",
    "8f2383e4dd3cfbb4553ea8718107fc0423210dc964f9f4280604804ed2552fa4", 232589};
inline constexpr FaceModelFile kFaceRecogniserFile{
    "face_recognition_sface_2021dec.onnx", "opencv/face_recognition_sface",
    "3d7082438a6e4551e840c9b2bb60b71e8da4b524",
    "0ba9fbfa01b5270c96627c4ef784da859931e02f04419c829e83484087c34e79", 38696353};
// Detector first, then recogniser: the order of downloading and loading.
inline constexpr std::array<FaceModelFile, 2> kFaceModelFiles{kFaceDetectorFile, kFaceRecogniserFile};

inline constexpr std::array<std::int64_t, 4> kDetectorShape{1, 3, 640, 640};
inline constexpr std::array<std::int64_t, 4> kRecogniserShape{1, 3, 112, 112};

// The runtime's worker threads per run while detecting (see set_onnx_threads).
inline constexpr int kFaceRuntimeThreads = 2;

// Whether the folder holds the file under its name with the recorded size
// (a truncated or foreign file of that name does not count). Never opens it.
bool face_model_file_present(const std::string& models_folder, const FaceModelFile& file);
// Both files present by the rule above.
bool face_models_present(const std::string& models_folder);

// Reads folder + file name, fixes input 0 to 32-bit floats of `shape`, builds
// the network and runs it once. The file's size is not checked here.
Result<OnnxModel> load_onnx_model(const std::string& models_folder, const FaceModelFile& file,
                                  const std::array<std::int64_t, 4>& shape);

struct FaceModels {
  OnnxModel detector;    // input 1 x 3 x 640 x 640
  OnnxModel recogniser;  // input 1 x 3 x 112 x 112
};

// The detector, then the recogniser; the first error is returned. Also sets
// the runtime's thread count to kFaceRuntimeThreads, or to the processors the
// process may use when fewer.
Result<FaceModels> load_face_models(const std::string& models_folder);

}  // namespace quenzo
