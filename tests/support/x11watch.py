#!/usr/bin/env python3
"""Watches the root window of an X display for a test, beside its window manager.

Prints, one line each, the startup notification messages ("startup <text>") and the
_NET_ACTIVE_WINDOW requests ("activate <window> <source> <time>") that clients send, and answers
commands read from standard input:

  wm            -> "wm yes" once a window manager has announced itself, else "wm no"
  time          -> "time <server time now>"
  find <pid>    -> "window <id>" of the managed client with that _NET_WM_PID, or "window none"
  iconify <id>  -> asks the window manager to minimize it (WM_CHANGE_STATE); "iconify sent"
  mapped <id>   -> "mapped yes" or "mapped no"
  active        -> "active <id>" from the root's _NET_ACTIVE_WINDOW

Window ids are hexadecimal. It ends on end of input, or after --lifetime seconds in any case.
"""
import argparse
import select
import sys
import time

from Xlib import X, Xatom, display
from Xlib.protocol import event

ICONIC_STATE = 3


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Watch:
    def __init__(self, name):
        self.d = display.Display(name)
        self.root = self.d.screen().root
        self.atom = self.d.intern_atom
        self.begin = self.atom("_NET_STARTUP_INFO_BEGIN")
        self.more = self.atom("_NET_STARTUP_INFO")
        self.active = self.atom("_NET_ACTIVE_WINDOW")
        self.partial = {}
        # Startup messages go to the root with PropertyChangeMask, requests to the window manager
        # with SubstructureNotifyMask: any client may listen to both.
        self.root.change_attributes(event_mask=X.PropertyChangeMask | X.SubstructureNotifyMask)
        self.own = self.root.create_window(0, 0, 1, 1, 0, X.CopyFromParent,
                                           event_mask=X.PropertyChangeMask)
        self.d.flush()

    def handle(self, ev):
        if ev.type != X.ClientMessage:
            return
        if ev.client_type in (self.begin, self.more):
            sender = ev.window.id
            fmt, data = ev.data
            chunk = bytes(data)
            text = (b"" if ev.client_type == self.begin else self.partial.get(sender, b"")) + chunk
            if b"\0" in text:
                self.partial.pop(sender, None)
                say("startup " + text.split(b"\0", 1)[0].decode("utf-8", "backslashreplace"))
            else:
                self.partial[sender] = text
        elif ev.client_type == self.active:
            fmt, data = ev.data
            say("activate 0x%x %d %d" % (ev.window.id, data[0], data[1]))

    def server_time(self):
        prop = self.atom("QUORBEL_WATCH_TIME")
        self.own.change_property(prop, Xatom.STRING, 8, b"t")
        self.d.flush()
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            ev = self.d.next_event()
            if ev.type == X.PropertyNotify and ev.window.id == self.own.id and ev.atom == prop:
                return ev.time
            self.handle(ev)
        return 0

    def find(self, pid):
        clients = self.root.get_full_property(self.atom("_NET_CLIENT_LIST"), Xatom.WINDOW)
        for wid in (clients.value if clients else []):
            window = self.d.create_resource_object("window", wid)
            got = window.get_full_property(self.atom("_NET_WM_PID"), Xatom.CARDINAL)
            if got and got.value and got.value[0] == pid:
                return wid
        return None

    def command(self, line):
        words = line.split()
        if not words:
            return
        if words[0] == "wm":
            got = self.root.get_full_property(self.atom("_NET_SUPPORTING_WM_CHECK"), Xatom.WINDOW)
            say("wm " + ("yes" if got and got.value else "no"))
        elif words[0] == "time":
            say("time %d" % self.server_time())
        elif words[0] == "find":
            wid = self.find(int(words[1]))
            say("window none" if wid is None else "window 0x%x" % wid)
        elif words[0] == "iconify":
            window = self.d.create_resource_object("window", int(words[1], 16))
            message = event.ClientMessage(window=window, client_type=self.atom("WM_CHANGE_STATE"),
                                          data=(32, [ICONIC_STATE, 0, 0, 0, 0]))
            self.root.send_event(message,
                                 event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
            self.d.flush()
            say("iconify sent")
        elif words[0] == "mapped":
            window = self.d.create_resource_object("window", int(words[1], 16))
            state = window.get_attributes().map_state
            say("mapped " + ("yes" if state == X.IsViewable else "no"))
        elif words[0] == "active":
            got = self.root.get_full_property(self.active, Xatom.WINDOW)
            say("active 0x%x" % (got.value[0] if got and got.value else 0))
        else:
            say("unknown " + words[0])

    def run(self, lifetime):
        deadline = time.monotonic() + lifetime
        say("ready")
        while time.monotonic() < deadline:
            while self.d.pending_events():
                self.handle(self.d.next_event())
            readable, _, _ = select.select([self.d.fileno(), sys.stdin], [], [], 0.2)
            if sys.stdin in readable:
                line = sys.stdin.readline()
                if not line:
                    return
                self.command(line)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--display", required=True)
    parser.add_argument("--lifetime", type=float, default=300)
    arguments = parser.parse_args()
    Watch(arguments.display).run(arguments.lifetime)


if __name__ == "__main__":
    main()
