#!/usr/bin/python3
# A small window that offers one file for dragging, as a file manager does: the test presses the
# pointer on it and moves it onto Kestrane's window. Ends when the drag ends or after a minute.
#   drag_source.py FILE TITLE
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gio, Gtk  # noqa: E402

path, title = sys.argv[1], sys.argv[2]
uri = Gio.File.new_for_path(path).get_uri()

window = Gtk.Window(title=title)
window.set_default_size(240, 240)
window.move(0, 0)
area = Gtk.EventBox()
area.add(Gtk.Label(label="drag me"))
window.add(area)
area.drag_source_set(
    gi.repository.Gdk.ModifierType.BUTTON1_MASK,
    [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
    gi.repository.Gdk.DragAction.COPY,
)
area.connect("drag-data-get", lambda widget, context, data, info, time: data.set_uris([uri]))
area.connect("drag-end", lambda *args: GLib.timeout_add(500, Gtk.main_quit))
window.connect("destroy", Gtk.main_quit)
GLib.timeout_add_seconds(60, Gtk.main_quit)
window.show_all()
Gtk.main()
