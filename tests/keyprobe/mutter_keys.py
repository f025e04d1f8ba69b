"""Keys into a running mutter through its RemoteDesktop D-Bus API, for the
GNOME test. mutter ends a remote-desktop session with the bus connection
that made it, so this process holds one for the whole test and takes
orders on standard input, one a line: "press KEYSYM", "release KEYSYM",
"sleep MS"; it answers each with "ok"."""

import sys
import time

from gi.repository import Gio, GLib


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

    def call(path, interface, method, args=None, reply=None):
        return bus.call_sync("org.gnome.Mutter.RemoteDesktop", path, interface, method, args,
                             GLib.VariantType(reply) if reply else None, Gio.DBusCallFlags.NONE, 5000, None)

    (session,) = call("/org/gnome/Mutter/RemoteDesktop", "org.gnome.Mutter.RemoteDesktop",
                      "CreateSession", None, "(o)").unpack()
    call(session, "org.gnome.Mutter.RemoteDesktop.Session", "Start")
    print("ok", flush=True)
    for line in sys.stdin:
        verb, value = line.split()
        if verb == "sleep":
            time.sleep(int(value) / 1000)
        else:
            call(session, "org.gnome.Mutter.RemoteDesktop.Session", "NotifyKeyboardKeysym",
                 GLib.Variant("(ub)", (int(value, 0), verb == "press")))
        print("ok", flush=True)


main()
