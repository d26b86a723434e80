/*
 * Gets a picture for a file in two ways. thumbnail() tries the desktop's cache, then has an
 * installed thumbnailer make one and stores the picture, or a mark of failure, for later calls.
 * icon() turns the content type into icon names and searches the theme folders on disk for them.
 * Both pass what they load through from_pixbuf(), which refuses sample layouts it can't read.
 * Thumbnail factories are made on first use and then shared by all threads.
 */
#include "app/native/desktop_thumbnails.h"

#include <gio/gio.h>
#include <sys/stat.h>

#define GNOME_DESKTOP_USE_UNSTABLE_API
#include <libgnome-desktop/gnome-desktop-thumbnail.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

namespace quenzo {

namespace {

Result<ShellPicture> from_pixbuf(GdkPixbuf* pixbuf) {
  int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
  if (w <= 0 || h <= 0) return Error("an empty thumbnail");
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || (channels != 3 && channels != 4))
    return Error("can't read the thumbnail");
  return picture_from_rows(std::uint32_t(w), std::uint32_t(h), channels,
                           std::size_t(gdk_pixbuf_get_rowstride(pixbuf)), gdk_pixbuf_read_pixels(pixbuf));
}

// Rounds the side up to a cache size: 200 gives the 256 class. Above 512 the largest class is
// used, even for a side over 1024.
GnomeDesktopThumbnailSize size_class(std::uint32_t side) {
  if (side <= 128) return GNOME_DESKTOP_THUMBNAIL_SIZE_NORMAL;
  if (side <= 256) return GNOME_DESKTOP_THUMBNAIL_SIZE_LARGE;
  if (side <= 512) return GNOME_DESKTOP_THUMBNAIL_SIZE_XLARGE;
  return GNOME_DESKTOP_THUMBNAIL_SIZE_XXLARGE;
}

// Gives an empty string when the type can't be read. thumbnail() then makes nothing new, while
// icon() goes on with a general binary type.
std::string content_type_of(GFile* file) {
  GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE,
                                      nullptr, nullptr);
  if (!info) return "";
  const char* type = g_file_info_get_content_type(info);
  std::string out = type ? type : "";
  g_object_unref(info);
  return out;
}

// The icon folders of the XDG base-directory rules, most personal first.
std::vector<std::string> icon_folders() {
  std::vector<std::string> out;
  const char* home = std::getenv("HOME");
  const char* data_home = std::getenv("XDG_DATA_HOME");
  if (data_home && *data_home)
    out.push_back(std::string(data_home) + "/icons");
  else if (home)
    out.push_back(std::string(home) + "/.local/share/icons");
  if (home) out.push_back(std::string(home) + "/.icons");
  const char* dirs = std::getenv("XDG_DATA_DIRS");
  std::stringstream list(dirs && *dirs ? dirs : "/usr/local/share:/usr/share");
  for (std::string dir; std::getline(list, dir, ':');)
    if (!dir.empty()) out.push_back(dir + "/icons");
  return out;
}

// stat follows links, so an icon that is a link to a regular file counts.
bool is_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The best file for one icon name in one theme folder: the smallest fixed
// size that holds `side`, else the scalable one, else the largest.
std::optional<std::string> icon_file(const std::string& theme_dir, const std::string& name, std::uint32_t side) {
  GDir* dir = g_dir_open(theme_dir.c_str(), 0, nullptr);
  if (!dir) return std::nullopt;
  std::optional<std::string> above, below, scalable;
  int above_size = 0, below_size = 0;
  while (const char* entry = g_dir_read_name(dir)) {
    std::string sub = entry;
    int size = 0;
    bool svg = sub == "scalable";
    if (!svg) {
      char x = 0;
      int h = 0;
      std::istringstream parse(sub);
      // Takes only square names read to their end: "48x48" passes, while "48x48@2" and "symbolic"
      // are skipped.
      if (!(parse >> size >> x >> h) || x != 'x' || size != h || !parse.eof()) continue;
    }
    GDir* contexts = g_dir_open((theme_dir + "/" + sub).c_str(), 0, nullptr);
    if (!contexts) continue;
    while (const char* context = g_dir_read_name(contexts)) {
      std::string file = theme_dir + "/" + sub + "/" + context + "/" + name + (svg ? ".svg" : ".png");
      if (!is_file(file)) continue;
      if (svg) {
        scalable = file;
      } else if (std::uint32_t(size) >= side) {
        // For side 48 with 32, 64 and 256 present, 64 wins. For side 512 with 256 the largest, a
        // scalable file wins, and 256 is used only without one. Strict comparisons keep the first
        // file found among equal sizes.
        if (!above || size < above_size) above = file, above_size = size;
      } else if (!below || size > below_size) {
        below = file, below_size = size;
      }
    }
    g_dir_close(contexts);
  }
  g_dir_close(dir);
  if (above) return above;
  if (scalable) return scalable;
  return below;
}

