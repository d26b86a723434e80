/*
 * Pins the JSON forms of the index counts and of the file and segment kinds, which the printed
 * records rely on.
 */
#include "helper/common/record_json.h"

#include <gtest/gtest.h>

#include "base/emit.h"

namespace quenzo {
namespace {

TEST(RecordJson, CountsAndKindForms) {
  IndexCounts c;
  c.files = 3;
  c.segments = 7;
  c.by_kind = {{"doc", 2}, {"image", 1}};
  EXPECT_EQ(json_line(counts_json(c)),
            R"({"by_kind":[["doc",2],["image",1]],"failed":0,"files":3,"partial":0,)"
            R"("pending":0,"segments":7,"vectors":0})");
  EXPECT_EQ(json_line(counts_json(IndexCounts{})),
            R"({"by_kind":[],"failed":0,"files":0,"partial":0,"pending":0,"segments":0,"vectors":0})");
  const char* files[] = {"image", "screenshot", "pdf", "doc", "audio", "video"};
  // The casts tie each kind's number to its word: 0 must give "image" and 5 "video". Reordering
  // the enumerators, or adding one in the middle, breaks this.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(file_kind_json(static_cast<FileKind>(k)), files[k]);
  const char* segs[] = {"name", "image", "ocr", "page", "chunk", "sound", "frame"};
  for (int k = 0; k < 7; ++k) EXPECT_EQ(segment_kind_json(static_cast<SegmentKind>(k)), segs[k]);
}

}  // namespace
}  // namespace quenzo
