#include "tests/faults/window_harness.h"

#include <QAbstractButton>
#include <QTest>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/resource.h>

BoxCatcher::BoxCatcher() {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr) {
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(modal);
        if (box == nullptr) {
            boxes_.push_back({QMessageBox::NoIcon, "?", "unexpected modal widget"});
            modal->close();
            return;
        }
        boxes_.push_back(
            {box->icon(), box->windowTitle().toStdString(), box->text().toStdString()});
        const QList<QAbstractButton*> buttons = box->buttons();
        if (buttons.size() == 1) {
            buttons.front()->click();
        } else {
            boxes_.back().text += " [box without exactly one button]";
            box->reject();
        }
    });
    timer_.start();
}

BoxCatcher::~BoxCatcher() {
    timer_.stop();
}

std::vector<SeenBox> BoxCatcher::Take() {
    std::vector<SeenBox> out;
    out.swap(boxes_);
    return out;
}

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return "<absent>";
    }
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string SampleLine() {
    std::string line = ReadBytes(REFERRAL_SOURCE_DIR "/samples/referral.xml");
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    return line + "\n";
}

Window::Window(const std::string& stateFolder) {
    ::setenv("XDG_STATE_HOME", stateFolder.c_str(), 1);
    form_.reset(new TForm1);
    startup_ = catcher_.Take();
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
    QTest::qWait(20);
    return catcher_.Take();
}

GridCells Window::Grid() const {
    GridCells cells;
    for (int row = 0; row < 5; ++row) {
        for (int col = 0; col < 9; ++col) {
            cells.push_back(form_->StringGrid1->Cell(col, row));
        }
    }
    return cells;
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
    return usage.ru_maxrss * 1024L;
}
