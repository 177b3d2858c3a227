# SPDX-License-Identifier: Apache-2.0
"""Looks at the running client from outside over AT-SPI, for the installed
client's session checks (it reuses the screen-reader test's reader, so the
sample referral as the grid shows it is stated once).

    session_probe.py place BUTTON     prints the button's centre on the screen, "X Y"
    session_probe.py title            prints the window's title
    session_probe.py grid             waits until the grid reads the sample referral
    session_probe.py run CLIENT       starts CLIENT, checks that its window is titled
                                      "Client" and its grid empty, presses Connect through
                                      the button's action and waits for the sample

Exit 0 when the check holds; otherwise the reason on stderr and exit 1.
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "shell"))
import accessibility_read as reader  # noqa: E402
import pyatspi  # noqa: E402

TITLE = "Client"


def app():
    return reader.wait_for("the client on the accessibility bus", reader.find_app, 30)


def window(application):
    """The application's top-level object: its name is the window's title."""
    return reader.wait_for(
        "its window", lambda: application.getChildAtIndex(0) if application.childCount else None, 10)


def grid(application):
    return reader.wait_for("the grid", lambda: reader.find(application, "table", "Referral message"), 10)


def wait_for_sample(table):
    shown = reader.wait_for("the sample in the grid",
                            lambda: reader.cells(table) if reader.cells(table)[0][0] else None, 15)
    if shown != reader.EXPECTED:
        sys.exit(f"session: the grid reads\n{shown}\ninstead of\n{reader.EXPECTED}")
    print("session: the grid reads the sample referral, 5 rows of 9 cells")


def place(name):
    button = reader.wait_for(f"the {name} button", lambda: reader.find(app(), "push button", name), 10)
    x, y, w, h = button.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    if w <= 0 or h <= 0:
        sys.exit(f"session: the {name} button has no extent ({w} x {h})")
    print(x + w // 2, y + h // 2)


def run(client):
    process = subprocess.Popen([client])
    try:
        application = app()
        title = window(application).name
        if title != TITLE:
            sys.exit(f"session: the window is titled {title!r}, not {TITLE!r}")
        print(f"session: the window is titled {title!r}")
        reader.read_sample(application, grid(application))
    finally:
        process.terminate()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()


def main():
    command = sys.argv[1:2]
    if command == ["place"] and len(sys.argv) == 3:
        place(sys.argv[2])
    elif command == ["title"]:
        print(window(app()).name)
    elif command == ["grid"]:
        wait_for_sample(grid(app()))
    elif command == ["run"] and len(sys.argv) == 3:
        run(sys.argv[2])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
