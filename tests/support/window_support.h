// SPDX-License-Identifier: Apache-2.0
// What the window tests observe of the running client, for GoogleTest and Qt
// Test alike (no test framework here): every modal box the code under test
// opens, recorded and closed with its button so that no test ever waits on one,
// the grid's cells as rows, and files by their bytes, the address history among
// them.
//
//   BoxWatcher boxes;                       // watches while it lives
//   QTest::mouseClick(form->Button1, Qt::LeftButton);
//   ASSERT_EQ(boxes.seen().size(), 1u);     // or Take() to drain them
//   EXPECT_EQ(boxes.seen()[0].text, "Connection Closed Gracefully.");
#pragma once

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// One modal box as the user saw it. Texts are UTF-8.
struct SeenBox {
    bool messageBox = true; // false: another kind of modal widget, closed all the same
    std::string title;
    std::string text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    std::vector<std::string> buttons;
    Qt::TextFormat format = Qt::AutoText;    // of the label that shows the text
    std::string labelText;                   // what that label really displays
    QRect frame;                             // where the box stood on screen
    QRect screen;                            // the screen's geometry
    std::vector<std::string> visibleWindows; // titles of the other visible windows
    bool probe = false;                      // the watcher's probe, run while the box showed
};

// Polls for a modal widget while the code under test runs (its modal loop runs
// our timer). A message box is recorded once its own placement has run, then
// closed with its button when it has exactly one, else rejected; any other
// modal widget is recorded as such and closed.
class BoxWatcher : public QObject {
public:
    // `probe` runs while each box shows; its result lands in SeenBox::probe.
    explicit BoxWatcher(std::function<bool()> probe = {});
    BoxWatcher(const BoxWatcher&) = delete;
    BoxWatcher& operator=(const BoxWatcher&) = delete;

    // Every box so far.
    const std::vector<SeenBox>& seen() const { return seen_; }
    // Every box since the last Take().
    std::vector<SeenBox> Take();

private:
    void Poll();
    void Record(QMessageBox* box);

    std::function<bool()> probe_;
    QTimer timer_;
    QPointer<QWidget> last_;
    std::vector<SeenBox> seen_;
    std::size_t taken_ = 0;
};

class TStringGrid;

// The grid's texts as rows of cells: grid[row][col] (UTF-8).
using GridRows = std::vector<std::vector<std::string>>;
// Every cell of the grid, as many rows and columns as it has.
GridRows ReadGrid(const TStringGrid& grid);
// The window's grid before anything was written: kGridRows rows of kGridColumns
// empty cells.
GridRows EmptyGrid();

// The file's bytes; nothing when there is no regular file or it cannot be read.
std::optional<std::string> ReadBytes(const std::string& path);
// Replaces the file's content; throws std::runtime_error when it cannot.
void WriteBytes(const std::string& path, const std::string& bytes);

// The address history of this process (it follows XDG_STATE_HOME).
std::string HistoryPath();
// Puts the history in a known state: absent (also when a folder stood there), or
// holding `bytes`. Creates the folder it lives in.
void ResetHistory(const std::optional<std::string>& bytes = std::nullopt);
inline std::optional<std::string> HistoryBytes() {
    return ReadBytes(HistoryPath());
}
