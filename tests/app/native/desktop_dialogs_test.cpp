// The GTK pickers and clipboard under Xvfb: the calls come from a task
// thread while this main thread runs GTK's loop, as in the application.
// The pickers are GTK's own dialog here (no portal on the test's bus); the
// test answers it as a user would. The clipboard is read back with xclip.
#include "app/shell/desktop_dialogs.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "app/native/clipboard_text.h"
#include "tests/support/temp_dir.h"

namespace quenzo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs GTK's loop until `done` holds or 15 s pass.
bool pump_until(const std::function<bool()>& done) {
  // The condition is tested before the clock, so one that already holds returns at once without
  // running the loop. The steady clock keeps a change of system time from stretching or cutting
  // the limit.
  auto end = std::chrono::steady_clock::now() + 15s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Passing FALSE handles what is pending and never blocks. A blocking iteration could wait for
    // an event that never comes, and then neither the condition nor the deadline would be looked
    // at again.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// A wait of zero only polls. Calling get() while the task is unfinished would stop the main
// thread, and with it the loop that the task's GTK work is waiting for.
template <class T>
bool ready(std::future<T>& f) {
  return f.wait_for(0ms) == std::future_status::ready;
}

// Waits for a visible file chooser to appear among this process's top-level windows. It returns
// null when none shows within the limit of pump_until, so callers assert on it before use. The
// visibility test passes over a chooser that is already hidden but not yet destroyed.
GtkFileChooserDialog* open_chooser() {
  GtkFileChooserDialog* found = nullptr;
  pump_until([&] {
    GList* all = gtk_window_list_toplevels();
    for (GList* w = all; w; w = w->next)
      if (GTK_IS_FILE_CHOOSER_DIALOG(w->data) && gtk_widget_get_visible(GTK_WIDGET(w->data)))
        found = GTK_FILE_CHOOSER_DIALOG(w->data);
    // Frees the list cells only; the windows in them still belong to GTK.
    g_list_free(all);
    return found != nullptr;
  });
  return found;
}

// Reads one target of the clipboard with xclip while the loop serves it.
std::string read_clipboard(const char* target) {
  // The clipboard's owner is this process, so xclip gets its answer from the loop on the main
  // thread. Running xclip synchronously there would leave both waiting for each other, hence the
  // second thread.
  auto out = std::async(std::launch::async, [target] {
    const char* argv[] = {"xclip", "-o", "-selection", "clipboard", "-t", target, nullptr};
    char* text = nullptr;
    gint status = 0;
    g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &text, nullptr,
                 &status, nullptr);
    // The text stays null when xclip can't be started, and that reads as an empty string.
    std::string got = text ? text : "";
    g_free(text);
    return got;
  });
  EXPECT_TRUE(pump_until([&] { return ready(out); }));
  return out.get();
}

class Dialogs : public ::testing::Test {
 protected:
  // gtk_init_check returns false without a display, where gtk_init would end the whole program, so
  // a missing display shows as a failed suite.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
  testing::TempDir dir;
  GtkDesktopDialogs dialogs;
};

TEST_F(Dialogs, CopiedFilesCanBePastedAsURIs) {
  // The names hold what a URI must escape: a space, the two UTF-8 bytes of an accented letter, a #
  // that would otherwise begin a fragment, and a % that would otherwise begin an escape.
  std::vector<std::string> paths = {dir.write("a b.txt", "1"), dir.write("caf\xc3\xa9 #1%.txt", "2")};
  auto copied = std::async(std::launch::async, [&] { return dialogs.copy_files(paths); });
  ASSERT_TRUE(pump_until([&] { return ready(copied); }));
  ASSERT_TRUE(copied.get().ok());
  std::string uris = read_clipboard("text/uri-list");
  // Each address ends with CRLF, the last one included. In the second name the bytes C3 A9 become
  // %C3%A9, the space %20, # becomes %23 and % becomes %25.
  EXPECT_EQ(uris, "file://" + dir.path() + "/a%20b.txt\r\nfile://" + dir.path() + "/caf%C3%A9%20%231%25.txt\r\n");
  EXPECT_EQ(read_clipboard("x-special/gnome-copied-files"), gnome_copied_files_text(paths));
  // rfind with position 0 can match only at the start, so this checks the prefix.
  EXPECT_EQ(gnome_copied_files_text(paths).rfind("copy\nfile://", 0), 0u);
  // GLib's own reading of the addresses gives the paths back.
  char* back = g_filename_from_uri(file_uri(paths[1]).c_str(), nullptr, nullptr);
  EXPECT_EQ(std::string(back), paths[1]);
  g_free(back);
}

