// SPDX-License-Identifier: Apache-2.0
#include "tests/support/window_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/stat.h>

#include "display/referral_walk.h"
#include "link/history.h"
#include "shell/string_grid.h"

// Records and closes the modal boxes that a test provokes, and reads grids and files for
// comparison. A 5 ms timer drives Poll, which closes other modal widgets at once and passes a
// message box to Record 20 ms later; both append to seen_, from which Take hands out the part not
// yet taken. The file helpers build on each other: ResetHistory clears the history path and then
// writes through WriteBytes.
BoxWatcher::BoxWatcher(std::function<bool()> probe) : probe_(std::move(probe)) {
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { Poll(); });
    timer_.start();
}

std::vector<SeenBox> BoxWatcher::Take() {
    // taken_ is only an index, so seen() keeps everything: with three boxes recorded and one
    // taken, this returns the last two.
    std::vector<SeenBox> fresh(seen_.begin() + static_cast<std::ptrdiff_t>(taken_), seen_.end());
    taken_ = seen_.size();
    return fresh;
}

void BoxWatcher::Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    // last_ stops a box from being scheduled again by the ticks that fall into its 20 ms delay. As
    // a QPointer it becomes null when the widget is destroyed, so a new box at the same address
    // still counts as new.
    if (modal == nullptr || !modal->isVisible() || modal == last_) {
        return;
    }
    last_ = modal;
    auto* box = qobject_cast<QMessageBox*>(modal);
    if (box == nullptr) {
        SeenBox s;
        s.messageBox = false;
        s.title = modal->windowTitle().toStdString();
        s.text = std::string("not a message box: ") + modal->metaObject()->className();
        seen_.push_back(s);
        modal->close();
        return;
    }
    // Let the box's own zero timers (placement) run before it is measured.
    QTimer::singleShot(20, box, [this, box] { Record(box); });
}

// The box is the context object of the single-shot timer, so this does not run once the box is
// gone.
void BoxWatcher::Record(QMessageBox* box) {
    SeenBox s;
    s.title = box->windowTitle().toStdString();
    s.text = box->text().toStdString();
    s.icon = box->icon();
    const QList<QAbstractButton*> buttons = box->buttons();
    for (const QAbstractButton* b : buttons) {
        s.buttons.push_back(b->text().toStdString());
    }
    s.format = box->textFormat();
    s.frame = box->frameGeometry();
    if (box->screen() != nullptr) {
        s.screen = box->screen()->geometry();
    }
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        if (w != box && w->isVisible()) {
            s.visibleWindows.push_back(w->windowTitle().toStdString());
        }
    }
    if (const auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        s.labelText = label->text().toStdString();
        s.format = label->textFormat();
    }
    if (probe_) {
        s.probe = probe_();
    }
    // Stored before the box is closed, so code that runs in answer to the click already finds it
    // in seen_.
    seen_.push_back(s);
    if (buttons.size() == 1) {
        buttons.front()->click();
    } else {
        box->reject();
    }
}

GridRows ReadGrid(const TStringGrid& grid) {
    GridRows rows(static_cast<std::size_t>(grid.RowCount()));
    for (int row = 0; row < grid.RowCount(); ++row) {
        for (int col = 0; col < grid.ColCount(); ++col) {
            // Cell takes the column first, the result the row first: Cell(2, 0) lands in
            // rows[0][2].
            rows[static_cast<std::size_t>(row)].push_back(grid.Cell(col, row));
        }
    }
    return rows;
}

GridRows EmptyGrid() {
    return GridRows(kGridRows, std::vector<std::string>(kGridColumns));
}

std::optional<std::string> ReadBytes(const std::string& path) {
    struct stat st {};
    // The type is checked before opening, since opening a FIFO, for one, would wait for a writer.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    // The flush brings out write errors, such as a full disk, that the destructor would swallow.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path);
    }
}

std::string HistoryPath() {
    return HistoryFilePath();
}

void ResetHistory(const std::optional<std::string>& bytes) {
    namespace fs = std::filesystem;
    const fs::path path = HistoryPath();
    std::error_code ignored;
    fs::create_directories(path.parent_path(), ignored);
    // remove_all also takes a folder with content, which a plain remove would leave standing.
    fs::remove_all(path, ignored);
    if (bytes) {
        WriteBytes(path, *bytes);
    }
}
