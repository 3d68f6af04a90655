"""The window as a screen reader meets it through AT-SPI.

Run by run-atspi on a private X server and D-Bus session bus:
    test_atspi.py <program> <simulated-library-folder> [case...]

Each case starts the program afresh with accessibility switched on the way a
desktop does when a screen reader runs (the accessibility bus's IsEnabled), and
drives it as a screen reader's user would: the safety notice answered through
its OK button's action, main group and complaint chosen by selecting list
entries, Start, Pause and Stop pressed through their actions.  What the window
announces is observed as the events a screen reader hears.  The keyboard and
the mouse, sent through the X server, must still work as without
accessibility.
"""

import os
import subprocess
import sys
import threading
import time
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

# Atspi's per-interface getters are deprecated in newer releases but are the
# ones both Debian 12 and 13 have.
warnings.filterwarnings("ignore", category=DeprecationWarning)

TIMEOUT_S = 30


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def enable_accessibility():
    """What a desktop does for a screen reader: the accessibility bus's switch."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                  GLib.Variant("(ssv)", ("org.a11y.Status", "IsEnabled", GLib.Variant("b", True))),
                  None, Gio.DBusCallFlags.NONE, 5000, None)


def pump(seconds=0.0):
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while True:
        while context.pending():
            context.iteration(False)
        if time.monotonic() >= end:
            return
        time.sleep(0.01)


def wait_for(what, predicate, timeout=TIMEOUT_S):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        pump()
        try:
            result = predicate()
        except GLib.Error:
            result = None
        if result:
            return result
        time.sleep(0.02)
    raise Failure("timed out waiting for " + what)


def children(obj):
    return [obj.get_child_at_index(i) for i in range(obj.get_child_count())]


def find(root, role, name=None):
    """The first object of the role (and name) below root, depth first.  Roles
    by their number: their names change between releases ("push button" in
    at-spi2-core 2.46, "button" in 2.56)."""
    for child in children(root):
        if child is None:
            continue
        if child.get_role() == role and (name is None or child.get_name() == name):
            return child
        found = find(child, role, name)
        if found:
            return found
    return None


def states(obj):
    return {s.value_nick for s in obj.get_state_set().get_states()}


def has_focus(lst):
    """A list reports the focus on itself or, managing its entries, on the
    current entry."""
    return "focused" in states(lst) or any("focused" in states(e) for e in children(lst))


def action_names(obj):
    action = obj.get_action_iface()
    if action is None:
        return []
    return [action.get_action_name(i) for i in range(action.get_n_actions())]


def do_action(obj, name):
    action = obj.get_action_iface()
    names = action_names(obj)
    check(name in names, "%r has no action %s (%s)" % (obj.get_name(), name, names))
    check(action.do_action(names.index(name)), "action %s of %r failed" % (name, obj.get_name()))


# The events through which a screen reader hears the window's announcements:
# an announcement (Qt 6.8 on), or a notification shown (Qt before 6.8); and
# the names that change.  QUORVEL_ANNOUNCED_AS names the route the program's
# Qt takes ("object:announcement" or "notification"); the other then counts
# for nothing.
ANNOUNCED_AS = os.environ.get("QUORVEL_ANNOUNCED_AS", "")
EVENTS_HEARD = ("object:announcement", "object:state-changed:showing", "object:property-change:accessible-name")


class Program:
    """The window program, with its lamp output and the announcements heard."""

    def __init__(self, program, sim_folder, with_lamp):
        env = dict(os.environ, QT_QPA_PLATFORM="xcb")
        env.pop("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", None)
        if with_lamp:
            env["LD_LIBRARY_PATH"] = sim_folder
            env["QUORVEL_SIM_DEVICES"] = "text:Pavo-Trine:SIM0001"
        self.events = []
        self.listener = Atspi.EventListener.new(self._event)
        for kind in EVENTS_HEARD:
            self.listener.register(kind)
        self.process = subprocess.Popen([program], env=env, stdout=subprocess.PIPE, text=True)
        self.lamp = []
        self._reader = threading.Thread(target=self._read_lamp, daemon=True)
        self._reader.start()
        self.app = wait_for("the program on the accessibility bus", self._find_app)

    def _read_lamp(self):
        for line in self.process.stdout:
            self.lamp.append(line.strip())

    def _find_app(self):
        desktop = Atspi.get_desktop(0)
        for app in children(desktop):
            if app is not None and app.get_process_id() == self.process.pid and app.get_child_count() > 0:
                return app
        return None

    def _event(self, event):
        if event.type == "object:announcement":
            # The message travels with the event (Qt 6.8 on).
            self.events.append((event.type, None, event.any_data, 0))
            return
        try:
            role = event.source.get_role()
            name = event.source.get_name()
        except GLib.Error:
            return
        self.events.append((event.type, role, name, event.detail1))

    def announcements(self):
        """What a screen reader speaks, in order: the announcements (Qt 6.8
        on) or the notifications shown (Qt before 6.8), only the route that
        ANNOUNCED_AS names when it names one."""
        return [name for kind, role, name, shown in self.events
                if (kind == "object:announcement" and ANNOUNCED_AS in ("", kind))
                or (kind == "object:state-changed:showing" and role == Atspi.Role.NOTIFICATION and shown == 1
                    and ANNOUNCED_AS in ("", "notification"))]

    def window(self):
        return wait_for("the main window", lambda: next((w for w in children(self.app)
                                                         if w.get_name() == "Solvana - Quorvel V1.21"), None))

    def confirm_notice(self):
        notice = wait_for("the safety notice", lambda: find(self.app, Atspi.Role.ALERT, "Wichtiger Hinweis"))
        do_action(find(notice, Atspi.Role.PUSH_BUTTON, "OK"), "Press")
        wait_for("the notice to close", lambda: find(self.app, Atspi.Role.ALERT, "Wichtiger Hinweis") is None)

    def close(self):
        for kind in EVENTS_HEARD:
            self.listener.deregister(kind)
        self.process.terminate()
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


class Window:
    def __init__(self, program):
        self.program = program
        self.root = program.window()
        self.main_groups = find(self.root, Atspi.Role.LIST, "Hauptgruppen")
        self.complaints = find(self.root, Atspi.Role.LIST, "Beschwerden")
        self.status = find(self.root, Atspi.Role.STATUS_BAR)
        self.buttons = {name: find(self.root, Atspi.Role.PUSH_BUTTON, name) for name in ("Start", "Pause", "Stop")}
        check(all([self.main_groups, self.complaints, self.status] + list(self.buttons.values())),
              "the window lacks a list, the status bar or a button")

    def status_text(self):
        return self.status.get_name()

    def choose(self, lst, name):
        """Selects the entry through AT-SPI: the list's Selection where the
        toolkit offers it, otherwise the entry's own toggle action."""
        entries = wait_for("entry %r" % name, lambda: [e for e in children(lst) if e.get_name() == name])
        entry = entries[0]
        selection = lst.get_selection_iface()
        if selection is not None:
            check(selection.select_child(entry.get_index_in_parent()), "selecting %r failed" % name)
        else:
            do_action(entry, "Toggle")

    def press(self, name):
        do_action(self.buttons[name], "Press")

    def wait_status(self, text):
        wait_for("the status %r (it reads %r)" % (text, self.status_text()), lambda: self.status_text() == text)

    def wait_announcement(self, text, after):
        wait_for("the announcement %r (heard: %r)" % (text, self.program.announcements()[after:]),
                 lambda: text in self.program.announcements()[after:])


