/*
 * Exercises the requests about people and faces as the request server would answer them. A JSON
 * request goes through route_faces_op with the state_ opened in SetUp, and the effect is read from
 * the reply and, by SQL, through the test's own connection in db_. Faces are mostly made-up unit
 * vectors with a known likeness to each other, so grouping and spreading can be worked out by
 * hand; the picture requests run the tiny models instead.
 */
#include "helper/faces/faces_ops.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/settings/paths.h"
#include "core/readers/pictures/pictures.h"
#include "faces/find_faces.h"
#include "helper/faces/op_bodies.h"
#include "tests/support/scoped_env.h"
#include "tests/faces/face_pass_fixture.h"
#include "tests/support/http_server.h"

namespace quenzo {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::axis_vector;
using testing::kViolet;
using testing::mixed_vector;

// The request server's state over a fresh database that the test also
// writes through a connection of its own, with the data home, the models
// folder and the hub pointed into the test's folder.
class FacesOps : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so no test runs on a state_ that was
  // never opened.
  void SetUp() override {
    env_.set("QUENZO_HOME", db_.dir.file("home"));
    env_.set("QUENZO_MODELS", models_.folder());
    auto opened = open_worker_store(db_.dir.file("index.db"), Config{});
    ASSERT_TRUE(opened) << opened.error().text();
    state_ = std::move(*opened);
  }

  // The router's answer has two layers: none when the name is not one of its own, otherwise a
  // result that may itself be an error. Both failures become an error here, with "not answered"
  // marking the first.
  Result<json> op(json request) {
    auto answer = route_faces_op(state_, request);
    if (!answer) return Error("not answered");
    return std::move(*answer);
  }
  // The error text is read only if the check fails, since gtest evaluates the streamed part just
  // then.
  json ok(json request) {
    auto r = op(request);
    EXPECT_TRUE(r) << request.dump() << ": " << r.error().text();
    return r ? *r : json();
  }
  // An unexpected success gives "<ok>", which matches no expected message and so shows plainly in
  // the failure.
  std::string error_of(json request) {
    auto r = op(request);
    return r ? "<ok>" : r.error().text();
  }

  // Members are destroyed in reverse order: state_ goes before the database folder in db_, and
  // env_ goes last.
  testing::ScopedEnv env_{"QUENZO_HOME", "QUENZO_MODELS", "QUENZO_HUB"};
  testing::FaceStore db_;
  testing::TinyModels models_;
  WorkerState state_;
};

TEST_F(FacesOps, RouterAnswersExactlyTheTenNames) {
  for (const json& request : {json{{"op", "People"}}, json{{"op", 7}}, json{{"q", "x"}}, json("people"),
                              json{{"op", "search"}}, json{{"op", "people "}}})
    EXPECT_FALSE(route_faces_op(state_, request)) << request.dump();
  // A request without its other fields still counts as answered, even if the answer is an error.
  // The tenth name, faces_enable, is left to a later test that points the hub at a local server.
  for (const char* name : {"people", "faces_of", "face_name", "person_rename", "person_forget", "people_merge",
                           "faces_status", "faces_wipe", "face_example"})
    EXPECT_TRUE(route_faces_op(state_, json{{"op", name}})) << name;
  // Called directly, past the router, an unknown name is an error rather than no answer.
  EXPECT_EQ(faces_ops(state_, "nope", json::object()).error().text(), "unknown op: nope");
}

TEST_F(FacesOps, PeopleOnAnEmptyStore) {
  EXPECT_EQ(ok({{"op", "people"}}), (json{{"named", json::array()}, {"unnamed", json::array()}}));
}