class DesktopSource : public ThumbnailSource {
 public:
  Result<ShellPicture> thumbnail(const std::string& path, std::uint32_t side) override {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return Error("there's no thumbnail for this file");
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    std::string type = content_type_of(file);
    g_object_unref(file);
    GnomeDesktopThumbnailFactory* factory = factory_for(side);
    // The cache matches a thumbnail by URI and modification time, so a file changed since then
    // misses and gets a new one.
    time_t mtime = st.st_mtim.tv_sec;
    Result<ShellPicture> out = Error("there's no thumbnail for this file");
    if (char* cached = gnome_desktop_thumbnail_factory_lookup(factory, uri, mtime)) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(cached, nullptr)) {
        out = from_pixbuf(pixbuf);
        g_object_unref(pixbuf);
      }
      g_free(cached);
      // A cached file that can't be loaded or converted doesn't end the call; control goes on to
      // make a new thumbnail.
      if (out.ok()) {
        g_free(uri);
        return out;
      }
    }
    // The failure mark is tied to the same modification time, so a file that defeated its
    // thumbnailer isn't tried again until it changes.
    if (!type.empty() && !gnome_desktop_thumbnail_factory_has_valid_failed_thumbnail(factory, uri, mtime) &&
        gnome_desktop_thumbnail_factory_can_thumbnail(factory, uri, type.c_str(), mtime)) {
      GdkPixbuf* pixbuf = gnome_desktop_thumbnail_factory_generate_thumbnail(factory, uri, type.c_str(), nullptr, nullptr);
      if (pixbuf) {
        gnome_desktop_thumbnail_factory_save_thumbnail(factory, pixbuf, uri, mtime, nullptr, nullptr);
        out = from_pixbuf(pixbuf);
        g_object_unref(pixbuf);
      } else {
        gnome_desktop_thumbnail_factory_create_failed_thumbnail(factory, uri, mtime, nullptr, nullptr);
      }
    }
    g_free(uri);
    return out;
  }

  Result<ShellPicture> icon(const std::string& path, std::uint32_t side) override {
    const Error none("there's no icon for this file");
    GFile* file = g_file_new_for_path(path.c_str());
    std::string type = content_type_of(file);
    g_object_unref(file);
    if (type.empty()) type = "application/octet-stream";
    GIcon* icon = g_content_type_get_icon(type.c_str());
    if (!icon || !G_IS_THEMED_ICON(icon)) {
      if (icon) g_object_unref(icon);
      return none;
    }
    std::vector<std::string> names;
    // The names belong to the icon, so they are copied before it is released.
    for (const char* const* n = g_themed_icon_get_names(G_THEMED_ICON(icon)); n && *n; ++n) names.emplace_back(*n);
    g_object_unref(icon);
    names.emplace_back("text-x-generic");  // the last resort of every theme
    auto folders = icon_folders();
    // Names are the outer loop, so a specific name in hicolor beats a general one in Adwaita. For
    // one name and theme, the more personal folder comes first. A file that won't load just moves
    // the search on.
    for (const auto& name : names) {
      if (name.find("-symbolic") != std::string::npos) continue;
      for (const char* theme : {"Adwaita", "hicolor"}) {
        for (const auto& folder : folders) {
          auto found = icon_file(folder + "/" + theme, name, side);
          if (!found) continue;
          // Scales to fit a square of this side and keeps the proportions, so a smaller fixed-size
          // icon is enlarged.
          GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_size(found->c_str(), int(side), int(side), nullptr);
          if (!pixbuf) continue;
          auto out = from_pixbuf(pixbuf);
          g_object_unref(pixbuf);
          if (out.ok()) return out;
        }
      }
    }
    return none;
  }

 private:
  // The lock covers finding or making the factory, not its use. The pointer stays good after the
  // lock is released because no slot is ever cleared or replaced.
  GnomeDesktopThumbnailFactory* factory_for(std::uint32_t side) {
    GnomeDesktopThumbnailSize size = size_class(side);
    std::lock_guard<std::mutex> hold(lock_);
    auto& slot = factories_[int(size)];
    if (!slot) slot = gnome_desktop_thumbnail_factory_new(size);
    return slot;
  }

  std::mutex lock_;
  GnomeDesktopThumbnailFactory* factories_[4] = {};  // by size class, kept for the process's life
};

}  // namespace

ThumbnailSource& desktop_thumbnail_source() {
  // Never deleted, so a thread still working at exit can't meet a destroyed source.
  static DesktopSource* source = new DesktopSource();
  return *source;
}

}  // namespace quenzo
