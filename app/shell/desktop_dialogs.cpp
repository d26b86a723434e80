/*
 * Runs the GTK choosers and the clipboard offer on behalf of other threads. Both pickers go
 * through run_chooser, which posts the dialog to the main thread and waits on a shared answer that
 * the response handler fills. Copying gives GTK a heap-allocated offer with both texts, which one
 * callback reads at each paste and another frees.
 */
#include "app/shell/desktop_dialogs.h"

#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "app/native/clipboard_text.h"
#include "app/shell/main_thread.h"

namespace quenzo {

namespace {

// The chosen local paths of a closed chooser ("" entries are not local).
std::vector<std::string> local_paths(GtkFileChooser* chooser) {
  std::vector<std::string> out;
  GSList* files = gtk_file_chooser_get_files(chooser);
  for (GSList* f = files; f; f = f->next) {
    if (char* path = g_file_get_path(G_FILE(f->data))) {
      out.emplace_back(path);
      g_free(path);
    }
  }
  // The list and the reference it holds on each file belong to the caller.
  g_slist_free_full(files, g_object_unref);
  return out;
}

using Choice = MainAnswer<std::vector<std::string>>;

// Shows a native chooser on the main thread and waits for its answer; a
// chooser still open when the application quits answers as cancelled.
std::vector<std::string> run_chooser(GtkFileChooserAction action, const char* title, bool several, bool examples) {
  // Shared by the waiting thread and the dialog's handler, so a handler that runs after the wait
  // has ended still has an answer to write to.
  auto answer = std::make_shared<Choice>();
  // The capture copies the title's pointer, not its text, so callers must pass a string that
  // outlives the dialog, such as a literal.
  on_main([=] {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title, nullptr, action, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), several);
    gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
    if (examples) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, kExampleFilterName);
      for (const char* ext : kExampleExtensions) {
        // Both cases, as a name on disk may be written either way.
        std::string lower = std::string("*.") + ext, upper = lower;
        for (auto& c : upper) c = char(g_ascii_toupper(c));
        gtk_file_filter_add_pattern(filter, lower.c_str());
        gtk_file_filter_add_pattern(filter, upper.c_str());
      }
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    }
    // A C callback takes only a plain pointer, so the handler's share of the answer travels on the
    // heap. The same pointer singles out this connection when the handler disconnects itself,
    // which is why it is deleted only after that.
    auto* slot = new std::shared_ptr<Choice>(answer);
    g_signal_connect_data(
        dialog, "response",
        G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer data) {
          auto* choice = static_cast<std::shared_ptr<Choice>*>(data);
          std::vector<std::string> chosen;
          // With any other response the list stays empty, which callers read as cancelled.
          if (response == GTK_RESPONSE_ACCEPT) chosen = local_paths(GTK_FILE_CHOOSER(d));
          (*choice)->give(std::move(chosen));
          // Answered once; later responses find nothing connected.
          g_signal_handlers_disconnect_matched(d, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, data);
          delete choice;
          // Not inside its own signal: dropped once the emission is over.
          g_idle_add(+[](gpointer dialog) -> gboolean {
            g_object_unref(dialog);
            return G_SOURCE_REMOVE;
          }, d);
        }),
        slot, nullptr, GConnectFlags(0));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  return answer->wait({});
}

struct ClipboardOffer {
  std::string uri_list;
  std::string gnome_copied;
};

void give_clipboard_data(GtkClipboard*, GtkSelectionData* data, guint info, gpointer user) {
  auto* offer = static_cast<ClipboardOffer*>(user);
  // info is the last number of the matching row in copy_files' targets: 0 for the URI list, 1 for
  // the GNOME form. Keep the two in step.
  const std::string& text = info == 0 ? offer->uri_list : offer->gnome_copied;
  gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                         reinterpret_cast<const guchar*>(text.data()), int(text.size()));
}

void drop_clipboard_data(GtkClipboard*, gpointer user) { delete static_cast<ClipboardOffer*>(user); }

}  // namespace

std::optional<std::string> GtkDesktopDialogs::pick_example() {
  auto chosen = run_chooser(GTK_FILE_CHOOSER_ACTION_OPEN, "Choose a picture, sound or video", false, true);
  if (chosen.empty()) return std::nullopt;
  return chosen.front();
}

std::vector<std::string> GtkDesktopDialogs::pick_folders() {
  return run_chooser(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Choose folders to search", true, false);
}

Status GtkDesktopDialogs::copy_files(const std::vector<std::string>& paths) {
  auto* offer = new ClipboardOffer{uri_list_text(paths), gnome_copied_files_text(paths)};
  bool taken = on_main_wait<bool>([offer]() -> bool {
    static const GtkTargetEntry targets[] = {
        {const_cast<char*>("text/uri-list"), 0, 0},
        {const_cast<char*>("x-special/gnome-copied-files"), 0, 1},
    };
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // Once this succeeds GTK owns the offer and frees it through drop_clipboard_data when the
    // clipboard is cleared or replaced. On failure GTK calls neither callback, so the offer is
    // deleted here.
    bool ok = clipboard && gtk_clipboard_set_with_data(clipboard, targets, G_N_ELEMENTS(targets),
                                                       give_clipboard_data, drop_clipboard_data, offer);
    if (!ok) {
      delete offer;
    } else {
      // This must come before the store, which keeps only formats declared storable.
      gtk_clipboard_set_can_store(clipboard, targets, G_N_ELEMENTS(targets));
      gtk_clipboard_store(clipboard);
    }
    return ok;
  }, false);
  if (!taken) return Error("the clipboard couldn't take the files");
  return {};
}

}  // namespace quenzo
