// The kit catalogue, the program search, readiness on disk, and install_kit
// with model files and with archives (safe extraction) from the scripted
// server on 127.0.0.1.
#include "helper/kits/kits.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <filesystem>

#include "core/settings/paths.h"
#include "helper/kits/download.h"
#include "helper/kits/install.h"
#include "platform/http/http.h"
#include "tests/support/scoped_env.h"
#include "tests/support/http_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_maker.h"

namespace quenzo {
namespace {

namespace fs = std::filesystem;
using testing::HttpServer;

// sha256_file works on a path, so the bytes go through a scratch file in the temp directory's
// root, outside models/, which is removed again so it can't show up in a later check. The result
// is dereferenced without a test, so a failed hash has no message of its own.
std::string sha_of(const testing::TempDir& dir, const std::string& bytes) {
  auto d = sha256_file(dir.write("sha.tmp", bytes));
  fs::remove(dir.file("sha.tmp"));
  return *d;
}

// Tests name the running test binary as a kit's program: kit_program also looks beside the running
// executable, so the program step succeeds with nothing installed.
std::string self_name() { return fs::read_symlink("/proc/self/exe").filename().string(); }

// Each test gets its own models folder and its own server. Members are destroyed in reverse order,
// so the server and the environment go before the directory they refer to.
class Kits : public ::testing::Test {
 protected:
  // The scripted server speaks plain http, which the download code otherwise refuses, so the
  // loopback exception is switched on here and off again in the destructor.
  Kits() : env_({"QUENZO_MODELS", "QUENZO_HOME", "QUENZO_FFMPEG", "QUENZO_HUB"}) {
    env_.set("QUENZO_MODELS", dir_.file("models"));
    allow_loopback_http_for_tests(true);
  }
  ~Kits() override { allow_loopback_http_for_tests(false); }

  // Builds the path and creates nothing, so it also serves for files that are expected to be
  // absent.
  std::string models(const std::string& name) const { return dir_.file("models/" + name); }

