"""Drives the client from outside, as a screen reader or a black-box test would:
finds its window over AT-SPI, presses Connect through the button's action, and
reads the grid back as a table. Exit 0 when the grid shows the sample referral.

    accessibility_read.py CLIENT
"""
import subprocess
import sys
import time

import pyatspi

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


def walk(acc):
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            yield child
            yield from walk(child)


def wait_for(what, probe, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        found = probe()
        if found is not None:
            return found
        time.sleep(0.2)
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


def main():
    client = subprocess.Popen([sys.argv[1]])
    try:
        app = wait_for("the client on the accessibility bus", find_app, 30)
        button = wait_for("the Connect button", lambda: find(app, "push button", "Connect"), 10)
        table = wait_for("the grid", lambda: find(app, "table", "Referral message"), 10)
        before = cells(table)
        if any(any(row) for row in before):
            sys.exit(f"accessibility: the grid is not empty at start-up: {before}")

        action = button.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        if "Press" not in names:
            sys.exit(f"accessibility: the button offers no Press action: {names}")
        action.doAction(names.index("Press"))

        shown = wait_for("the sample in the grid",
                         lambda: cells(table) if cells(table)[0][0] else None, 15)
        if shown != EXPECTED:
            sys.exit(f"accessibility: the grid reads\n{shown}\ninstead of\n{EXPECTED}")
        print("accessibility: the grid reads the sample referral, 5 rows of 9 cells")
    finally:
        client.terminate()
        try:
            client.wait(10)
        except subprocess.TimeoutExpired:
            client.kill()


if __name__ == "__main__":
    main()
