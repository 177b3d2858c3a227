# SPDX-License-Identifier: Apache-2.0
"""Drives the Message window from outside, as a screen reader user would: presses
Connect over AT-SPI, opens the Message window with Ctrl+U, reads its tree as
rows of node, HL7 name and value, and the list of problems under it, opens a
row with the keyboard, finds a value
with Ctrl+F and copies it with Ctrl+C, and reads the Keys window that F1 opens. Keys go through xdotool to the active
window (a window manager must run). Exit 0 when everything reads as expected.

    message_accessibility_read.py CLIENT [CLIPBOARD-COMMAND...]
"""
import os
import subprocess
import sys
import time

import pyatspi

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from accessibility_read import find, find_app, press_connect, walk, wait_for  # noqa: E402


def keys(*names):
    subprocess.run(["xdotool", "key", "--clearmodifiers", *names], check=True, timeout=10)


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


def find_tree(app):
    for acc in walk(app):
        if acc.getRoleName() in ("tree", "tree table") and acc.name == "Message":
            return acc
    return None


def rows(tree):
    t = tree.queryTable()
    return [[t.getAccessibleAt(r, c).name for c in range(t.nColumns)] for r in range(t.nRows)]


def current_row(tree):
    t = tree.queryTable()
    for r in range(t.nRows):
        if t.getAccessibleAt(r, 0).getState().contains(pyatspi.STATE_SELECTED):
            return [t.getAccessibleAt(r, c).name for c in range(t.nColumns)]
    return None


def expect(what, got, wanted):
    if got != wanted:
        sys.exit(f"message window: {what} reads\n{got}\ninstead of\n{wanted}")