// Byte order puts capitals first: "Bob" comes before "anna" because B is 0x42 and a is 0x61.
TEST_F(FacesOps, NamedPeopleInByteOrderWithFirstFiveFaces) {
  const auto anna = db_.add_person("anna");
  const auto bob = db_.add_person("Bob");
  const std::vector<std::int64_t> pictures{db_.add_file("/p0"), db_.add_file("/p1"), db_.add_file("/p2")};
  std::vector<std::int64_t> faces;
  // Seven faces go round three pictures, so the first picture holds faces 0, 3 and 6. The reply
  // must count 3 photos, not 7, and show just the first five faces.
  for (std::size_t i = 0; i < 7; ++i) faces.push_back(db_.add_face(pictures[i % 3], axis_vector(0), bob));
  const json reply = ok({{"op", "people"}});
  ASSERT_EQ(reply["named"].size(), 2u);
  const json& first = reply["named"][0];
  EXPECT_EQ(first["name"], "Bob");
  EXPECT_EQ(first["person"], bob);
  EXPECT_EQ(first["photos"], 3);
  ASSERT_EQ(first["faces"].size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(first["faces"][i]["face"], faces[i]);
    EXPECT_TRUE(first["faces"][i]["name"].is_null());
    EXPECT_TRUE(first["faces"][i].contains("crop"));
  }
  // A person with no faces left is still listed.
  EXPECT_EQ(reply["named"][1], (json{{"person", anna}, {"name", "anna"}, {"photos", 0}, {"faces", json::array()}}));
}

TEST_F(FacesOps, UnnamedFacesGroupByLikenessOfTheMean) {
  const auto f = db_.add_file("/a.png");
  const auto g = db_.add_file("/b.png");
  // Two different axis vectors have likeness 0, and mixed_vector(0, 9, c) has likeness c to axis
  // 0. The limit for joining a group is therefore tested from both sides, at 0.45 and at 0.4499.
  const auto a = db_.add_face(f, axis_vector(0));
  const auto joins = db_.add_face(g, mixed_vector(0, 9, 0.45f));       // exactly 0.45: joins
  const auto apart = db_.add_face(f, mixed_vector(20, 30, 1.0f));
  const auto below = db_.add_face(f, mixed_vector(20, 40, 0.4499f));  // just under: its own group
  db_.add_face(f, axis_vector(0), std::nullopt, true);                 // unnamed by hand: in no group
  db_.add_face(f, axis_vector(0), db_.add_person("Ann"));              // named: in no group
  const json unnamed = ok({{"op", "people"}})["unnamed"];
  ASSERT_EQ(unnamed.size(), 3u);
  // The larger group leads; the two groups of one follow in the order they were started. Its faces
  // lie in two files, hence two photos.
  EXPECT_EQ(unnamed[0]["group"], (json{a, joins}));
  EXPECT_EQ(unnamed[0]["photos"], 2);
  EXPECT_EQ(unnamed[0]["faces"].size(), 2u);
  EXPECT_EQ(unnamed[1]["group"], (json{apart}));
  EXPECT_EQ(unnamed[2]["group"], (json{below}));
}

TEST_F(FacesOps, OnlyTheFortyLargestGroupsAreShown) {
  const auto f = db_.add_file("/a.png");
  std::vector<std::int64_t> firsts;
  for (std::size_t i = 0; i < 42; ++i) firsts.push_back(db_.add_face(f, axis_vector(i * 3)));
  // The first 42 faces share no likeness and start 42 groups. This one joins the last, making it a
  // group of two that must come first. The 39 places left go to firsts[0] to firsts[38], so the
  // groups of firsts[39] and firsts[40] drop out.
  const auto big = db_.add_face(f, axis_vector(41 * 3));  // the last group started becomes the largest
  const json unnamed = ok({{"op", "people"}})["unnamed"];
  ASSERT_EQ(unnamed.size(), 40u);
  EXPECT_EQ(unnamed[0]["group"], (json{firsts[41], big}));
  EXPECT_EQ(unnamed[1]["group"], (json{firsts[0]}));
  EXPECT_EQ(unnamed[39]["group"], (json{firsts[38]}));  // equal sizes: the first started are kept
}

