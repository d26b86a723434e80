/*
 * Checks the text the faces command prints, first through the functions that format a line or a
 * row of cells, then by running the real helper program. The program test scans a database holding
 * two made pictures and then lists the same pictures, so it covers both modes and the layout of
 * the likeness table.
 */
#include "helper/faces/faces_command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "faces/likeness.h"
#include "platform/process/process.h"
#include "tests/faces/face_pass_fixture.h"

namespace quenzo {
namespace {

TEST(FacesCommand, PictureLines) {
  EXPECT_EQ(face_list_line("/a/b/none.png", {}, 12.6), "none.png: 0 face(s) in 13 ms");
  FaceHit first;
  first.score = 0.934f;
  first.w = 0.126f;
  // Values are rounded, not cut: a width of 0.126 shows as 13%, and a score of 0.934 as 0.93. The
  // second hit adds to the count alone.
  EXPECT_EQ(face_list_line("/x/two.jpg", {first, FaceHit{}}, 3.2), "two.jpg: 2 face(s) in 3 ms, first 0.93 sure, 13% wide");
  EXPECT_EQ(face_list_line("/x/", {}, 0), ": 0 face(s) in 0 ms");
}

TEST(FacesCommand, LikenessCells) {
  const std::vector<std::optional<std::vector<float>>> firsts{testing::axis_vector(0), std::nullopt,
                                                              testing::mixed_vector(0, 3, 0.5f)};
  // Each cell is five characters wide so that the columns line up; a picture without a face gives
  // a dash.
  EXPECT_EQ(likeness_cells(firsts, firsts[0]), (std::vector<std::string>{" 1.00", "    -", " 0.50"}));
  EXPECT_EQ(likeness_cells(firsts, firsts[1]), (std::vector<std::string>{"    -", "    -", "    -"}));
}

// The real program: a scan pass over a database, then the listing.
class FacesProgram : public ::testing::Test {
 protected:
  struct Out {
    std::string text;
    ExitStatus status;
  };
  Out helper(std::vector<std::string> args) {
    args.insert(args.begin(), QUENZO_HELPER_PATH);
    ChildOptions o;
    o.env = {{"QUENZO_HOME", db_.dir.file("home")}, {"QUENZO_MODELS", models_.folder()}};
    auto child = ChildProcess::start(args, o);
    EXPECT_TRUE(child.ok());
    // Returns by hand because ASSERT macros work only in functions that return void.
    if (!child.ok()) return {};
    Out out{child->read_all().value(), {}};
    out.status = child->wait().value();
    return out;
  }
  testing::FaceStore db_;
  testing::TinyModels models_;
};

TEST_F(FacesProgram, ScanThenList) {
  db_.add_picture("a.png", testing::one_face(testing::kBlue));
  db_.add_picture("b.png", testing::no_face());
  const Out scan = helper({"faces", "--scan", "--db", db_.dir.file("index.db")});
  EXPECT_TRUE(scan.status.exited && scan.status.code == 0) << scan.text;
  std::istringstream lines(scan.text);
  std::string line, last;
  while (std::getline(lines, line)) last = line;
  // The finished event must be the last line; lines before it are not checked.
  EXPECT_EQ(nlohmann::json::parse(last), (nlohmann::json{{"event", "finished"}, {"read", 2}}));
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM faces"), 1);

  const Out list = helper({"faces", db_.dir.file("a.png"), db_.dir.file("b.png")});
  EXPECT_TRUE(list.status.exited && list.status.code == 0) << list.text;
  std::vector<std::string> got;
  std::istringstream text(list.text);
  while (std::getline(text, line)) got.push_back(line);
  // One line for each of the two pictures, then one table row for each.
  ASSERT_EQ(got.size(), 4u) << list.text;
  EXPECT_EQ(got[0].rfind("a.png: 1 face(s) in ", 0), 0u) << got[0];
  EXPECT_NE(got[0].find(" ms, first 1.00 sure, 67% wide"), std::string::npos) << got[0];
  EXPECT_EQ(got[1].rfind("b.png: 0 face(s) in ", 0), 0u) << got[1];
  EXPECT_EQ(got[2], " 0  1.00     -");
  EXPECT_EQ(got[3], " 1     -     -");
}

}  // namespace
}  // namespace quenzo
