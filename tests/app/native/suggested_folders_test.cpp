// Suggested folders from the XDG user folders of the test's own HOME and
// XDG_CONFIG_HOME, and the OCR languages from a trained-data folder of its own.
#include "app/native/suggested_folders.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/native/ocr_languages.h"
#include "tests/app/native/native_home.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace quenzo {
namespace {

namespace fs = std::filesystem;
using testing::native_home;

// Works in the one HOME shared by the whole program, so each test starts by deleting the folders
// that any of them makes. The user-dirs file isn't deleted; each test writes its own before
// listing.
class Suggestions : public ::testing::Test {
 protected:
  void SetUp() override {
    home = native_home().home;
    // Fotos may be left behind as a link. remove_all deletes the link itself and doesn't follow
    // it, so the order of the names doesn't matter.
    for (const char* d : {"Pictures", "Documents", "Downloads", "Desktop", "Videos", "Music", "Bilder", "Fotos"})
      fs::remove_all(home + "/" + d);
  }
  void user_dirs(const std::string& text) { std::ofstream(native_home().config_home + "/user-dirs.dirs") << text; }
  void make(const std::string& name) { fs::create_directories(home + "/" + name); }
  // Gives name and path as one string, in the order returned, so one comparison covers content and
  // order. On the way it checks that no suggestion is marked as cloud.
  std::vector<std::string> listed() {
    std::vector<std::string> out;
    for (const auto& s : suggested_folders()) {
      EXPECT_FALSE(s.cloud);
      out.push_back(s.name + "=" + s.path);
    }
    return out;
  }
  std::string home;
};

// The file lists Documents before Pictures and Music before Desktop, yet the result has them the
// other way round: the order is the code's own. Making two more folders changes the next listing,
// so nothing is remembered between calls.
TEST_F(Suggestions, OnlyFoldersThatExistInTheFixedOrder) {
  user_dirs("XDG_DOCUMENTS_DIR=\"$HOME/Documents\"\nXDG_PICTURES_DIR=\"$HOME/Pictures\"\n"
            "XDG_MUSIC_DIR=\"$HOME/Music\"\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
  make("Documents");
  make("Pictures");
  EXPECT_EQ(listed(), (std::vector<std::string>{"Pictures=" + home + "/Pictures", "Documents=" + home + "/Documents"}));
  make("Music");
  make("Desktop");
  EXPECT_EQ(listed(), (std::vector<std::string>{"Pictures=" + home + "/Pictures", "Documents=" + home + "/Documents",
                                                "Desktop=" + home + "/Desktop", "Music=" + home + "/Music"}));
}

TEST_F(Suggestions, TranslatedNamesTurnedOffAndSharedFolders) {
  // A folder set to the home itself is turned off; two names for one folder
  // give it once; a link to a folder counts as the folder.
  user_dirs("XDG_PICTURES_DIR=\"$HOME/Bilder\"\nXDG_DOWNLOAD_DIR=\"$HOME/\"\nXDG_VIDEOS_DIR=\"$HOME/Bilder/\"\n"
            "XDG_DOCUMENTS_DIR=\"$HOME/Fotos\"\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
  make("Bilder");
  fs::create_directory_symlink(home + "/Bilder", home + "/Fotos");
  auto all = suggested_folders();
  // Five entries give two folders: Downloads is the home itself, Videos is Bilder again with a
  // trailing slash, and Desktop doesn't exist. Fotos links to Bilder but stays, so repeats are
  // judged by the path as written, not by the link's target.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].name, "Pictures");
  EXPECT_EQ(all[0].path, home + "/Bilder");
  EXPECT_EQ(all[1].name, "Documents");
  EXPECT_EQ(all[1].path, home + "/Fotos");
  EXPECT_EQ(folder_suggestion_json(all[0]).dump(),
            R"({"cloud":false,"name":"Pictures","path":")" + home + R"(/Bilder"})");
}

TEST_F(Suggestions, WithoutHomeNothing) {
  make("Pictures");
  user_dirs("XDG_PICTURES_DIR=\"$HOME/Pictures\"\n");
  // Shows that the folder is offered while HOME is set, so the empty list below can only come from
  // its absence.
  EXPECT_EQ(listed().size(), 1u);
  testing::ScopedEnv env{"HOME"};
  EXPECT_TRUE(suggested_folders().empty());
}

TEST(OcrLanguages, TheInstalledTrainedDataAsTags) {
  testing::TempDir dir;
  testing::ScopedEnv env{"TESSDATA_PREFIX"};
  env.set("TESSDATA_PREFIX", dir.path());
  EXPECT_TRUE(ocr_language_list().empty());
  for (const char* f : {"vie.traineddata", "eng.traineddata", "osd.traineddata", "chi_sim.traineddata", "notes.txt"})
    dir.write(f, "x");
  // Codes become language tags: chi_sim gives zh-Hans, eng gives en, vie gives vi. osd is left out
  // as it holds no language, and notes.txt isn't trained data. The order follows the codes, not
  // the tags, or en would come first.
  EXPECT_EQ(ocr_language_list(), (std::vector<std::string>{"zh-Hans", "en", "vi"}));
}

}  // namespace
}  // namespace quenzo
