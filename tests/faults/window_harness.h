// SPDX-License-Identifier: Apache-2.0
// Drives the real window as a user would: constructs TForm1 with its history in a
// private folder, presses "Connect", and reads every message box that appears
// (closing it with its button, as the user would) together with the grid, the
// address list and the history file's bytes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/Client_unit.h"
#include "tests/support/sample.h"
#include "tests/support/window_support.h"

class Window {
public:
    // The history lives in `stateFolder` (XDG_STATE_HOME), which must exist.
    explicit Window(const std::string& stateFolder);
    ~Window();

    TForm1& form() { return *form_; }
    // Presses "Connect" with the mouse and returns once its handler has ended;
    // the boxes it showed are returned.
    std::vector<SeenBox> Connect(const std::string& host = "127.0.0.1");
    GridRows Grid() const;
    std::vector<std::string> AddressList() const;
    std::vector<SeenBox> StartupBoxes() const { return startup_; }

private:
    BoxWatcher boxes_;
    std::unique_ptr<TForm1> form_;
    std::vector<SeenBox> startup_;
};

// Peak resident set of this process so far, in bytes.
long PeakRssBytes();
