# SPDX-License-Identifier: Apache-2.0
"""Opens a file of several messages from outside, as a screen reader user
would: Ctrl+O, the path typed into the file dialog, then the Choose a Message
dialog read over AT-SPI (its table's header, rows and selected row), Down and
Enter to show the second message, and the Message window's title read back.
Keys go through xdotool to the active window (a window manager must run).
Exit 0 when everything reads as expected.

    chooser_accessibility_read.py CLIENT FILE
"""
import os
import subprocess
import sys
import time

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from accessibility_read import find_app, walk, wait_for  # noqa: E402


def keys(*names):
    subprocess.run(["xdotool", "key", "--clearmodifiers", *names], check=True, timeout=10)


def activate(title):
    wid = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", f"^{title}$"],
                         check=True, capture_output=True, text=True, timeout=15).stdout.split()[0]
    subprocess.run(["xdotool", "windowactivate", "--sync", wid], check=True, timeout=10)


def window_named(app, title):
    for i in range(app.childCount):
        child = app.getChildAtIndex(i)
        if child is not None and child.name == title:
            return child
    return None


def messages_table(window):
    for acc in walk(window):
        if acc.getRoleName() == "table" and acc.name == "Messages":
            return acc
    return None


def expect(what, got, wanted):
    if got != wanted:
        sys.exit(f"chooser: {what} reads\n{got}\ninstead of\n{wanted}")


def selected_rows(table):
    t = table.queryTable()
    return [r for r in range(t.nRows)
            if t.getAccessibleAt(r, 0).getState().contains(pyatspi.STATE_SELECTED)]


def main():
    client_path, batch = sys.argv[1], sys.argv[2]
    client = subprocess.Popen([client_path])
    try:
        app = wait_for("the client on the accessibility bus", find_app, 30)
        wait_for("the main window", lambda: window_named(app, "Client"), 10)
        activate("Client")
        keys("ctrl+o")
        activate("Open Message")
        time.sleep(0.5)
        subprocess.run(["xdotool", "type", "--delay", "10", batch], check=True, timeout=30)
        keys("Return")
        name = os.path.basename(batch)
        chooser = wait_for("the chooser",
                           lambda: window_named(app, f"Choose a Message - {name}"), 15)
        table = wait_for("its table", lambda: messages_table(chooser), 10)
        t = table.queryTable()
        headers = [t.getColumnHeader(c).name for c in range(t.nColumns)]
        expect("the header", headers, ["No.", "Type", "Sent", "Control ID", "Patient"])
        rows = [[t.getAccessibleAt(r, c).name for c in range(t.nColumns)] for r in range(t.nRows)]
        expect("the rows", rows,
               [["1", "REF^I12", "2026-12-21 09:30:15", "M-1", "Roe, Jane Q"],
                ["2", "REF^I12", "2026-12-21 10:00", "M-2", "Doe, John"],
                ["3", "ADT^A04", "2026", "M-3", "Smith"]])
        expect("the selected rows", selected_rows(table), [0])
        print("chooser: the table reads its three messages, the first one selected")

        activate(f"Choose a Message - {name}")
        keys("Down")
        wait_for("the second row selected",
                 lambda: True if selected_rows(table) == [1] else None, 10)
        keys("Return")
        wait_for("the chooser closed",
                 lambda: None if window_named(app, f"Choose a Message - {name}") else True, 10)
        activate("Client")
        keys("ctrl+u")
        wait_for("the Message window of the second message",
                 lambda: window_named(app, f"Message - {name} (2 of 3)"), 10)
        print(f"chooser: Down and Enter show the second, \"Message - {name} (2 of 3)\"")
    finally:
        client.terminate()
        try:
            client.wait(10)
        except subprocess.TimeoutExpired:
            client.kill()


if __name__ == "__main__":
    main()