TEST_F(FacesOps, FaceNameNamesTheFaceAndItsGroupThenSpreads) {
  const auto f = db_.add_file("/a.png");
  const auto face = db_.add_face(f, axis_vector(0));
  const auto member = db_.add_face(f, axis_vector(5));
  const auto skipped = db_.add_face(f, axis_vector(6));
  const auto kept = db_.add_face(f, axis_vector(7), db_.add_person("Zed"), true);
  const auto alike = db_.add_face(f, mixed_vector(0, 50, 0.9f));
  // The name is trimmed, the no-break space included. In the group, 1.5 and the id given as a
  // string are not whole numbers and are passed over without an error, so skipped stays unnamed.
  const json reply = ok({{"op", "face_name"}, {"face", face}, {"name", "  Ann\u00a0"},
                        {"group", json{member, 1.5, std::to_string(skipped), kept}}});
  const std::int64_t ann = db_.count("SELECT id FROM people WHERE name = 'Ann'");
  // The spread counts faces named by likeness alone: alike, at 0.9 to the named face. The group's
  // member is not counted.
  EXPECT_EQ(reply, (json{{"person", ann}, {"spread", 1}}));
  // One number carries both columns: person 4 with fixed 1 reads 41. The face named directly is
  // marked as fixed by hand, while a group member gets the person with fixed 0.
  EXPECT_EQ(db_.count("SELECT person * 10 + fixed FROM faces WHERE id = " + std::to_string(face)), ann * 10 + 1);
  EXPECT_EQ(db_.count("SELECT person * 10 + fixed FROM faces WHERE id = " + std::to_string(member)), ann * 10);
  EXPECT_EQ(db_.person_of(skipped), -1);
  EXPECT_NE(db_.person_of(kept), ann);  // fixed by hand: keeps its person
  EXPECT_EQ(db_.person_of(alike), ann);  // by likeness

  // The same name again adds to that person and keeps its created time.
  EXPECT_TRUE(db_.store.exec("UPDATE people SET created = 5 WHERE id = " + std::to_string(ann)));
  EXPECT_EQ(ok({{"op", "face_name"}, {"face", skipped}, {"name", "Ann"}})["person"], ann);
  EXPECT_EQ(db_.count("SELECT CAST(created AS INTEGER) FROM people WHERE name = 'Ann'"), 5);
}

TEST_F(FacesOps, FaceNameWithoutANameUnnamesByHand) {
  const auto f = db_.add_file("/a.png");
  const auto face = db_.add_face(f, axis_vector(0), db_.add_person("Ann"));
  const auto other = db_.add_face(f, axis_vector(1));
  // A blank name, a missing one and one that is not text all mean "no name". The first round takes
  // Ann away; the later ones start from a face already unnamed and must end the same.
  for (const json& name : {json("   "), json(nullptr), json(3)}) {
    json request = {{"op", "face_name"}, {"face", face}, {"group", json{other}}};
    if (!name.is_null()) request["name"] = name;
    EXPECT_EQ(ok(request), (json{{"spread", 0}}));
    // No person reads as -1, so -1 * 10 + 1 = -9 means unnamed and fixed by hand, which keeps
    // later naming by likeness off the face.
    EXPECT_EQ(db_.count("SELECT IFNULL(person, -1) * 10 + fixed FROM faces WHERE id = " + std::to_string(face)), -9);
    EXPECT_EQ(db_.person_of(other), -1);
  }
  // Ids must be JSON integers: 12.0 is refused although its value is whole.
  EXPECT_EQ(error_of({{"op", "face_name"}, {"face", 12.0}, {"name", "Ann"}}), "which face?");
  EXPECT_EQ(error_of({{"op", "face_name"}, {"face", "3"}}), "which face?");
}

