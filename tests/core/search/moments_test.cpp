/*
 * Checks how located segments of one file are ranked against a query vector, and how single
 * vectors and texts are fetched from the store. The fixture indexes a PDF, a video and a picture;
 * the tests then query with the same axis vectors those segments carry. A context may start
 * without its vector index, which shows when the load happens. Several tests rewrite or drop
 * tables under a live context, to separate an empty answer from an error.
 */
#include "core/search/moments.h"

#include <gtest/gtest.h>

#include "tests/core/search/search_fixture.h"

namespace quenzo::testing {
namespace {

// The segments added here make seven rows with vectors: three pages, three from the video and one
// from the picture. The name segment holds only text and gets no row. Adding another vector here
// changes the z-scores of every test.
class MomentsTest : public SearchTest {
 protected:
  std::int64_t pdf = 0, video = 0, picture = 0;
  void SetUp() override {
    // Pages go in as 3, 1, 2, so sorting by place cannot be confused with the order of insertion.
    pdf = add_indexed("/r/a.pdf", FileKind::pdf,
                      {vector_segment(SegmentKind::page, Modality::image, axis(0), 3.0),
                       vector_segment(SegmentKind::page, Modality::image, tilted(0, 1, 0.5), 1.0),
                       vector_segment(SegmentKind::page, Modality::image, axis(2), 2.0),
                       text_segment(SegmentKind::name, "a.pdf")});
    // Both frames sit at 6.0 and only the first has an end, so they test the tie rule and the
    // optional end together. The sound at 0.0 is added last but has to come out first.
    Segment frame_a = vector_segment(SegmentKind::frame, Modality::image, axis(3), 6.0);
    frame_a.loc_end = 9.0;
    Segment frame_b = vector_segment(SegmentKind::frame, Modality::image, axis(4), 6.0);
    Segment sound = vector_segment(SegmentKind::sound, Modality::audio, axis(5), 0.0);
    video = add_indexed("/r/v.mp4", FileKind::video, {frame_a, frame_b, sound});
    // No place is given, so this vector counts in the index yet can never be a moment.
    picture = add_indexed("/r/p.jpg", FileKind::image,
                          {vector_segment(SegmentKind::image, Modality::image, axis(0))});
  }
  std::vector<std::int64_t> segments_of(const std::vector<Moment>& moments) {
    std::vector<std::int64_t> ids;
    for (const Moment& m : moments) ids.push_back(m.segment);
    return ids;
  }
};

TEST_F(MomentsTest, OrderedByPlaceWithZOverTheWholeIndex) {
  auto ctx = context(nullptr, false);
  Result<std::vector<Moment>> m = find_moments(*ctx, pdf, axis(0));
  ASSERT_TRUE(m.ok()) << m.error().text();
  EXPECT_TRUE(ctx->loaded());  // loaded on first need
  ASSERT_EQ(m->size(), 3u);
  EXPECT_EQ((*m)[0].loc, 1.0);
  EXPECT_EQ((*m)[1].loc, 2.0);
  EXPECT_EQ((*m)[2].loc, 3.0);
  EXPECT_EQ((*m)[0].kind, SegmentKind::page);

  // Each z is the row's z among all seven rows of the index.
  const VectorIndex& v = ctx->vectors();
  // The scan covers the whole matrix, not just the PDF's rows, since a mean and spread taken from
  // three pages would give other values. With only seven rows no modality reaches the twenty it
  // needs for its own mean, so the global mean serves for all.
  const std::vector<double> z =
      calibrate_scores(similarity_scan(v.matrix, axis(0), ctx->pool()), v.modalities, v.counted);
  for (const Moment& moment : *m) {
    // Segment ids run parallel to the matrix rows, so a position found here also indexes the
    // scores.
    const auto row = std::find(v.segment_ids.begin(), v.segment_ids.end(), moment.segment) -
                     v.segment_ids.begin();
    // Exact equality is fair because the scan and the calibration give the same bits for any pool
    // size or kernel.
    EXPECT_EQ(moment.z, z[row]);
  }
  EXPECT_GT((*m)[2].z, (*m)[0].z);  // the page along the query scores highest
}

TEST_F(MomentsTest, EqualPlacesKeepSegmentOrderAndEndsAreKept) {
  auto ctx = context();
  Result<std::vector<Moment>> m = find_moments(*ctx, video, axis(3));
  ASSERT_TRUE(m.ok());
  ASSERT_EQ(m->size(), 3u);
  EXPECT_EQ((*m)[0].kind, SegmentKind::sound);
  EXPECT_EQ((*m)[1].kind, SegmentKind::frame);
  EXPECT_EQ((*m)[1].loc_end, 9.0);
  EXPECT_EQ((*m)[2].loc_end, std::nullopt);
  // Equal places fall back to the lower segment id, which is the frame added first.
  EXPECT_LT((*m)[1].segment, (*m)[2].segment);
  // A file with no located segment has no moments.
  Result<std::vector<Moment>> none = find_moments(*ctx, picture, axis(0));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST_F(MomentsTest, WrongLengthQueryOrEmptyIndexGivesNothing) {
  auto ctx = context(nullptr, false);
  sql_exec(store, "DROP TABLE segments");  // any store use would now fail
  std::vector<float> short_query(767, 0.1f);
  Result<std::vector<Moment>> m = find_moments(*ctx, pdf, short_query);
  ASSERT_TRUE(m.ok());
  EXPECT_TRUE(m->empty());
  // Still unloaded, so the length is checked before the costly load.
  EXPECT_FALSE(ctx->loaded());
  // With the right length the load runs and its failure is returned.
  EXPECT_FALSE(find_moments(*ctx, pdf, axis(0)).ok());
}

TEST_F(MomentsTest, SegmentsReplacedAfterTheSnapshotArePassedOver) {
  auto ctx = context();
  // An index run rewrites the PDF: the loaded rows name segments that are gone.
  ASSERT_TRUE(replace_segments(store, pdf, "a.pdf",
                               {vector_segment(SegmentKind::page, Modality::image, axis(9), 7.0)},
                               nlohmann::json::object(), FileState::done, 0, std::nullopt, true)
                  .ok());
  // The old ids are no longer in the store, and the new page has no row in the snapshot, so
  // neither can appear. That counts as success with an empty list, not as an error.
  Result<std::vector<Moment>> m = find_moments(*ctx, pdf, axis(0));
  ASSERT_TRUE(m.ok()) << m.error().text();
  EXPECT_TRUE(m->empty());
  // Loading again takes a new snapshot, which holds the page at 7.0.
  ASSERT_TRUE(ctx->load_vector_index().ok());
  m = find_moments(*ctx, pdf, axis(0));
  ASSERT_TRUE(m.ok());
  ASSERT_EQ(m->size(), 1u);
  EXPECT_EQ((*m)[0].loc, 7.0);
  // Any other store failure is the call's error.
  sql_exec(store, "DROP TABLE segments");
  // The index is already loaded here, so the error comes from reading the segments themselves.
  EXPECT_FALSE(find_moments(*ctx, pdf, axis(0)).ok());
}

TEST_F(MomentsTest, VectorLookups) {
  auto ctx = context(nullptr, false);
  // The lowest id belongs to page 3, which was added first: "first" goes by id, not by place.
  const std::int64_t pdf_first = sql_int(store, "SELECT MIN(id) FROM segments WHERE file = " +
                                                    std::to_string(pdf));
  EXPECT_EQ(first_vector_segment(*ctx, pdf), pdf_first);
  const std::int64_t text_only =
      add_indexed("/r/t.txt", FileKind::doc, {text_segment(SegmentKind::chunk, "words")});
  EXPECT_FALSE(first_vector_segment(*ctx, text_only));
  EXPECT_FALSE(first_vector_segment(*ctx, 999));

  std::optional<std::vector<float>> v = segment_vector(*ctx, pdf_first);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, axis(0));
  // Vectors are stored as little-endian half floats: 00 3C is 1.0 and 00 C0 is -2.0. The odd last
  // byte makes no whole value and is dropped.
  sql_exec(store, "UPDATE segments SET vec = x'003C00C0FF' WHERE id = " + std::to_string(pdf_first));
  EXPECT_EQ(segment_vector(*ctx, pdf_first), (std::vector<float>{1.0f, -2.0f}));
  // A vector of the wrong length still stands for its file.
  EXPECT_EQ(first_vector_segment(*ctx, pdf), pdf_first);
  const std::int64_t text_segment_id =
      sql_int(store, "SELECT id FROM segments WHERE file = " + std::to_string(text_only));
  EXPECT_FALSE(segment_vector(*ctx, text_segment_id));
  EXPECT_FALSE(segment_vector(*ctx, 999));
  sql_exec(store, "DROP TABLE segments");
  // These lookups return a plain optional, so a failing store looks the same as a missing row or a
  // missing vector.
  EXPECT_FALSE(segment_vector(*ctx, pdf_first));
  EXPECT_FALSE(first_vector_segment(*ctx, pdf));
}

TEST_F(MomentsTest, SegmentTextGivesNothingForAMissingRowAndErrorsForFailures) {
  auto ctx = context(nullptr, false);
  const std::int64_t doc = add_indexed("/r/t.txt", FileKind::doc,
                                       {text_segment(SegmentKind::chunk, "  Hello  World "),
                                        text_segment(SegmentKind::image, " ")});
  const std::int64_t chunk = sql_int(store, "SELECT MIN(id) FROM segments WHERE file = " +
                                                std::to_string(doc));
  Result<std::optional<std::string>> t = segment_text(*ctx, chunk);
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(*t, "  Hello  World ");  // the original, untouched
  t = segment_text(*ctx, chunk + 1);  // never got a full-text row
  ASSERT_TRUE(t.ok());
  EXPECT_FALSE(t->has_value());
  // Only the full-text table goes; the segment row remains, yet the call fails, so the text is
  // read from fts.
  sql_exec(store, "DROP TABLE fts");
  t = segment_text(*ctx, chunk);
  ASSERT_FALSE(t.ok());
  EXPECT_NE(t.error().text().find("fts"), std::string::npos);
}

}  // namespace
}  // namespace quenzo::testing
