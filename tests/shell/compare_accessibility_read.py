# SPDX-License-Identifier: Apache-2.0
"""Drives the Compare window from outside, as a screen reader user would: opens
LEFT with Ctrl+O and compares it with RIGHT through Ctrl+D (both paths typed
into the file dialog), reads the table of differences over AT-SPI with its
kind in words, switches "Only differences" off through its action and reads
the equal fields, and copies the current row with Ctrl+C. Keys go through
xdotool to the active window (a window manager must run). Exit 0 when
everything reads as expected.

    compare_accessibility_read.py CLIENT LEFT RIGHT [CLIPBOARD-COMMAND...]
"""
import os
import subprocess
import sys

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from accessibility_read import find, find_app, walk, wait_for  # noqa: E402

HEADER = ["Place", "HL7 name", "Left", "Right", "Kind"]
DIFFERENCES = [
    ["PID-5.2", "Given Name", "Ilse", "Ilsa", "changed"],
    ["PID-8", "Administrative Sex", "F", "", "only left"],
    ["NTE(2)", "Notes and Comments", "", "NTE|2||second", "only right"],
    ["MSH-7", "Date/Time Of Message", "20261221093015", "20261222101500",
     "changed, expected to differ"],
    ["MSH-10", "Message Control ID", "M1", "M2", "changed, expected to differ"],
]


def keys(*names):
    subprocess.run(["xdotool", "key", "--clearmodifiers", *names], check=True, timeout=10)


def type_path(path):
    subprocess.run(["xdotool", "type", "--delay", "10", path], check=True, timeout=30)
    keys("Return")


def activate(title):
    wid = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", f"^{title}$"],
                         check=True, capture_output=True, text=True, timeout=15).stdout.split()[0]
    subprocess.run(["xdotool", "windowactivate", "--sync", wid], check=True, timeout=10)


def find_window(app, title):
    for i in range(app.childCount):
        child = app.getChildAtIndex(i)
        if child is not None and child.name == title:
            return child
    return None


def rows(table):
    t = table.queryTable()
    return [[t.getAccessibleAt(r, c).name for c in range(t.nColumns)] for r in range(t.nRows)]


def header(table):
    t = table.queryTable()
    return [t.getColumnHeader(c).name if t.getColumnHeader(c) else t.getColumnDescription(c)
            for c in range(t.nColumns)]


def expect(what, got, wanted):
    if got != wanted:
        sys.exit(f"compare window: {what} reads\n{got}\ninstead of\n{wanted}")


def open_with_dialog(key, title, path):
    keys(key)
    activate(title)
    type_path(path)


def main():
    client_path, left, right = sys.argv[1:4]
    clipboard = sys.argv[4:]
    client = subprocess.Popen([client_path])
    try:
        app = wait_for("the client on the accessibility bus", find_app, 30)
        grid = wait_for("the grid", lambda: find(app, "table", "Referral message"), 10)
        activate("Client")
        open_with_dialog("ctrl+o", "Open Message", left)
        g = grid.queryTable()
        wait_for("left.xml in the grid", lambda: True if g.getAccessibleAt(0, 0).name else None, 15)

        activate("Client")
        open_with_dialog("ctrl+d", "Compare With", right)
        title = "Compare - left.xml - right.xml"
        window = wait_for("the Compare window", lambda: find_window(app, title), 15)
        table = wait_for("the table", lambda: find(window, "table", "Differences"), 10)
        expect("the header", header(table), HEADER)
        expect("the differences", rows(table), DIFFERENCES)
        print("compare window: the table reads place, HL7 name, both values and the kind in words")

        summary = "3 differences; 2 more expected to differ (MSH-7, MSH-10)"
        label = next((a for a in walk(window) if a.getRoleName() == "label" and a.name == summary),
                     None)
        if label is None:
            names = [a.name for a in walk(window) if a.getRoleName() == "label"]
            sys.exit(f"compare window: no label reads {summary!r}: {names}")
        print(f"compare window: the count reads {summary!r}")

        box = wait_for("the check box", lambda: find(window, "check box", "Only differences"), 10)
        if not box.getState().contains(pyatspi.STATE_CHECKED):
            sys.exit("compare window: \"Only differences\" is not on at the start")
        action = box.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        toggle = next((n for n in ("Toggle", "Press") if n in names), None)
        if toggle is None:
            sys.exit(f"compare window: the check box offers no Toggle action: {names}")
        action.doAction(names.index(toggle))
        every = wait_for("every field", lambda: (lambda r: r if len(r) > len(DIFFERENCES) else None)(
            rows(table)), 10)
        equal = [r for r in every if r[4] == "equal"]
        expect("the first rows with every field", every[:2],
               [["MSH-1", "Field Separator", "|", "|", "equal"],
                ["MSH-2", "Encoding Characters", "^~\\&", "^~\\&", "equal"]])
        expect("the rows that are not equal", [r for r in every if r[4] != "equal"], DIFFERENCES)
        if len(equal) < 5:
            sys.exit(f"compare window: only {len(equal)} equal fields listed: {every}")
        action.doAction(names.index(toggle))
        wait_for("the differences again",
                 lambda: True if rows(table) == DIFFERENCES else None, 10)
        print("compare window: \"Only differences\" off lists the equal fields, on hides them")

        if clipboard:
            activate(title)
            keys("ctrl+c")
            wanted = "\t".join(HEADER) + "\n" + "\t".join(DIFFERENCES[0]) + "\n"

            def copied():
                out = subprocess.run(clipboard, capture_output=True, text=True, timeout=10).stdout
                return out if out == wanted else None
            wait_for("the copied row", copied, 10)
            print("compare window: Ctrl+C copies the current row with a header row")
    finally:
        client.terminate()
        try:
            client.wait(timeout=10)
        except subprocess.TimeoutExpired:
            client.kill()


if __name__ == "__main__":
    main()
