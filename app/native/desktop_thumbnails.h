// The desktop's thumbnail service as a ThumbnailSource: the freedesktop
// thumbnail cache and its installed thumbnailers through libgnome-desktop's
// factory, which runs each thumbnailer in a sandbox (no parser of a file's
// content runs in this process; only the PNG the thumbnailer wrote is read
// back). The size class is the smallest of 128, 256, 512 and 1024 that
// holds the side. The icon is the content type's themed icon (Adwaita, then
// hicolor) from the XDG icon folders, at the side asked. Errors: "there's
// no thumbnail for this file", "there's no icon for this file". Safe from
// any thread.
#pragma once

#include "app/native/thumbnails.h"

namespace quenzo {

// The process's one desktop source.
ThumbnailSource& desktop_thumbnail_source();

}  // namespace quenzo
