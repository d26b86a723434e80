"""A window of another program from which files can be dragged: a 160 x 160
square at the top left of the screen, above every other window, offering
the files named on the command line as text/uri-list. Prints "ready" once
it is shown. Usage: drag_source.py PATH..."""
import sys

# Gdk reads the arguments as it is imported and refuses a name that is not
# UTF-8: the files are taken from them first.
paths = sys.argv[1:]
del sys.argv[1:]

import gi  # noqa: E402

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

uris = [GLib.filename_to_uri(p, None) for p in paths]
window = Gtk.Window(title="drag source")
window.set_default_size(160, 160)
window.set_keep_above(True)
window.move(0, 0)
box = Gtk.EventBox()
box.add(Gtk.Label(label="files"))
window.add(box)
box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                    Gdk.DragAction.COPY)
box.connect("drag-data-get", lambda w, ctx, data, info, time: data.set_uris(uris))
window.connect("destroy", Gtk.main_quit)
window.show_all()
GLib.timeout_add(300, lambda: print("ready", flush=True) and False)
Gtk.main()
