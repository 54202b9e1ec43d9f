#!/usr/bin/python3
"""A stand-in for the desktop's notification service, for tests on a private session bus.

Owns org.freedesktop.Notifications on the bus of DBUS_SESSION_BUS_ADDRESS and answers like a
real server that supports actions. Every Notify and CloseNotification call is appended to the
log file given as the only argument, one JSON object per line. A test plays the user through
the extra method org.lumodesk.TestControl.Invoke(id, action): the server emits ActionInvoked
and then closes the notification, as real servers do. Prints "ready" once the name is owned.
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
CONTROL = "org.lumodesk.TestControl"
CLOSED_BY_CALL, CLOSED_BY_USER = 3, 2


class Server(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, PATH)
        self.log = log
        self.next_id = 1
        self.open = set()

    def record(self, entry):
        with open(self.log, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    @dbus.service.method(NAME, out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"]

    @dbus.service.method(NAME, out_signature="ssss")
    def GetServerInformation(self):
        return ("stand-in", "lumodesk tests", "1.0", "1.2")

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        nid = int(replaces) or self.next_id
        self.next_id = max(self.next_id, nid + 1)
        self.open.add(nid)
        self.record({
            "call": "Notify", "id": nid, "app": str(app), "icon": str(icon),
            "summary": str(summary), "body": str(body), "actions": [str(a) for a in actions],
            "category": str(hints.get("category", "")),
            "desktopEntry": str(hints.get("desktop-entry", "")), "timeout": int(timeout),
        })
        return nid

    @dbus.service.method(NAME, in_signature="u")
    def CloseNotification(self, nid):
        self.record({"call": "CloseNotification", "id": int(nid)})
        if int(nid) in self.open:
            self.open.discard(int(nid))
            self.NotificationClosed(nid, CLOSED_BY_CALL)

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, nid, action):
        pass

    @dbus.service.method(CONTROL, in_signature="us")
    def Invoke(self, nid, action):
        self.ActionInvoked(nid, action)
        if int(nid) in self.open:
            self.open.discard(int(nid))
            self.NotificationClosed(nid, CLOSED_BY_USER)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    server = Server(bus, sys.argv[1])
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, server


if __name__ == "__main__":
    main()