def main():
    client = subprocess.Popen([sys.argv[1]])
    clipboard = sys.argv[2:]
    try:
        app = wait_for("the client on the accessibility bus", find_app, 30)
        table = wait_for("the grid", lambda: find(app, "table", "Referral message"), 10)
        press_connect(app)
        t = table.queryTable()
        wait_for("the sample in the grid",
                 lambda: True if t.getAccessibleAt(0, 0).name else None, 15)

        # Ctrl+U from the address box, whose line edit would take the key for
        # "delete the line" under X: the window opens, the address stays.
        activate("Client")
        box = wait_for("the address box", lambda: next(
            (a for a in walk(app) if a.getRoleName() == "combo box"), None), 10)
        def box_focused():
            return any(a.getState().contains(pyatspi.STATE_FOCUSED) for a in [box, *walk(box)])
        for _ in range(4):  # F6 goes round Connect, address box and grid
            if box_focused():
                break
            keys("F6")
            time.sleep(0.3)
        if not box_focused():
            sys.exit("message window: F6 did not bring the focus to the address box")
        keys("End", "ctrl+u")
        wait_for("the Message window",
                 lambda: find_window(app, "Message - 127.0.0.1"), 10)
        field = next((a for a in walk(box) if a.getRoleName() == "text"), box)
        expect("the address box after Ctrl+U", field.queryText().getText(0, -1), "127.0.0.1")
        print("message window: Ctrl+U from the address box opens it and leaves the address")
        tree = wait_for("the tree", lambda: find_tree(app), 10)
        t = tree.queryTable()
        headers = [t.getColumnHeader(c).name for c in range(t.nColumns)]
        expect("the header", headers, ["Node", "HL7 name", "Value"])
        # The first two levels are open: the segments show, their fields not.
        shown = rows(tree)
        expect("the rows", shown,
               [["HL7XML", "", ""], ["REF_I12", "Patient referral", ""],
                ["MSH", "Message Header", ""], ["PID", "Patient Identification", ""],
                ["OBX", "Observation/Result", ""], ["AL1", "Patient Allergy Information", ""]])
        print("message window: the tree reads HL7XML, REF_I12 and the four segments")

        # Under the tree, the sample's problems: a list headed by their counts,
        # one row each of severity, place, HL7 name and text.
        problems = wait_for("the list of problems", lambda: next(
            (a for a in walk(app) if a.getRoleName() in ("tree", "tree table", "table")
             and a.name == "Problems"), None), 10)
        expect("the problems' heading", problems.description, "Problems: 4 errors, 1 warning")
        p = problems.queryTable()
        expect("the problems' header", [p.getColumnHeader(c).name for c in range(p.nColumns)],
               ["Severity", "Place", "HL7 name", "Problem"])
        expect("the problems", rows(problems),
               [["Warning", "MSH-4.1", "Namespace ID",
                 '"NORTHVALE GP PRACTICE" is 21 characters long; at most 20 are allowed'],
                ["Error", "PROVIDER_CONTACT", "Provider contact",
                 "REF_I12 needs the group PROVIDER_CONTACT; it is missing"],
                ["Error", "OBX", "Observation/Result",
                 "out of order: REF_I12 has no place for it here"],
                ["Error", "OBX-3", "Observation Identifier", "required but empty"],
                ["Error", "OBX-11", "Observation Result Status", "required but empty"]])
        print("message window: the Problems list reads the sample's 4 errors and 1 warning")

        # It opens at the node of the grid's current cell, (0, 0): REF_I12.
        at = wait_for("the row of the current cell",
                      lambda: (lambda r: r if r and r[0] == "REF_I12" else None)(current_row(tree)), 10)
        expect("the row of the current cell", at, ["REF_I12", "Patient referral", ""])
        print("message window: it opens at REF_I12, the node of the grid's current cell")

        # Keyboard alone: down to MSH, open it, and its fields show with
        # their meanings.
        activate("Message - 127.0.0.1")
        keys("Down", "Right")
        wait_for("MSH's fields", lambda: True if len(rows(tree)) > 6 else None, 10)
        msh = rows(tree)[3:11]
        expect("MSH's fields", msh,
               [["MSH.1", "Field Separator", "| field separator"],
                ["MSH.2", "Encoding Characters", "^~\\&"],
                ["MSH.4", "Sending Facility", "NORTHVALE GP PRACTICE"],
                ["MSH.7", "Date/Time Of Message", "2026-12-21 09:30:15"],
                ["MSH.9", "Message Type", "REF^I12"],
                ["MSH.10", "Message Control ID", "RFC20261221-0042"],
                ["MSH.11", "Processing ID", "P = Production"],
                ["MSH.12", "Version ID", "2.5 = Release 2.5"]])
        print("message window: Right opens MSH, whose eight fields read with their values")

        # Find a value, then copy the row's value.
        keys("ctrl+f")
        subprocess.run(["xdotool", "type", "--delay", "20", "penicillin"], check=True, timeout=20)
        keys("Return")
        found = wait_for("the found row",
                         lambda: (lambda r: r if r and r[0] == "AL1.3" else None)(current_row(tree)),
                         10)
        expect("the found row", found, ["AL1.3", "Allergen Code/Mnemonic/Description",
                                        "PCN^Penicillin"])
        print("message window: Ctrl+F finds AL1.3 \"PCN^Penicillin\"")

        # A screen reader asks the table for its selected rows and reads them:
        # each is the row's place in the table (AL1.3 is far down the table,
        # but the third row within AL1), and reads the found row.
        t = tree.queryTable()
        shown = rows(tree)
        selected = list(t.getSelectedRows())
        expect("the selected rows", selected, [shown.index(found)])
        expect("the selected row's cells",
               [t.getAccessibleAt(selected[0], c).name for c in range(t.nColumns)], found)
        index = t.getIndexAt(selected[0], 0)
        expect("the selected cell's row by its child index", t.getRowAtIndex(index), selected[0])
        print(f"message window: the selected row is row {selected[0]} of the table, AL1.3")
        if clipboard:
            keys("Escape")
            keys("ctrl+c")
            copied = wait_for("the copied value", lambda: (lambda out: out or None)(
                subprocess.run(clipboard, capture_output=True, text=True, timeout=5).stdout), 10)
            expect("the clipboard", copied, "PCN^Penicillin")
            print("message window: Ctrl+C copies \"PCN^Penicillin\"")

        # F1 from the Message window: the Keys window, a table of every command.
        activate("Message - 127.0.0.1")
        keys("F1")
        keys_window = wait_for("the Keys window", lambda: find_window(app, "Keys"), 10)
        listing = wait_for("the table of keys", lambda: find(keys_window, "table", "Keys"), 10)
        k = listing.queryTable()
        expect("the Keys window's header", [k.getColumnHeader(c).name for c in range(k.nColumns)],
               ["Key", "Command", "Where"])
        listed = [[k.getAccessibleAt(r, c).name for c in range(k.nColumns)] for r in range(k.nRows)]
        for row in (["F1", "Show the list of keys", "Main, Message and Referral window"],
                    ["Ctrl+U", "Show the whole message in the Message window", "Main window"],
                    ["Ctrl+S", "Save the message to a file", "Main, Message and Referral window"],
                    ["Ctrl+F", "Find in the message", "Message window"]):
            if row not in listed:
                sys.exit(f"message window: the Keys window lacks {row}; it reads\n{listed}")
        print(f"message window: F1 opens the Keys window, a table of {len(listed)} commands")
        activate("Keys")
        keys("Escape")
        wait_for("the Keys window to close", lambda: None if any(
            a.getState().contains(pyatspi.STATE_SHOWING) for a in [listing]) else True, 10)
        print("message window: Escape closes the Keys window")
    finally:
        client.terminate()
        try:
            client.wait(10)
        except subprocess.TimeoutExpired:
            client.kill()


if __name__ == "__main__":
    main()
