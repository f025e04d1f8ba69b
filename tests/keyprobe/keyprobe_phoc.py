"""keyprobe in foot on a real phoc without Phosh, nested in a headless sway
as labwc is, with a session bus and dconf of its own: phoc follows GNOME's
keyboard keys live, and the cursor's travel while Right is held shows the
rate it announces before and after each typematic call."""

import os
import unittest

import desktop_session as ds  # noqa: E402
import tmuxterm  # noqa: E402
from keyprobe_labwc import NestedSession  # noqa: E402

START = (1000, 10)
SCHEMA = "org.gnome.desktop.peripherals.keyboard"


class PhocSession(NestedSession):
    def start_nested(self, sway_env):
        bus = os.path.join(self.s.runtime, "bus")
        self.s.start(["dbus-daemon", "--session", "--nofork", f"--address=unix:path={bus}"], "bus.log",
                     env=sway_env)
        self.s.wait_for("the session bus", lambda: os.path.exists(bus))
        self.bus_env = {"DBUS_SESSION_BUS_ADDRESS": f"unix:path={bus}"}
        self.reset_rate()
        self.s.start(["phoc"], "phoc.log", env={**sway_env, **self.bus_env, "WLR_BACKENDS": "wayland",
                                               "WLR_RENDERER": "pixman"})
        display = self.nested_socket("phoc's Wayland socket", sway_env)
        self.env = {"WAYLAND_DISPLAY": display, "XDG_RUNTIME_DIR": self.s.runtime, "HOME": self.s.home,
                    **self.bus_env}

    def gsettings(self, *args):
        r = self.s.run(["gsettings", *args], env=self.bus_env)
        if r.returncode != 0:
            raise AssertionError("gsettings: " + r.stderr)
        return r.stdout.strip()

    def reset_rate(self):
        self.gsettings("set", SCHEMA, "delay", str(START[0]))
        self.gsettings("set", SCHEMA, "repeat-interval", str(1000 // START[1]))
        self.gsettings("set", SCHEMA, "repeat", "true")


class KeyProbePhoc(ds.RepeatTravel, unittest.TestCase):
    START = START
    FAST = (500, 30)  # 1000 / 33 ms, rounded down as phoc passes it on
    POWER_ON = (500, 11)  # 1000 / 90 ms

    TOOLS = ("sway", "phoc", "foot", "tmux", "setpriv", "useradd", "dbus-daemon", "gsettings",
             "/usr/libexec/dconf-service", ds.DEBIAN_PYTHON)
    SESSION = PhocSession


if __name__ == "__main__":
    tmuxterm.main()