  testing::TempDir dir_;
  testing::ScopedEnv env_;
  HttpServer server_;
};

TEST_F(Kits, CatalogueOfThisSystem) {
  const Kit* speech = find_kit("speech");
  ASSERT_TRUE(speech);
  EXPECT_EQ(speech->program, "whisper-cli");
  ASSERT_EQ(speech->files.size(), 1u);
  EXPECT_EQ(speech->files[0].name, "ggml-small.bin");
  EXPECT_EQ(speech->files[0].size, 487601967u);
  EXPECT_EQ(speech->files[0].sha256, "1be3a9b2063867b937e64e2ec7483364a79917e157fa98c5d94b5c1fffea987b");
  EXPECT_FALSE(speech->files[0].archive);

  const Kit* answers = find_kit("answers");
  ASSERT_TRUE(answers);
  EXPECT_EQ(answers->program, "llama-completion");
  ASSERT_EQ(answers->files.size(), 1u);
  EXPECT_EQ(answers->files[0].name, "gemma-3-4b-it-Q4_K_M.gguf");
  EXPECT_EQ(answers->files[0].size, 2489757856u);

  const Kit* media = find_kit("media");
  ASSERT_TRUE(media);
  EXPECT_EQ(media->program, "ffmpeg");
  EXPECT_TRUE(media->files.empty());
  // A kit without files has no model path; callers get nullopt and not an empty string.
  EXPECT_EQ(kit_model_path(media->files), std::nullopt);

  // Lookup is exact: another capital, a trailing space or an empty name all give a null pointer.
  for (const char* other : {"Speech", "", "tools", "speech "}) EXPECT_EQ(find_kit(other), nullptr) << other;
}

TEST_F(Kits, PlacesOnDisk) {
  EXPECT_EQ(kit_dir("speech"), models("Tools/speech"));
  EXPECT_EQ(kit_model_path(find_kit("speech")->files), models("ggml-small.bin"));
  // The archive entry is passed over although it comes first, because a model path has to name a
  // file that stays on disk under its own name.
  const KitFile files[] = {{"tools.zip", "", "", 1, true}, {"weights.bin", "", "", 1, false}};
  EXPECT_EQ(kit_model_path(files), models("weights.bin"));
}

TEST_F(Kits, ProgramSearchGoesThreeFoldersDeepIgnoringCase) {
  const std::string root = dir_.file("kit");
  const std::pair<const char*, bool> cases[] = {
      {"TOOL", true},              // capitals
      {"a/b/c/tool", true},        // three levels below
      {"a/b/c/d/tool", false},     // four levels below
  };
  for (const auto& [where, found] : cases) {
    // Each case starts from an empty root; otherwise the TOOL left by the first case would still
    // be found in the third, which expects no hit.
    fs::remove_all(root);
    dir_.write(std::string("kit/") + where, "x");
    auto hit = find_program(root, "tool", 0);
    EXPECT_EQ(hit.has_value(), found) << where;
    if (found) {
      // The path comes back as spelled on disk: a search for "tool" returns root/TOOL in the first
      // case.
      EXPECT_EQ(*hit, root + "/" + where);
    }
  }
  // A root that doesn't exist is an ordinary miss, not an error.
  EXPECT_EQ(find_program(dir_.file("missing"), "tool", 0), std::nullopt);

  // Linked folders are not entered.
  fs::remove_all(root);
  dir_.write("elsewhere/tool", "x");
  fs::create_directories(root);
  fs::create_directory_symlink(dir_.file("elsewhere"), root + "/link");
  EXPECT_EQ(find_program(root, "tool", 0), std::nullopt);
}

TEST_F(Kits, ReadinessNeedsTheWholeModelAndTheProgram) {
  // The digest is left empty because readiness goes by size: any five bytes under this name count
  // as the whole model.
  const KitFile files[] = {{"weights.bin", "", "", 5, false}};
  const Kit kit{"speech", "tool", files};
  EXPECT_FALSE(kit_ready(kit));
  dir_.write("models/weights.bin", "12345");
  EXPECT_FALSE(kit_ready(kit));  // no program yet
  // Found although it sits one folder down and is spelled with a capital.
  dir_.write("models/Tools/speech/bin/Tool", "x");
  EXPECT_TRUE(kit_ready(kit));
  dir_.write("models/weights.bin", "1234");  // not its catalogue size
  EXPECT_FALSE(kit_ready(kit));

  // An archive entry is judged by the marker in the kit folder, since the zip itself isn't kept
  // after unpacking. The short weights.bin from above no longer matters, as this kit doesn't list
  // it, and bin/Tool is still in place.
  const KitFile with_archive[] = {{"tools.zip", "", "", 3, true}};
  const Kit archived{"speech", "tool", with_archive};
  EXPECT_FALSE(kit_ready(archived));  // no ".whole" marker
  dir_.write("models/Tools/speech/.whole", "abc");
  EXPECT_TRUE(kit_ready(archived));
}

TEST_F(Kits, TheProgramIsAlsoFoundBesideTheRunningProgram) {
  const std::string me = self_name();
  // With no files to check, finding the program alone makes the kit ready.
  const Kit self{"answers", me, {}};
  auto found = kit_program(self);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, fs::read_symlink("/proc/self/exe").string());
  EXPECT_TRUE(kit_ready(self));
  // The kit folder comes first.
  dir_.write("models/Tools/answers/" + me, "x");
  EXPECT_EQ(kit_program(self), models("Tools/answers/" + me));
}

TEST_F(Kits, InstallFetchesOnlyWhatIsMissing) {
  const std::string weights = "model weights";
  // The address and the digest are named locals so that they last as long as the kit that is built
  // from them.
  const std::string url = server_.url("/weights.bin"), sha = sha_of(dir_, weights);
  const KitFile files[] = {{"weights.bin", url, sha, weights.size(), false}};
  const std::string program = self_name();
  const Kit kit{"speech", program, files};
  server_.answer("/weights.bin", testing::ranged_answer(weights));
  Status first = install_kit(kit);
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_EQ(testing::read_all(models("weights.bin")), weights);
  // The slot's counter ends at the full 13 bytes of the file.
  EXPECT_EQ(kit_slot("speech").done, weights.size());
  EXPECT_TRUE(kit_ready(kit));
  ASSERT_TRUE(install_kit(kit).ok());
  EXPECT_EQ(server_.requests().size(), 1u);  // present with its size: skipped

  // Five bytes against the 13 in the entry. The file exists, so it is the size comparison that
  // triggers the second request.
  dir_.write("models/weights.bin", "short");  // the wrong size is fetched again
  Status again = install_kit(kit);
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_EQ(server_.requests().size(), 2u);
  EXPECT_EQ(testing::read_all(models("weights.bin")), weights);
}

TEST_F(Kits, AHubFileWithoutABuiltInDigestTakesThePublishedOne) {
  env_.set("QUENZO_HUB", server_.url(""));
  const std::string weights = "answer weights";
  // A path without a host: it is completed with the address in QUENZO_HUB, which is why that
  // variable is set first.
  const std::string path = "/owner/answers-GGUF/resolve/main/weights.gguf";
  const KitFile files[] = {{"weights.gguf", path, "", weights.size(), false}};
  const std::string program = self_name();
  const Kit kit{"answers", program, files};
  // Under a branch name the commit is not held to anything.
  server_.answer(path, testing::hub_redirect(server_.url("/store/w"), sha_of(dir_, weights), weights.size(), "0123"));
  server_.answer("/store/w", testing::ranged_answer(weights));
  Status s = install_kit(kit);
  ASSERT_TRUE(s.ok()) << s.error().text();
  EXPECT_EQ(testing::read_all(models("weights.gguf")), weights);
  // With no digest in the entry, the hub is asked for one before the transfer starts.
  EXPECT_EQ(server_.requests().front().method, "HEAD");

  // The catalogue's answers model goes the same way: a hub that publishes
  // another size for it is refused before any byte comes.
  const Kit* answers = find_kit("answers");
  // Works on a copy, so the shared catalogue stays as it is. Blanking the digest forces the
  // question to the hub, while the catalogue's size of 2489757856 remains to be compared with the
  // 14 bytes published below.
  KitFile real = answers->files[0];
  real.sha256 = "";
  const Kit as_built{"answers", program, std::span<const KitFile>(&real, 1)};
  server_.answer(std::string(real.url), testing::hub_redirect(server_.url("/store/w"), sha_of(dir_, weights),
                                                              weights.size(), "0123"));
  Status refused = install_kit(as_built);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "the model hub gives gemma-3-4b-it-Q4_K_M.gguf as 14 bytes, not the 2489757856 "
                                    "this version expects, so it isn't downloaded");
  EXPECT_FALSE(fs::exists(models("gemma-3-4b-it-Q4_K_M.part")));
  EXPECT_FALSE(fs::exists(models("gemma-3-4b-it-Q4_K_M.gguf")));
}

