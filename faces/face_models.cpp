/*
 * Finds and loads the detector and recogniser networks. load_face_models first sets the runtime's
 * thread count, then runs load_onnx_model for each file in turn: open the runtime, read the bytes,
 * build the network, run it once. Each step returns on its own failure, and only failures of
 * reading and building are put down to the file by name.
 */
#include "faces/face_models.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include "base/processors.h"
#include "core/settings/paths.h"

namespace quenzo {

namespace {

Result<std::string> read_file(const std::string& path) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!f) return Error(std::strerror(errno));
  std::string bytes;
  char buffer[1 << 16];
  for (;;) {
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, f.get());
    bytes.append(buffer, n);
    // A short read means end of file or an error; ferror below tells them apart, so a partly read
    // file isn't returned as whole.
    if (n < sizeof buffer) break;
  }
  if (std::ferror(f.get())) return Error(std::strerror(errno));
  return bytes;
}

}  // namespace

bool face_model_file_present(const std::string& models_folder, const FaceModelFile& file) {
  std::error_code ec;
  // With an error_code a missing file counts as absent instead of throwing.
  const auto size = std::filesystem::file_size(join_path(models_folder, file.file), ec);
  return !ec && size == file.size;
}

bool face_models_present(const std::string& models_folder) {
  for (const FaceModelFile& f : kFaceModelFiles)
    if (!face_model_file_present(models_folder, f)) return false;
  return true;
}

Result<OnnxModel> load_onnx_model(const std::string& models_folder, const FaceModelFile& file,
                                  const std::array<std::int64_t, 4>& shape) {
  const auto cant_read = [&](const Error& cause) {
    return Error("can't read " + std::string(file.file)).because(cause);
  };
  // The runtime's own failure to open is no fault of the file.
  if (Status opened = OnnxModel::open_runtime(); !opened) return opened.error();
  auto bytes = read_file(join_path(models_folder, file.file));
  if (!bytes) return cant_read(bytes.error());
  auto model = OnnxModel::load(*bytes, shape);
  if (!model) return cant_read(model.error());
  // The file has been read and built by now, so this error goes out without the "can't read"
  // wording.
  if (Status ran = model->warm_up(); !ran) return ran.error();
  return model;
}

Result<FaceModels> load_face_models(const std::string& models_folder) {
  // Never past the processors the process may use: the runtime would start
  // threads that only wait their turn (and oneTBB says so on stderr).
  set_onnx_threads(std::min(kFaceRuntimeThreads, usable_processors()));
  auto detector = load_onnx_model(models_folder, kFaceDetectorFile, kDetectorShape);
  if (!detector) return detector.error();
  auto recogniser = load_onnx_model(models_folder, kFaceRecogniserFile, kRecogniserShape);
  if (!recogniser) return recogniser.error();
  return FaceModels{std::move(*detector), std::move(*recogniser)};
}

}  // namespace quenzo
