/*
 * Checks how the two face model files are recognised on disk and loaded for use. Presence is
 * judged by name and recorded size alone, while loading reads the graph and reports a file it
 * can't use by name. That split lets the tests load tiny generated models under the real file
 * names. The last tests run find_faces on painted squares to show that the loaded models work
 * together.
 */
#include "faces/face_models.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "faces/find_faces.h"
#include "tests/faces/face_fixture.h"

namespace quenzo {
namespace {

using testing::DetectorFixture;
using testing::RecogniserFixture;
using testing::TempDir;
using testing::TinyModels;

// Taken from the table of pinned files, so the tests write to the names the loader looks for.
const std::string kDetector(kFaceDetectorFile.file);
const std::string kRecogniser(kFaceRecogniserFile.file);

TEST(FaceModelFiles, TableHoldsThePinnedFiles) {
  const std::regex hex40("[0-9a-f]{40}"), hex64("[0-9a-f]{64}");
  // regex_match must match the whole string, so a shortened hash or one with capitals fails.
  for (const FaceModelFile& f : kFaceModelFiles) {
    EXPECT_TRUE(std::regex_match(std::string(f.revision), hex40)) << f.file;
    EXPECT_TRUE(std::regex_match(std::string(f.sha256), hex64)) << f.file;
  }
  EXPECT_EQ(kFaceModelFiles[0].file, "face_detection_yunet_2023mar.onnx");
  EXPECT_EQ(kFaceModelFiles[0].size, 232589u);
  EXPECT_EQ(kFaceModelFiles[1].file, "face_recognition_sface_2021dec.onnx");
  EXPECT_EQ(kFaceModelFiles[1].size, 38696353u);
}

// A model file counts only with the recorded size: an empty, short or long
// file of that name (a broken download, a stray file) is not a model.
TEST(FaceModelFiles, PresentOnlyWithTheRecordedSizes) {
  TempDir dir;
  // Makes a file of the given length with no model in it: growing an empty file fills it with
  // zeros. That is enough here, because presence doesn't look at the content.
  const auto sized = [&](const std::string& name, std::uintmax_t size) {
    dir.write(name, "");
    std::filesystem::resize_file(dir.file(name), size);
  };
  EXPECT_FALSE(face_models_present(dir.path()));
  sized(kDetector, kFaceDetectorFile.size);
  EXPECT_TRUE(face_model_file_present(dir.path(), kFaceDetectorFile));
  // One model of the two is not enough.
  EXPECT_FALSE(face_models_present(dir.path()));
  // Empty, one byte short and one byte long: the size must match exactly.
  for (std::uintmax_t size : {std::uintmax_t{0}, kFaceRecogniserFile.size - 1, kFaceRecogniserFile.size + 1}) {
    sized(kRecogniser, size);
    EXPECT_FALSE(face_models_present(dir.path())) << size;
  }
  sized(kRecogniser, kFaceRecogniserFile.size);
  EXPECT_TRUE(face_models_present(dir.path()));

  TempDir other;
  // A folder with the model's name must not count as the file.
  std::filesystem::create_directory(other.file(kDetector));
  EXPECT_FALSE(face_model_file_present(other.path(), kFaceDetectorFile));
}

TEST(LoadFaceModels, TinyModelsAreNotTheRealFiles) {
  TinyModels tiny;
  EXPECT_FALSE(face_models_present(tiny.folder()));
  // Loading doesn't compare sizes, so a caller that wants the pinned files has to ask
  // face_models_present as well.
  EXPECT_TRUE(load_face_models(tiny.folder()));
}

TEST(LoadFaceModels, UnreadableFilesNameTheFile) {
  TempDir dir;
  // The detector is read first, so it is the one named although both files are missing.
  auto missing = load_face_models(dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "can't read " + kDetector + ": No such file or directory");

  dir.write(kDetector, "this is not a protobuf message \xff\xff\xff");
  auto garbage = load_face_models(dir.path());
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().text(), "can't read " + kDetector + ": it isn't an ONNX model");

  // With a valid detector in place, loading gets as far as the recogniser and names that one.
  dir.write(kDetector, testing::detector_onnx());
  auto no_recogniser = load_face_models(dir.path());
  ASSERT_FALSE(no_recogniser);
  EXPECT_EQ(no_recogniser.error().text(), "can't read " + kRecogniser + ": No such file or directory");
}

TEST(LoadFaceModels, GraphTheRuntimeCannotImportIsUnreadable) {
  DetectorFixture d;
  d.unknown_operator = true;
  TinyModels tiny(d);
  auto models = load_face_models(tiny.folder());
  ASSERT_FALSE(models);
  EXPECT_EQ(models.error().message(), "can't read " + kDetector);
  // The message names only the file; the runtime's own reason, with the operator's name, is kept
  // as a single cause.
  ASSERT_EQ(models.error().causes().size(), 1u);
  EXPECT_NE(models.error().causes()[0].find("NoSuchOperator"), std::string::npos) << models.error().text();
}

// The runtime infers every shape while importing, so a graph whose shapes
// cannot work is refused there, as unreadable, naming the node.
TEST(LoadFaceModels, GraphWithImpossibleShapesIsUnreadable) {
  RecogniserFixture r;
  r.bad_reshape = true;
  // The detector keeps its defaults, so the failure can only come from the recogniser.
  TinyModels tiny({}, r);
  auto models = load_face_models(tiny.folder());
  ASSERT_FALSE(models);
  EXPECT_EQ(models.error().message(), "can't read " + kRecogniser);
  EXPECT_NE(models.error().text().find("Reshape"), std::string::npos) << models.error().text();
}

TEST(LoadFaceModels, InputIsFixedWhateverTheFileDeclares) {
  DetectorFixture d;
  d.symbolic_input = false;  // declares 1 x 3 x 320 x 320
  RecogniserFixture r;
  r.symbolic_input = false;
  TinyModels tiny(d, r);
  const FaceModels models = tiny.load();
  // input_size counts values, not bytes: 3 x 640 x 640 = 1228800 here and 3 x 112 x 112 = 37632
  // for the recogniser.
  EXPECT_EQ(models.detector.input_size(), 3u * 640 * 640);
  EXPECT_EQ(models.recogniser.input_size(), 3u * 112 * 112);
  // The square starts at 576, outside the declared 320 x 320, so it is found only if the input
  // really is 640 x 640.
  auto hits = find_faces(models, testing::squares_picture(640, 640, {{576, 576, 32, testing::kBlue}}));
  ASSERT_TRUE(hits) << hits.error().text();
  EXPECT_EQ(hits->size(), 1u);
}

TEST(LoadFaceModels, VectorHasAsManyValuesAsTheRecogniserGives) {
  RecogniserFixture r;
  // Differs from the 128 values of the stored test vectors, so a length fixed in the code would
  // show up here.
  r.size = 64;
  TinyModels tiny({}, r);
  auto hits = find_faces(tiny.load(), testing::squares_picture(640, 640, {{64, 64, 32, testing::kAzure}}));
  ASSERT_TRUE(hits) << hits.error().text();
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].vector.size(), 64u);
}

}  // namespace
}  // namespace quenzo
