# SPDX-License-Identifier: Apache-2.0
"""Drives the client from outside, as a screen reader or a black-box test would:
finds its window over AT-SPI, presses Connect through the button's action, and
reads the grid back as a table. Exit 0 when the grid shows the sample referral
and announced each cell it filled with that cell's new name and carries its
description, or, with --long, when the 1 MiB observation of that referral
arrives whole and is described within the tooltip's bounds.

    accessibility_read.py CLIENT
    accessibility_read.py CLIENT --long REFERRAL
    accessibility_read.py --write-long REFERRAL   writes that referral
"""
import os
import re
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

import pyatspi
from gi.repository import GLib

# samples/referral.xml as the grid shows it.
EXPECTED = [
    ["REF_I12", "", "", "", "", "", "", "", ""],
    ["MSH", "|", "^~\\&", "NORTHVALE GP PRACTICE", "20261221093015", "REF^I12",
     "RFC20261221-0042", "P", "2.5"],
    ["PID", "Quellmann^Ilse^Marta", "F", "NV-0048213^^^NORTHVALE^MR", "(555)555-0147",
     "", "", "", ""],
    ["OBX", "Referred to cardiology: exertional chest pain for 3 weeks, ECG normal at rest",
     "", "", "", "", "", "", ""],
    ["AL1", "1", "DA", "PCN^Penicillin", "SV", "", "", "", ""],
]


# What some of those cells describe (their tooltip's text), by (row, column);
# the accessible name stays the value.
DESCRIPTIONS = {
    (0, 0): "REF_I12 Patient referral",
    (2, 0): "PID Patient Identification",
    (2, 1): "PID-5 Patient Name (XPN)\nFamily Name: Quellmann\nGiven Name: Ilse\n"
            "Second and Further Given Names or Initials Thereof: Marta",
    (2, 2): "PID-8 Administrative Sex (IS)\nF = Female",
    (1, 4): "MSH-7 Date/Time Of Message (TS)\nTime: 2026-12-21 09:30:15",
    (4, 4): "AL1-4 Allergy Severity Code (CE)\nIdentifier: SV = Severe",
    (2, 5): "",
}


def walk(acc):
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            yield child
            yield from walk(child)


def pump(seconds):
    """Lets AT-SPI deliver the events it has for the listeners, for `seconds`."""
    end = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while time.monotonic() < end:
        if not context.iteration(False):
            time.sleep(0.02)