TEST_F(FacesOps, RenameSetsOrMergesIntoANamesake) {
  const auto f = db_.add_file("/a.png");
  const auto ann = db_.add_person("Ann");
  const auto bob = db_.add_person("Bob");
  const auto face = db_.add_face(f, axis_vector(0), ann, true);
  EXPECT_EQ(ok({{"op", "person_rename"}, {"person", ann}, {"name", "Ann"}}), json::object());
  // The name is trimmed to "bob", which differs from "Bob" in case. It is therefore a plain rename
  // and both people remain.
  EXPECT_EQ(ok({{"op", "person_rename"}, {"person", ann}, {"name", " bob "}}), json::object());
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM people WHERE name = 'bob' AND id = " + std::to_string(ann)), 1);
  // Now the name matches exactly, so the renamed person is merged into the one who already has it:
  // the face moves to bob, keeps its fixed mark, and ann's row goes.
  EXPECT_EQ(ok({{"op", "person_rename"}, {"person", ann}, {"name", "Bob"}}), json::object());
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM people"), 1);
  EXPECT_EQ(db_.count("SELECT person * 10 + fixed FROM faces WHERE id = " + std::to_string(face)), bob * 10 + 1);
  EXPECT_EQ(error_of({{"op", "person_rename"}, {"name", "X"}}), "which person?");
  EXPECT_EQ(error_of({{"op", "person_rename"}, {"person", bob}, {"name", " \t"}}), "a person needs a name");
}

TEST_F(FacesOps, ForgetFreesTheFaces) {
  const auto f = db_.add_file("/a.png");
  const auto ann = db_.add_person("Ann");
  const auto face = db_.add_face(f, axis_vector(0), ann, true);
  EXPECT_EQ(ok({{"op", "person_forget"}, {"person", ann}}), json::object());
  // Here -10 means no person and fixed 0. Unlike unnaming by hand, which gives -9, forgetting
  // clears the mark as well, so the face can be named again by likeness.
  EXPECT_EQ(db_.count("SELECT IFNULL(person, -1) * 10 + fixed FROM faces WHERE id = " + std::to_string(face)), -10);
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM people"), 0);
  // An id that matches nobody is no error, so repeating the request does no harm.
  EXPECT_EQ(ok({{"op", "person_forget"}, {"person", 999}}), json::object());
  EXPECT_EQ(error_of({{"op", "person_forget"}}), "which person?");
}

TEST_F(FacesOps, MergeMakesLabelledPeopleAndMovesFaces) {
  const auto f = db_.add_file("/a.png");
  db_.add_person("Person 1");
  db_.add_person("Person 3");
  const auto fixed = db_.add_face(f, axis_vector(0), std::nullopt, true);
  const auto free = db_.add_face(f, axis_vector(1));
  // With no target given, a new person is made with the first free number: 1 and 3 are taken, so
  // it becomes "Person 2".
  const json made = ok({{"op", "people_merge"}, {"from", {{"group", json{fixed, free}}}}});
  const std::int64_t p2 = db_.count("SELECT id FROM people WHERE name = 'Person 2'");
  EXPECT_EQ(made, (json{{"person", p2}, {"spread", 0}}));
  EXPECT_EQ(db_.person_of(fixed), p2);  // group moves take fixed faces too
  EXPECT_EQ(db_.count("SELECT fixed FROM faces WHERE id = " + std::to_string(fixed)), 1);

  // A label replaces the word "Person" and has its own numbering. The group stands under "into"
  // with no "from", and its face leaves Person 2 for the new person.
  const json family = ok({{"op", "people_merge"}, {"label", "Family"}, {"into", {{"group", json{free}}}}});
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM people WHERE name = 'Family 1'"), 1);
  EXPECT_EQ(db_.person_of(free), family["person"].get<std::int64_t>());

  // A person into another: its faces move and it goes.
  const auto alike = db_.add_face(f, mixed_vector(0, 60, 0.8f));
  // Person 2 already holds the face on axis 0, and alike has likeness 0.8 to it, so the merge also
  // spreads to alike: spread 1. The moved face itself is not counted.
  const json into = ok({{"op", "people_merge"}, {"from", {{"person", family["person"]}}}, {"into", {{"person", p2}}}});
  EXPECT_EQ(into, (json{{"person", p2}, {"spread", 1}}));
  EXPECT_EQ(db_.person_of(free), p2);
  EXPECT_EQ(db_.person_of(alike), p2);
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM people WHERE name = 'Family 1'"), 0);

  // The same person on both sides changes nothing.
  EXPECT_EQ(ok({{"op", "people_merge"}, {"from", {{"person", p2}}}, {"into", {{"person", p2}}}}),
            (json{{"person", p2}, {"spread", 0}}));
  // Merging a person into itself must not reach the step that removes the emptied side, or the
  // person would be lost.
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM people WHERE id = " + std::to_string(p2)), 1);
}

