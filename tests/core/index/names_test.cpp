/*
 * Checks the text made from a path: folder names, the file name as it stands, then the name with
 * its punctuation spaced out.
 */
#include "core/index/names.h"

#include <gtest/gtest.h>

namespace quenzo {
namespace {

// A leading /home/me is dropped, and a name without punctuation appears twice.
TEST(FileNameText, FoldersThenNameThenSpacedName) {
  const std::pair<const char*, const char*> cases[] = {
      {"/Data/Trips/beach_day-2.jpg", "Data Trips beach_day-2.jpg beach day 2 jpg"},
      {"/home/me/Data/Trips/beach_day-2.jpg", "Data Trips beach_day-2.jpg beach day 2 jpg"},
      {"/notes.txt", "notes.txt notes txt"},
      {"/a/b.c", "a b.c b c"},
      {"plain", "plain plain"},
  };
  for (const auto& [path, text] : cases) EXPECT_EQ(file_name_text(path), text) << path;
}

}  // namespace
}  // namespace quenzo