def wait_for(what, probe, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        found = probe()
        if found is not None:
            return found
        pump(0.2)
    sys.exit(f"accessibility: {what} did not appear within {seconds} s")


def find_app():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "referral-client":
            return app
    return None


def find(app, role, name):
    for acc in walk(app):
        if acc.getRoleName() == role and acc.name == name:
            return acc
    return None


def cells(table):
    t = table.queryTable()
    return [[t.getAccessibleAt(r, c).name for c in range(t.nColumns)] for r in range(t.nRows)]


LONG_VALUE_CHARS = 1 << 20


def write_long(path):
    """The sample referral with an OBX-5 of 1 MiB characters, some of them not ASCII."""
    unit = "Belastungsdyspnoe seit 3 Wochen, EKG in Ruhe unauff\u00e4llig; "
    value = (unit * (LONG_VALUE_CHARS // len(unit) + 1))[:LONG_VALUE_CHARS]
    line = "".join(
        f"<{tag}>{text}</{tag}>" for tag, text in
        [("MSH.1", "|"), ("MSH.9", "REF^I12")])
    with open(path, "w", encoding="utf-8") as out:
        out.write('<?xml version="1.0" encoding="UTF-8"?><HL7XML><REF_I12>'
                  f"<MSH>{line}</MSH><PID><PID.5>Quellmann^Ilse</PID.5></PID>"
                  f"<OBX><OBX.5>{value}</OBX.5></OBX></REF_I12></HL7XML>")


def press_connect(app):
    button = wait_for("the Connect button", lambda: find(app, "push button", "Connect"), 10)
    action = button.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if "Press" not in names:
        sys.exit(f"accessibility: the button offers no Press action: {names}")
    action.doAction(names.index("Press"))


def watch_cell_names(table):
    """The names the grid's cells announce from now on, by (row, column)."""
    columns = table.queryTable().nColumns
    announced = {}

    def on_name(event):
        source = event.source
        if source is None or source.getRoleName() != "table cell" or source.parent != table:
            return
        name = event.any_data if isinstance(event.any_data, str) else source.name
        announced[divmod(source.getIndexInParent(), columns)] = name

    pyatspi.Registry.registerEventListener(on_name, "object:property-change:accessible-name")
    return announced


def read_sample(app, table):
    before = cells(table)
    if any(any(row) for row in before):
        sys.exit(f"accessibility: the grid is not empty at start-up: {before}")
    announced = watch_cell_names(table)
    press_connect(app)
    shown = wait_for("the sample in the grid",
                     lambda: cells(table) if cells(table)[0][0] else None, 15)
    if shown != EXPECTED:
        sys.exit(f"accessibility: the grid reads\n{shown}\ninstead of\n{EXPECTED}")
    print("accessibility: the grid reads the sample referral, 5 rows of 9 cells")
    # A screen reader that follows the grid learns of every cell the walk filled.
    filled = {(r, c): text for r, row in enumerate(EXPECTED) for c, text in enumerate(row) if text}
    wait_for("a name change for every filled cell",
             lambda: True if announced == filled else None, 10)
    print(f"accessibility: the {len(filled)} filled cells announced their new names")
    t = table.queryTable()
    for (row, col), expected in DESCRIPTIONS.items():
        described = t.getAccessibleAt(row, col).description
        if described != expected:
            sys.exit(f"accessibility: cell ({col}, {row}) is described as {described!r} "
                     f"instead of {expected!r}")
    print(f"accessibility: {len(DESCRIPTIONS)} cells carry their HL7 description")
    if os.environ.get("ACCESSIBILITY_POINTER") == "1":
        read_tooltips(app, table)
        read_hidden(table)


def shown_tooltip(app):
    """The text of the tooltip the client shows now, or None."""
    for i in range(app.childCount):
        top = app.getChildAtIndex(i)
        if top is not None and top.getRoleName() == "tool tip":
            return top.name
    return None


def read_tooltips(app, table):
    """Rests the real pointer on cells (xdotool, with a window manager) and reads
    each tooltip the client shows: the cell's description, then the keys line."""
    subprocess.run(["xdotool", "search", "--sync", "--name", "^Client$", "windowactivate",
                    "--sync"], timeout=10, check=True)
    t = table.queryTable()
    for (row, col) in [(2, 1), (4, 4), (0, 0)]:
        # Off the window first, until the last tooltip has gone: each is read
        # from a tooltip of its own.
        subprocess.run(["xdotool", "mousemove", "0", "0"], timeout=10, check=True)
        wait_for("the last tooltip to go",
                 lambda: True if shown_tooltip(app) is None else None, 10)
        ext = t.getAccessibleAt(row, col).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        x, y = ext.x + ext.width // 2, ext.y + ext.height // 2
        subprocess.run(["xdotool", "mousemove", str(x), str(y)], timeout=10, check=True)
        subprocess.run(["xdotool", "mousemove", str(x + 1), str(y)], timeout=10, check=True)
        expected = DESCRIPTIONS[(row, col)]
        text = wait_for(f"the tooltip of cell ({col}, {row})",
                        lambda: (lambda s: s if s and s.startswith(expected) else None)(
                            shown_tooltip(app)), 10)
        # The keys line, broken over two lines so that it fits, ends it.
        if text.rsplit("\n", 2)[0] != expected:
            sys.exit(f"accessibility: the tooltip of cell ({col}, {row}) reads {text!r}")
    print("accessibility: 3 cells show their HL7 description in a tooltip")


# The sample with the patient hidden (Ctrl+H): the PID row masked.
HIDDEN = [row[:] for row in EXPECTED]
HIDDEN[2][1:5] = ["*********^****^*****", "F", "**********^^^*********^**", "*************"]
HIDDEN_PID5 = ("PID-5 Patient Name (XPN)\nFamily Name: *********\nGiven Name: ****\n"
               "Second and Further Given Names or Initials Thereof: *****")


def read_hidden(table):
    """Presses Ctrl+H in the window (xdotool) and reads the grid hidden, then
    again shown."""
    t = table.queryTable()

    def press_hide():
        subprocess.run(["xdotool", "search", "--sync", "--name", "^Client$", "windowactivate",
                        "--sync", "key", "--clearmodifiers", "ctrl+h"], timeout=10, check=True)

    press_hide()
    shown = wait_for("the grid hidden",
                     lambda: (lambda c: c if c == HIDDEN else None)(cells(table)), 10)
    for row, cells_of_row in enumerate(shown):
        for col in range(len(cells_of_row)):
            described = t.getAccessibleAt(row, col).description
            for secret in ("Quellmann", "Ilse", "Marta", "0048213", "555-0147"):
                if secret in described:
                    sys.exit(f"accessibility: hidden, cell ({col}, {row}) is described as "
                             f"{described!r}")
    described = t.getAccessibleAt(2, 1).description
    if described != HIDDEN_PID5:
        sys.exit(f"accessibility: hidden, PID-5 is described as {described!r}")
    print("accessibility: Ctrl+H hides the patient in the cells' names and descriptions")
    press_hide()
    wait_for("the grid shown again",
             lambda: True if cells(table) == EXPECTED else None, 10)
    print("accessibility: Ctrl+H again shows the patient")


def read_long(app, table, referral):
    expected = ET.parse(referral).getroot().find("./REF_I12/OBX/OBX.5").text
    press_connect(app)
    t = table.queryTable()
    wait_for("the long referral in the grid",
             lambda: True if t.getAccessibleAt(0, 0).name else None, 30)
    name = t.getAccessibleAt(3, 1).name
    if name != expected:
        sys.exit(f"accessibility: OBX-5 arrives as {len(name)} characters, "
                 f"not the {len(expected)} of the value: {name[:60]!r}...")
    print(f"accessibility: OBX-5 arrives whole, {len(name)} characters")
    # Its description is the tooltip's: the check's warning of its length,
    # the field, then the start of the value, within the tooltip's bounds.
    described = t.getAccessibleAt(3, 1).description
    mark = f"of {len(expected)} characters shown; Ctrl+C copies the whole value)"
    warning, _, rest = described.partition("\n")
    if not re.fullmatch(r'Warning: OBX-5 Observation Value: ".{1,70}" is '
                        + str(len(expected)) + r' characters long; at most \d+ are allowed',
                        warning) or \
            not rest.startswith("OBX-5 Observation Value (VARIES)\n") or \
            not described.endswith(mark) or len(described) > 3200:
        sys.exit(f"accessibility: OBX-5 is described as {len(described)} characters: "
                 f"{described[:80]!r} ... {described[-80:]!r}")
    print(f"accessibility: OBX-5 is described in {len(described)} characters")


def main():
    if sys.argv[1] == "--write-long":
        write_long(sys.argv[2])
        return
    client = subprocess.Popen([sys.argv[1]])
    try:
        app = wait_for("the client on the accessibility bus", find_app, 30)
        table = wait_for("the grid", lambda: find(app, "table", "Referral message"), 10)
        if len(sys.argv) > 3 and sys.argv[2] == "--long":
            read_long(app, table, sys.argv[3])
        else:
            read_sample(app, table)
    finally:
        client.terminate()
        try:
            client.wait(10)
        except subprocess.TimeoutExpired:
            client.kill()


if __name__ == "__main__":
    main()