TEST_F(FacesOps, StatusCountsAndModelSizes) {
  db_.add_file("/a.png");
  db_.add_file("/b.png");
  db_.add_file("/s.png", "screenshot");
  // The screenshot is left out of the photos, so three files give 2.
  EXPECT_EQ(ok({{"op", "faces_status"}}),
            (json{{"models", false}, {"faces", 0}, {"people", 0}, {"scanned", 0}, {"photos", 2}}));
  // Models count by their recorded size.
  const std::array<FaceModelFile, 1> small{FaceModelFile{"m.onnx", "r/m", "", "", 4}};
  // Four bytes match the recorded size of 4. Emptied below, the file still exists but no longer
  // counts.
  db_.dir.write("small/m.onnx", "abcd");
  EXPECT_EQ(faces_status_with(state_, db_.dir.file("small"), small)["models"], true);
  db_.dir.write("small/m.onnx", "");
  EXPECT_EQ(faces_status_with(state_, db_.dir.file("small"), small)["models"], false);
}

TEST_F(FacesOps, WipeForgetsEverythingAndTheCrops) {
  const auto f = db_.add_file("/a.png");
  db_.add_face(f, axis_vector(0), db_.add_person("Ann"));
  EXPECT_TRUE(db_.store.exec("INSERT INTO face_scans(file) VALUES(" + std::to_string(f) + ")"));
  db_.dir.write("home/Cache/faces/1_1_0.jpg", "x");
  EXPECT_EQ(ok({{"op", "faces_wipe"}}), json::object());
  // Counts cannot be negative, so a sum of 0 proves all three tables empty.
  EXPECT_EQ(db_.count("SELECT (SELECT COUNT(*) FROM faces) + (SELECT COUNT(*) FROM people) + "
                      "(SELECT COUNT(*) FROM face_scans)"), 0);
  EXPECT_FALSE(fs::exists(db_.dir.file("home/Cache/faces")));
  EXPECT_EQ(ok({{"op", "faces_wipe"}}), json::object());  // no crop folder: fine
}

TEST_F(FacesOps, EnableAsksTheHubAndNamesTheFileThatFailed) {
  testing::HttpServer hub;
  allow_loopback_http_for_tests(true);
  env_.set("QUENZO_HUB", hub.url(""));
  // A folder that does not exist yet, so no model is found in place and the first one has to be
  // fetched.
  env_.set("QUENZO_MODELS", db_.dir.file("fresh-models"));
  // Only the start of the message is compared, as the reason after the colon comes from the failed
  // download.
  EXPECT_EQ(error_of({{"op", "faces_enable"}}).rfind("can't download face_detection_yunet_2023mar.onnx: ", 0), 0u);
  // One request shows that the first failure ends the work without trying further models.
  ASSERT_EQ(hub.requests().size(), 1u);
  EXPECT_EQ(hub.requests()[0].target, "/opencv/face_detection_yunet/resolve/3cc26e7f1014a5ee5d74a42acee58bafc9d0a310/"
                                       "face_detection_yunet_2023mar.onnx");
  // The folder is made before the download, so it stays even though the download failed.
  EXPECT_TRUE(fs::is_directory(db_.dir.file("fresh-models")));
  allow_loopback_http_for_tests(false);
}