TEST_F(Kits, InstallOfAMissingProgramFails) {
  // Nothing to download, so the failure can come only from the program search.
  const Kit kit{"answers", "no-such-program", {}};
  Status s = install_kit(kit);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "no-such-program isn't installed: install the system's no-such-program package");
}

// Adds the archive path: a zip made by the test is served, downloaded into the kit folder and
// unpacked there.
class KitArchives : public Kits {
 protected:
  // The digest and size are taken from the very bytes being served, so the download check passes
  // for a broken or hostile zip too, and a failure comes from the unpacking step.
  Status install_zip(const std::string& zip_path) {
    archive_bytes_ = testing::read_all(zip_path);
    url_ = server_.url("/tools.zip");
    sha_ = sha_of(dir_, archive_bytes_);
    archive_[0] = {"tools.zip", url_, sha_, archive_bytes_.size(), true};
    server_.answer("/tools.zip", testing::ranged_answer(archive_bytes_));
    return install_kit(Kit{"speech", "tool", archive_});
  }
  std::string kit(const std::string& name) const { return models("Tools/speech/" + name); }

  // Kept in the fixture and not in install_zip, so that a test can build the same Kit again from
  // archive_ after the first install has returned.
  std::string archive_bytes_, url_, sha_;
  KitFile archive_[1];
};

