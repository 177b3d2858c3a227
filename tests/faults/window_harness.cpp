// SPDX-License-Identifier: Apache-2.0
#include "tests/faults/window_harness.h"

#include <QTest>
#include <cstdlib>
#include <stdexcept>
#include <sys/resource.h>

// Builds the real form, works its widgets and reads back what they show. The state folder goes
// into the environment before the form is constructed, and boxes taken before show() are kept as
// the startup ones, apart from those Connect returns. A form not exposed within five seconds
// throws.
Window::Window(const std::string& stateFolder) {
    ::setenv("XDG_STATE_HOME", stateFolder.c_str(), 1);
    form_.reset(new TForm1);
    startup_ = boxes_.Take();
    form_->show();
    if (!QTest::qWaitForWindowExposed(form_.get(), 5000)) {
        throw std::runtime_error("the window was not exposed");
    }
}

Window::~Window() {
    form_.reset();
}

std::vector<SeenBox> Window::Connect(const std::string& host) {
    form_->ComboBox1->SetText(host);
    QTest::mouseClick(form_->Button1, Qt::LeftButton);
    // A box opened after the handler returned would still be caught here.
    QTest::qWait(50);
    return boxes_.Take();
}

GridRows Window::Grid() const {
    return ReadGrid(*form_->StringGrid1);
}

std::vector<std::string> Window::AddressList() const {
    std::vector<std::string> items;
    for (int i = 0; i < form_->ComboBox1->count(); ++i) {
        items.push_back(form_->ComboBox1->itemText(i).toStdString());
    }
    return items;
}

long PeakRssBytes() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux counts ru_maxrss in kilobytes, so 2048 becomes 2097152 bytes.
    return usage.ru_maxrss * 1024L;
}