TEST_F(FacesOps, FacesOfAFileLargestFirst) {
  const auto f = db_.add_file("/a.png");
  const auto ann = db_.add_person("Ann");
  // The last argument sets the face's size. The faces go in as 0.1, 0.5, 0.3, so neither the order
  // of insertion nor its reverse would pass for largest first.
  const auto small = db_.add_face(f, axis_vector(0), std::nullopt, false, 0.1f);
  const auto large = db_.add_face(f, axis_vector(1), ann, false, 0.5f);
  const auto middle = db_.add_face(f, axis_vector(2), std::nullopt, false, 0.3f);
  const json faces = ok({{"op", "faces_of"}, {"file", f}})["faces"];
  ASSERT_EQ(faces.size(), 3u);
  EXPECT_EQ(faces[0]["face"], large);
  EXPECT_EQ(faces[0]["name"], "Ann");
  EXPECT_EQ(faces[1]["face"], middle);
  EXPECT_EQ(faces[2]["face"], small);
  EXPECT_TRUE(faces[2]["name"].is_null());
  EXPECT_TRUE(faces[2]["crop"].is_null());  // "/a.png" is no picture
  // An unknown file has an empty list of faces, while an id of the wrong type is an error.
  EXPECT_EQ(ok({{"op", "faces_of"}, {"file", -1}}), (json{{"faces", json::array()}}));
  EXPECT_EQ(error_of({{"op", "faces_of"}, {"file", "1"}}), "faces_of needs a file");
  EXPECT_EQ(error_of({{"op", "faces_of"}, {"file", 12.0}}), "faces_of needs a file");
}