TEST_F(Dialogs, PickFoldersAnswersTheChosenOnesAndNothingWhenCancelled) {
  std::vector<std::string> folders;
  // The names are in alphabetical order, so the list can be compared directly with the sorted
  // answer below.
  for (const char* n : {"Alpha", "Beta", "Gamma"}) {
    folders.push_back(dir.file(n));
    fs::create_directories(folders.back());
  }
  auto picked = std::async(std::launch::async, [&] { return dialogs.pick_folders(); });
  GtkFileChooserDialog* chooser = open_chooser();
  ASSERT_NE(chooser, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  EXPECT_EQ(gtk_file_chooser_get_action(fc), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
  EXPECT_TRUE(gtk_file_chooser_get_select_multiple(fc));
  gtk_file_chooser_set_current_folder(fc, dir.path().c_str());
  // The folder holds only the three: selecting all once its rows are in.
  bool selected = pump_until([&] {
    // Repeated on each round because the chooser fills its list while the loop runs; an early call
    // finds few rows or none, and the count of 3 is reached only when all are there.
    gtk_file_chooser_select_all(fc);
    GSList* chosen = gtk_file_chooser_get_filenames(fc);
    guint n = g_slist_length(chosen);
    g_slist_free_full(chosen, g_free);
    return n == 3;
  });
  // The dialog is answered even when the selection failed, and before the assertion. Otherwise the
  // early return would destroy a std::async future whose task still waits on the dialog, and that
  // destructor blocks.
  gtk_dialog_response(GTK_DIALOG(chooser), selected ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(selected);
  ASSERT_TRUE(pump_until([&] { return ready(picked); }));
  auto got = picked.get();
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, folders);

  // A second round, ended by Cancel, must give an empty list and none of the folders chosen
  // before.
  auto cancelled = std::async(std::launch::async, [&] { return dialogs.pick_folders(); });
  chooser = open_chooser();
  ASSERT_NE(chooser, nullptr);
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(pump_until([&] { return ready(cancelled); }));
  EXPECT_TRUE(cancelled.get().empty());
}

TEST_F(Dialogs, PickExampleOffersOneFilterAndAnswersTheFile) {
  std::string photo = dir.write("holiday.JPG", "not really a jpeg");
  auto picked = std::async(std::launch::async, [&] { return dialogs.pick_example(); });
  GtkFileChooserDialog* chooser = open_chooser();
  ASSERT_NE(chooser, nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  EXPECT_EQ(gtk_file_chooser_get_action(fc), GTK_FILE_CHOOSER_ACTION_OPEN);
  EXPECT_FALSE(gtk_file_chooser_get_select_multiple(fc));
  GSList* filters = gtk_file_chooser_list_filters(fc);
  ASSERT_EQ(g_slist_length(filters), 1u);
  EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->data)), "Pictures, sound and video");
  // The list is the caller's to free, but the filters in it remain the chooser's.
  g_slist_free(filters);
  bool selected = pump_until([&] {
    // Selecting also takes effect only as the loop runs, so it is repeated until the chooser
    // reports this very path back.
    gtk_file_chooser_select_filename(fc, photo.c_str());
    char* chosen = gtk_file_chooser_get_filename(fc);
    bool ok = chosen && photo == chosen;
    g_free(chosen);
    return ok;
  });
  gtk_dialog_response(GTK_DIALOG(chooser), selected ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
  ASSERT_TRUE(selected);
  ASSERT_TRUE(pump_until([&] { return ready(picked); }));
  EXPECT_EQ(picked.get(), std::optional<std::string>(photo));

  auto cancelled = std::async(std::launch::async, [&] { return dialogs.pick_example(); });
  chooser = open_chooser();
  ASSERT_NE(chooser, nullptr);
  // GTK sends this response when the user closes the window rather than pressing a button; it must
  // count as no choice too.
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_DELETE_EVENT);
  ASSERT_TRUE(pump_until([&] { return ready(cancelled); }));
  EXPECT_EQ(cancelled.get(), std::nullopt);
}

}  // namespace
}  // namespace quenzo
