#include "embed/embedding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "embed/sizing.h"
#include "tests/embed/tiny_engine.h"

namespace quenzo::testing {
namespace {

Embedder& full_engine() {
  static Embedder e = [] {
    EmbedderOptions o = embedder_options(tiny_models().model.parent_path(), false, false);
    o.threads = kTestThreads;
    auto r = load_embedder(o);
    if (!r) ADD_FAILURE() << r.error().text();
    return r ? std::move(*r) : Embedder{};
  }();
  return e;
}

Embedder& text_engine() {
  static Embedder e = [] {
    EmbedderOptions o = embedder_options(tiny_models().model.parent_path(), true, false);
    o.threads = kTestThreads;
    auto r = load_embedder(o);
    if (!r) ADD_FAILURE() << r.error().text();
    return r ? std::move(*r) : Embedder{};
  }();
  return e;
}

std::vector<float> native_image(Embedder& e, const std::vector<uint8_t>& rgb, int32_t w,
                                int32_t h) {
  std::vector<float> out(e.dim);
  char err[512] = {};
  EXPECT_EQ(embedder_embed_image(e.native.get(), rgb.data(), w, h, out.data(), err, sizeof err), 0)
      << err;
  return out;
}

TEST(EmbedTexts, EmptyListNeverTouchesTheEngine) {
  Embedder none;  // no native object: any call into it would crash
  auto r = embed_texts(none, {});
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->empty());
}

TEST(EmbedTexts, OneVectorPerTextInOrder) {
  Embedder& e = text_engine();
  ASSERT_TRUE(e.native);
  std::vector<std::string> texts = {"title: a | text: hello", "title: b | text: world",
                                    "title: c | text: photo of the sea"};
  auto rows = embed_texts(e, texts);
  ASSERT_TRUE(rows) << rows.error().text();
  ASSERT_EQ(rows->size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*rows)[i].size(), 768u);
    EXPECT_NEAR(squared_length((*rows)[i]), 1.0, 1e-5);
    auto one = embed_text(e, texts[i]);
    ASSERT_TRUE(one);
    EXPECT_LT(max_difference(*one, (*rows)[i]), 2e-2f);
  }
  EXPECT_GT(max_difference((*rows)[0], (*rows)[1]), 1e-3f);
}

TEST(EmbedImage, Refusals) {
  Embedder& e = full_engine();
  ASSERT_TRUE(e.native);
  const std::vector<uint8_t> eleven(11, 0), twelve(12, 0);
  struct Case {
    Result<std::vector<float>> got;
    std::string want;
  };
  Case cases[] = {
      {embed_image(e, twelve, 2, 2, 100), "budget must be one of [70, 140, 280, 560, 1120]"},
      {embed_image(e, twelve, 2, 2, 0), "budget must be one of [70, 140, 280, 560, 1120]"},
      {embed_image(e, eleven, 2, 2, 140), "the pixels don't fill 2x2"},
      {embed_image(e, {}, 0, 5, 140), "image too thin to embed"},
      {embed_image(e, {}, 7, 0, 70), "image too thin to embed"},
      {embed_image(e, twelve, std::size_t{1} << 62, 8, 70),
       "the pixels don't fill 4611686018427387904x8"},
  };
  for (auto& c : cases) {
    ASSERT_FALSE(c.got) << c.want;
    EXPECT_EQ(c.got.error().text(), c.want);
  }
}

TEST(EmbedImage, SizedPictureIsPassedOnUnresized) {
  Embedder& e = full_engine();
  ASSERT_TRUE(e.native);
  auto pic = noise_picture(624, 480, 11);
  auto v = embed_image(e, pic, 624, 480, 140);
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(*v, native_image(e, pic, 624, 480));
}