def case_treatment(program_path, sim_folder):
    """A treatment from the choice to its end, and Start, Pause and Stop, through
    AT-SPI alone; the announcements and the lamp's colours alongside."""
    program = Program(program_path, sim_folder, with_lamp=True)
    try:
        program.confirm_notice()
        w = Window(program)
        # The connection display's change from nothing to the lamp found.
        w.wait_announcement("Verbindung: USB", 0)

        for name, button in w.buttons.items():
            check(action_names(button) == ["Press"], "%s offers %s" % (name, action_names(button)))
            check("focusable" not in states(button), "%s takes the keyboard focus" % name)
        labels = [c for c in children(w.root) if c.get_role() == Atspi.Role.LABEL and "showing" in states(c)]
        check(not labels, "labels beside the status: %r" % [c.get_name() for c in labels])
        check(w.status_text() == "Bitte wählen Sie", "status at start: %r" % w.status_text())

        # Start with nothing chosen does nothing, and says so.
        heard = len(program.announcements())
        w.press("Start")
        w.wait_announcement("Bitte wählen Sie", heard)
        check(program.lamp == [], "Start without a complaint reached the lamp: %r" % program.lamp)

        # A complaint of no minutes: from Start straight to its end.
        w.choose(w.main_groups, "Bewegungsapparat")
        w.choose(w.complaints, "Muskeldystrophie")
        w.wait_status("Behandlungsdauer 0:00")
        check(program.lamp == ["Lampe SIM0001: aus #000000"] * 2,
              "a choice in each list sends one off each: %r" % program.lamp)
        heard = len(program.announcements())
        w.press("Start")
        w.wait_announcement("Restdauer 0:00", heard)
        wait_for("the first tick's off", lambda: len(program.lamp) >= 3)

        # Nine minutes: Start, a few seconds, Pause, Start, Stop.
        w.choose(w.main_groups, "Allgemeine Krankheiten")
        w.choose(w.complaints, "Adipositas (Fettsucht")
        w.wait_status("Behandlungsdauer 9:00")
        heard = len(program.announcements())
        lamp_before = len(program.lamp)
        w.press("Start")
        w.wait_announcement("Restdauer 9:00", heard)
        w.wait_status("Restdauer 8:58")
        check(program.announcements()[heard:] == ["Restdauer 9:00"],
              "announced while the seconds ran: %r" % program.announcements()[heard:])
        check(program.lamp[lamp_before] == "Lampe SIM0001: grün #00EC00", "first colour: %r" % program.lamp[lamp_before:])
        status_names = [n for kind, role, n, _ in program.events
                        if kind == "object:property-change:accessible-name" and role == Atspi.Role.STATUS_BAR]
        check("Restdauer 8:59" in status_names, "the status bar's name did not follow the seconds: %r" % status_names)

        w.press("Pause")
        paused = w.status_text()
        check(paused.startswith("Pause 8:5"), "after Pause: %r" % paused)
        w.wait_announcement(paused, heard + 1)
        check(program.lamp[-1] == "Lampe SIM0001: aus #000000", "Pause did not switch the lamp off")
        heard = len(program.announcements())
        w.press("Start")
        w.wait_announcement("Restdauer " + paused.split(" ")[1], heard)
        heard = len(program.announcements())
        w.press("Stop")
        w.wait_announcement("Behandlungsdauer 9:00", heard)
        # Stop once more: nothing changes on the screen, but the user hears it.
        heard = len(program.announcements())
        w.press("Stop")
        w.wait_announcement("Behandlungsdauer 9:00", heard)
        check(program.announcements()[heard:] == ["Behandlungsdauer 9:00"],
              "one press, one announcement: %r" % program.announcements()[heard:])
    finally:
        program.close()