TEST_F(KitArchives, AnArchiveIsUnpackedAndMarked) {
  testing::make_zip(dir_.file("tools.zip"), {{"bin/tool", "#!/bin/sh\n"}, {"bin/readme.txt", "hello", true},
                                             {"share/", ""}});
  ASSERT_TRUE(install_zip(dir_.file("tools.zip")).ok());
  EXPECT_EQ(testing::read_all(kit("bin/readme.txt")), "hello");
  EXPECT_TRUE(fs::is_directory(kit("share")));
  // The marker holds the digest of the archive it stands for.
  EXPECT_EQ(testing::read_all(kit(".whole")), sha_);
  EXPECT_FALSE(fs::exists(kit("tools.zip")));
  EXPECT_FALSE(fs::exists(kit("tools.part")));
  // Unpacking gives the program its execute permission but leaves the text file without one.
  EXPECT_EQ(::access(kit("bin/tool").c_str(), X_OK), 0);
  EXPECT_NE(::access(kit("bin/readme.txt").c_str(), X_OK), 0);
  EXPECT_TRUE(kit_ready(Kit{"speech", "tool", archive_}));

  // With the marker in place the archive is not fetched again.
  ASSERT_TRUE(install_kit(Kit{"speech", "tool", archive_}).ok());
  EXPECT_EQ(server_.requests().size(), 1u);
}

TEST_F(KitArchives, UnsafeNamesAreRefusedBeforeAnythingIsWritten) {
  const char* names[] = {"../escape", "/etc/absolute", "a\\b", "bin/../../escape", "./x", ""};
  for (const char* name : names) {
    fs::remove_all(models("Tools"));
    // The good entry comes first on purpose. If names were checked one by one while writing,
    // fine.txt would already be on disk when the bad name is reached; its absence below shows that
    // all names are checked before the first write.
    testing::make_raw_zip(dir_.file("bad.zip"), {{"fine.txt", "ok", 0}, {name, "bad", 0}});
    Status s = install_zip(dir_.file("bad.zip"));
    ASSERT_FALSE(s.ok()) << name;
    EXPECT_EQ(s.error().text(), std::string("unsafe name in the archive: ") + name);
    EXPECT_FALSE(fs::exists(kit("fine.txt"))) << name;
    EXPECT_FALSE(fs::exists(kit(".whole"))) << name;
    EXPECT_FALSE(fs::exists(dir_.file("escape")));
  }
}

TEST_F(KitArchives, SymbolicLinksAreRefused) {
  const std::string path = dir_.file("link.zip");
  int code = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_TRUE(zip);
  // Static because zip_source_buffer doesn't copy the data, which is read when zip_close writes
  // the archive. The size leaves out the terminating zero, so the link target is the four bytes
  // "/etc".
  static const char target[] = "/etc";
  zip_source_t* source = zip_source_buffer(zip, target, sizeof target - 1, 0);
  const zip_int64_t index = zip_file_add(zip, "bin", source, ZIP_FL_OVERWRITE);
  ASSERT_GE(index, 0);
  // A zip entry is a link by its Unix mode, kept in the upper 16 bits of the external attributes:
  // S_IFLNK | 0777 is 0xA1FF, stored as 0xA1FF0000.
  ASSERT_EQ(zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16),
            0);
  ASSERT_EQ(zip_close(zip), 0);
  Status s = install_zip(path);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().text(), "a symbolic link in the archive: bin");
  EXPECT_FALSE(fs::exists(kit("bin")));
}

// The digest matches these bytes, so they pass the download check and fail on opening. The zip
// stays on disk, but without the .whole marker it doesn't count as installed.
TEST_F(KitArchives, ADamagedArchiveIsFetchedAgainNextTime) {
  const std::string path = dir_.write("broken.zip", "this is not a zip archive at all");
  Status s = install_zip(path);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().text().starts_with("can't open the archive " + kit("tools.zip") + ": ")) << s.error().text();
  EXPECT_FALSE(fs::exists(kit(".whole")));
  EXPECT_TRUE(fs::exists(kit("tools.zip")));
  ASSERT_FALSE(install_kit(Kit{"speech", "tool", archive_}).ok());
  const auto requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The second install starts from byte 0 and doesn't try to continue from the file left behind.
  EXPECT_EQ(requests[1].header("Range"), "bytes=0-");
}

}  // namespace
}  // namespace quenzo
