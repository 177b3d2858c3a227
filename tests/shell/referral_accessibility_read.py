# SPDX-License-Identifier: Apache-2.0
"""Reads the Referral window from outside, as a screen reader user would:
presses Connect over AT-SPI, opens the Referral window with Ctrl+R, reads the
letter's text, selects and copies it with the keyboard. Keys go through
xdotool to the active window (a window manager must run). Exit 0 when
everything reads as expected.

    referral_accessibility_read.py CLIENT [CLIPBOARD-COMMAND...]
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from accessibility_read import find_app, find, press_connect, walk, wait_for  # noqa: E402
from message_accessibility_read import activate, find_window, keys  # noqa: E402

# What the letter of the sample says, in its order.
EXPECTED = ["Referral letter", "Ilse Marta Quellmann - Referral RFC20261221-0042",
            "Referral", "Message date", "2026-12-21 09:30:15", "Sending facility",
            "NORTHVALE GP PRACTICE", "Patient", "Name", "Ilse Marta Quellmann", "Sex", "Female",
            "Identifier", "NV-0048213 (Medical record number, NORTHVALE)",
            "Allergies", "Penicillin", "Drug allergy", "Severe",
            "Observations", "Referred to cardiology"]


def in_order(text, parts):
    at = 0
    for part in parts:
        found = text.find(part, at)
        if found < 0:
            return part
        at = found + len(part)
    return None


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
        activate("Client")
        keys("ctrl+r")
        window = wait_for("the Referral window",
                          lambda: find_window(app, "Referral - 127.0.0.1"), 10)
        letter = wait_for("the letter's text", lambda: next(
            (a for a in walk(window) if a.name == "Referral letter"), None), 10)
        text = letter.queryText().getText(0, -1)
        missing = in_order(text, EXPECTED)
        if missing is not None:
            sys.exit(f"referral window: the letter lacks \"{missing}\" in its place; it reads\n{text}")
        print("referral window: the letter reads patient, allergies and observations in order")
        if clipboard:
            activate("Referral - 127.0.0.1")
            keys("ctrl+a", "ctrl+c")
            copied = wait_for("the copied letter", lambda: (lambda out: out or None)(
                subprocess.run(clipboard, capture_output=True, text=True, timeout=5).stdout), 10)
            if "Ilse Marta Quellmann" not in copied or "Penicillin" not in copied:
                sys.exit(f"referral window: the clipboard holds\n{copied}")
            print("referral window: Ctrl+A and Ctrl+C copy the letter")
    finally:
        client.terminate()
        try:
            client.wait(10)
        except subprocess.TimeoutExpired:
            client.kill()


if __name__ == "__main__":
    main()