TEST_F(FacesOps, FaceExampleFindsFilesWithTheFirstFace) {
  // Two faces; the probe is the first one find_faces gives (the higher score).
  const auto probe = db_.add_picture(
      "probe.png", testing::squares_picture(192, 96, {{32, 32, 32, kViolet}, {128, 32, 32, {0, 0, 235}}}));
  const auto same = db_.add_file("/same.png");
  const auto weak = db_.add_file("/weak.png");
  const auto none = db_.add_file("/none.png");
  // Runs the same search for faces that the request will run, to learn the vector it will compare
  // with.
  auto hits = find_faces(models_.load(), *load_image(db_.dir.file("probe.png")));
  ASSERT_TRUE(hits && hits->size() == 2u);
  const std::vector<float> first = (*hits)[0].vector;
  // A unit vector at a chosen likeness to the probe: the probe scaled, plus
  // a part at right angles to it.
  std::size_t k = 0;
  // Takes the axis on which the probe's vector is smallest. What is left of that axis after
  // removing the probe's share is then far from zero, so dividing by its length below is sound.
  for (std::size_t i = 0; i < first.size(); ++i)
    if (std::fabs(first[i]) < std::fabs(first[k])) k = i;
  std::vector<float> across(first.size());
  float norm = 0;
  for (std::size_t i = 0; i < first.size(); ++i) {
    // Subtracts from axis k its projection on the probe, which leaves a vector at right angles to
    // it.
    across[i] = (i == k ? 1.0f : 0.0f) - first[k] * first[i];
    norm += across[i] * across[i];
  }
  // For 0.6 this gives 0.6 of the probe plus 0.8 of the unit vector across it. The length is
  // sqrt(0.36 + 0.64) = 1, and the likeness to the probe is exactly the 0.6 asked for.
  const auto at = [&](float like) {
    std::vector<float> v(first.size());
    for (std::size_t i = 0; i < v.size(); ++i)
      v[i] = like * first[i] + std::sqrt(1 - like * like) * across[i] / std::sqrt(norm);
    return v;
  };
  db_.add_face(probe, first);
  db_.add_face(same, at(0.6f));
  db_.add_face(same, at(0.9f));  // two matching faces: listed once, with the better one
  db_.add_face(weak, at(0.35f));
  // Below the limit for a match, so the file must be absent from the hits; 0.35 above is listed,
  // but not as strong.
  db_.add_face(none, at(0.29f));
  // Just this file gets a segment, so its hit alone must carry a segment id above 0; files without
  // one are found all the same.
  EXPECT_TRUE(db_.store.exec("INSERT INTO segments(file, kind, modality, loc) VALUES(" + std::to_string(same) + ", 'image', 'image', 0)"));

  const json reply = ok({{"op", "face_example"}, {"path", db_.dir.file("probe.png")}});
  EXPECT_EQ(reply["vectors"], 0);
  EXPECT_TRUE(reply["ms"].is_number_float());
  EXPECT_EQ(reply["filters"], (json{{"kind", json::array()}, {"folders", json::array()}, {"extensions", json::array()},
                                    {"negative", json::array()}, {"phrases", json::array()}, {"after", nullptr},
                                    {"before", nullptr}}));
  std::vector<std::int64_t> files;
  for (const json& hit : reply["hits"]) files.push_back(hit["file"]);
  // Best likeness first: 1.0, then 0.9 from the better of the two faces, then 0.35.
  ASSERT_EQ(files, (std::vector<std::int64_t>{probe, same, weak}));
  EXPECT_NEAR(reply["hits"][1]["score"].get<double>(), 0.9, 1e-5);
  EXPECT_EQ(reply["hits"][2]["strong"], false);
  const json& top = reply["hits"][0];
  EXPECT_NEAR(top["score"].get<double>(), 1.0, 1e-5);
  EXPECT_EQ(top["strong"], true);
  EXPECT_EQ(top["segment_kind"], "image");
  EXPECT_EQ(top["words"], 0.0);
  EXPECT_TRUE(top["excerpt"].is_null() && top["loc"].is_null() && top["loc_end"].is_null());
  // There is no score from words here, and z simply repeats the cosine.
  EXPECT_EQ(top["z"], top["cosine"]);
  for (const json& hit : reply["hits"])
    EXPECT_EQ(hit["segment"].get<std::int64_t>() > 0, hit["file"] == same);

  EXPECT_EQ(ok({{"op", "face_example"}, {"path", db_.dir.file("probe.png")}, {"limit", 0}})["hits"], json::array());
  // A limit that is not a whole number is ignored rather than rounded, so all three files come
  // back; 0 is a real limit and gives none.
  EXPECT_EQ(ok({{"op", "face_example"}, {"path", db_.dir.file("probe.png")}, {"limit", 2.5}})["hits"].size(), files.size());
  EXPECT_EQ(ok({{"op", "face_example"}, {"path", db_.dir.file("probe.png")}, {"limit", 1}})["hits"].size(), 1u);
}

TEST_F(FacesOps, FaceExampleRefusals) {
  EXPECT_EQ(error_of({{"op", "face_example"}}), "face_example needs a path");
  EXPECT_EQ(error_of({{"op", "face_example"}, {"path", 3}}), "face_example needs a path");
  // Not indexed and under no root: never opened.
  testing::TempDir elsewhere;
  // A real, readable picture, so the refusal can only come from where it lies and not from its
  // contents.
  testing::write_png(elsewhere.file("x.png"), testing::solid_image(8, 8, {0, 0, 255}));
  EXPECT_EQ(error_of({{"op", "face_example"}, {"path", elsewhere.file("x.png")}}), "that file isn't in the index");
  // This picture is indexed, so it passes the check on its place and is refused for having no
  // face.
  db_.add_picture("grey.png", testing::no_face());
  EXPECT_EQ(error_of({{"op", "face_example"}, {"path", db_.dir.file("grey.png")}}), "no face in that picture");
}

}  // namespace
}  // namespace quenzo
