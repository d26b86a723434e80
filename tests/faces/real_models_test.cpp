// The published models, when QUENZO_REAL_FACE_MODELS names a folder holding
// them (they are not downloaded here). A picture "face.jpg" in that folder,
// when present, must show at least one face.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "base/hex.h"
#include "core/settings/paths.h"
#include "core/readers/pictures/pictures.h"
#include "faces/face_models.h"
#include "faces/find_faces.h"
#include "tests/faces/face_fixture.h"

namespace quenzo {
namespace {

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return hex_lower(std::span<const std::uint8_t>(digest, size));
}

TEST(RealFaceModels, LoadAndDescribe) {
  const char* folder = std::getenv("QUENZO_REAL_FACE_MODELS");
  if (!folder || !*folder) GTEST_SKIP() << "QUENZO_REAL_FACE_MODELS names no folder with the real models";

  ASSERT_TRUE(face_models_present(folder));
  for (const FaceModelFile& f : kFaceModelFiles)
    EXPECT_EQ(sha256_hex(testing::read_all(join_path(folder, f.file))), f.sha256) << f.file;

  auto models = load_face_models(folder);
  ASSERT_TRUE(models) << models.error().text();
  // Blank and busy pictures run through every output without a shape error.
  auto none = find_faces(*models, testing::squares_picture(800, 600, {}));
  ASSERT_TRUE(none) << none.error().text();
  auto squares = find_faces(*models, testing::squares_picture(1280, 960, {{100, 100, 300, testing::kAzure}}));
  ASSERT_TRUE(squares) << squares.error().text();

  const std::string face = join_path(folder, "face.jpg");
  if (!std::filesystem::exists(face)) return;
  auto picture = load_image(face);
  ASSERT_TRUE(picture) << picture.error().text();
  auto hits = find_faces(*models, *picture);
  ASSERT_TRUE(hits) << hits.error().text();
  ASSERT_FALSE(hits->empty());
  for (const FaceHit& h : *hits) {
    EXPECT_GE(h.score, 0.7f);
    ASSERT_EQ(h.vector.size(), 128u);
    EXPECT_NEAR(testing::dot(h.vector, h.vector), 1.0f, 1e-4);
  }
}

}  // namespace
}  // namespace quenzo