TEST(EmbedImage, OtherSizesAreResizedFirst) {
  Embedder& e = full_engine();
  ASSERT_TRUE(e.native);
  struct Case {
    std::size_t w, h;
    int budget;
    int32_t new_w, new_h;
  };
  const Case cases[] = {{1024, 768, 140, 624, 480}, {448, 252, 70, 528, 288}, {1, 1, 70, 384, 384},
                        {4000, 10, 140, 6720, 48}};
  for (const auto& c : cases) {
    auto pic = noise_picture(c.w, c.h, 12);
    Picture p{c.w, c.h, pic};
    auto v = embed_image(e, p, c.budget);
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_NEAR(squared_length(*v), 1.0, 1e-5);
    auto resized = resize_cubic(pic, c.w, c.h, c.new_w, c.new_h);
    EXPECT_EQ(*v, native_image(e, resized, c.new_w, c.new_h)) << c.w << "x" << c.h;
  }
}

TEST(EmbedAudio, NeedsSamples) {
  Embedder& e = full_engine();
  ASSERT_TRUE(e.native);
  auto none = embed_audio(e, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "no sound to embed");
  auto sound = test_sound(1.5);
  auto v = embed_audio(e, sound);
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_NEAR(squared_length(*v), 1.0, 1e-5);
}

TEST(EmbedMedia, TextOnlyEngineRefuses) {
  Embedder& e = text_engine();
  ASSERT_TRUE(e.native);
  auto pic = noise_picture(96, 96, 13);
  auto i = embed_image(e, pic, 96, 96, 70);
  ASSERT_FALSE(i);
  EXPECT_EQ(i.error().text(), "this embedder was started text-only");
  auto sound = test_sound(1.0);
  auto a = embed_audio(e, sound);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().text(), "this embedder was started text-only");
  // Still usable afterwards.
  EXPECT_TRUE(embed_text(e, "hello"));
}

// Whatever the input, the engine gives a direction of finite values, one
// long, or a failure: never a vector that would poison the index's
// statistics or a search.
TEST(EmbedAnything, DegenerateInputsGiveAFiniteUnitVectorOrAFailure) {
  Embedder& e = full_engine();
  ASSERT_TRUE(e.native);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto sound_of = [](std::size_t n, float value) { return std::vector<float>(n, value); };
  auto with_one = [](std::vector<float> samples, float value) {
    samples[samples.size() / 2] = value;
    return samples;
  };
  struct Case {
    std::string name;
    std::function<Result<std::vector<float>>()> embed;
  };
  const std::vector<Case> cases = {
      {"empty text", [&] { return embed_text(e, ""); }},
      {"one space", [&] { return embed_text(e, " "); }},
      {"bytes that are not UTF-8", [&] { return embed_text(e, "\xff\xfe\x80"); }},
      {"one word many times", [&] {
         std::string t;
         for (int i = 0; i < 3000; ++i) t += "sea ";
         return embed_text(e, t);
       }},
      {"a black picture", [&] { return embed_image(e, std::vector<uint8_t>(96 * 96 * 3, 0), 96, 96, 70); }},
      {"a white picture", [&] { return embed_image(e, std::vector<uint8_t>(96 * 96 * 3, 255), 96, 96, 70); }},
      {"silence", [&] { return embed_audio(e, sound_of(16000, 0.0f)); }},
      {"samples far too loud", [&] { return embed_audio(e, sound_of(16000, 1e30f)); }},
      {"samples that are infinite", [&] { return embed_audio(e, sound_of(16000, inf)); }},
      {"samples that are not numbers", [&] { return embed_audio(e, sound_of(16000, nan)); }},
      {"one sample not a number", [&] { return embed_audio(e, with_one(test_sound(1.0), nan)); }},
      {"one sample infinite", [&] { return embed_audio(e, with_one(test_sound(1.0), -inf)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<std::vector<float>> v = c.embed();
    if (!v) {
      EXPECT_FALSE(v.error().text().empty());
      continue;
    }
    ASSERT_EQ(v->size(), 768u);
    EXPECT_TRUE(std::ranges::all_of(*v, [](float x) { return std::isfinite(x); }));
    EXPECT_NEAR(squared_length(*v), 1.0, 1e-5);
  }
  // Still usable afterwards.
  auto after = embed_text(e, "hello");
  ASSERT_TRUE(after) << after.error().text();
  EXPECT_NEAR(squared_length(*after), 1.0, 1e-5);
}

}  // namespace
}  // namespace quenzo::testing