def case_keyboard_and_mouse(program_path, sim_folder):
    """With a screen reader running, the lists still react to key releases once
    each, and a click on a hotspot still does what it did."""
    program = Program(program_path, sim_folder, with_lamp=True)
    try:
        program.confirm_notice()
        w = Window(program)
        wait_for("the first discovery", lambda: "Verbindung: USB" in program.announcements())
        wait_for("the main-group list's focus", lambda: has_focus(w.main_groups))
        first_complaint = children(w.complaints)[0].get_name()

        def key(keysym):
            Atspi.generate_keyboard_event(keysym, None, Atspi.KeySynthType.SYM)
            pump(0.05)

        # Down in the main groups: the selection moves on the press, the list
        # of complaints is refilled on the release, and one off goes out.
        lamp_before = len(program.lamp)
        key(0xFF54)  # Down
        wait_for("the second main group's complaints",
                 lambda: children(w.complaints)[0].get_name() != first_complaint)
        pump(0.5)
        check(program.lamp[lamp_before:] == ["Lampe SIM0001: aus #000000"],
              "one key, one reaction: %r" % program.lamp[lamp_before:])
        selected = [e.get_name() for e in children(w.main_groups) if "selected" in states(e)]
        check(selected == ["Allgemeine Krankheiten 2"], "selected main group: %r" % selected)

        # Tab into the complaints and Down: the first complaint is chosen on
        # the release.
        key(0xFF09)  # Tab
        pump(0.5)
        key(0xFF54)
        wait_for("a complaint chosen", lambda: w.status_text().startswith("Behandlungsdauer "))
        full = w.status_text().split(" ")[1]

        # A click on the play symbol starts, a click on the stop symbol stops.
        def click(name):
            x, y = w.buttons[name].get_position(Atspi.CoordType.SCREEN).x, \
                w.buttons[name].get_position(Atspi.CoordType.SCREEN).y
            size = w.buttons[name].get_size()
            Atspi.generate_mouse_event(x + size.x // 2, y + size.y // 2, "b1c")

        heard = len(program.announcements())
        click("Start")
        w.wait_announcement("Restdauer " + full, heard)
        click("Stop")
        w.wait_status("Behandlungsdauer " + full)
    finally:
        program.close()


def case_no_lamp(program_path, sim_folder):
    """Without a lamp the connection display's first item is announced."""
    program = Program(program_path, sim_folder, with_lamp=False)
    try:
        program.confirm_notice()
        Window(program).wait_announcement("keine Verbindung", 0)
    finally:
        program.close()


CASES = {
    "treatment": case_treatment,
    "keyboard-and-mouse": case_keyboard_and_mouse,
    "no-lamp": case_no_lamp,
}


def main():
    program_path, sim_folder = sys.argv[1], sys.argv[2]
    names = sys.argv[3:] or list(CASES)
    enable_accessibility()
    failed = 0
    for name in names:
        try:
            CASES[name](program_path, sim_folder)
            print("PASS", name, flush=True)
        except Failure as failure:
            failed += 1
            print("FAIL", name + ":", failure, flush=True)
    print("%d passed, %d failed" % (len(names) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
