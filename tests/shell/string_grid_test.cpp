// SPDX-License-Identifier: Apache-2.0
// The grid widget: geometry, the select-cell notification over user actions,
// painting and the accessible table.
//
//   string_grid_test --preview /tmp/grid.png   renders a sample grid to a PNG.

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QImage>
#include <QLineEdit>
#include <QRegularExpression>
#include <QShortcut>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <memory>
#include <stdexcept>

#include "shell/cell_tooltip.h"
#include "shell/grid_accessibility.h"
#include "shell/grid_metrics.h"
#include "shell/string_grid.h"

namespace {

// Takes the keys line (which may be broken over lines) off the end of a
// tooltip's lines and gives it back whole.
QString TakeKeysLines(QStringList& lines) {
    // The number of lines to take is the constant's own line breaks plus one, so the text can be
    // broken differently without touching the tests. With a two-line constant and five lines in,
    // the last two come back joined and the first three stay.
    const qsizetype count = QString::fromUtf8(kCellToolTipKeys).count(u'\n') + 1;
    // The keys must be read before the list is shortened on the next line. If there are fewer
    // lines than expected, the start is held at 0: the whole list is returned and the caller's
    // list ends up empty, which the callers' later checks on the remaining lines depend on not
    // happening.
    const QString keys = lines.mid(std::max<qsizetype>(0, lines.size() - count)).join(u'\n');
    lines = lines.mid(0, std::max<qsizetype>(0, lines.size() - count));
    return keys;
}

// The layout the main window gives its grid.
void LayOut(TStringGrid& grid) {
    // A grid without widths and heights has no cells and drops what is written to it (see
    // startsWithoutLayout), so this has to come before the first SetCell.
    grid.SetColWidths(std::vector<int>(kGridColWidths.begin(), kGridColWidths.end()));
    grid.SetRowHeights(std::vector<int>(kGridRowHeights.begin(), kGridRowHeights.end()));
}

// One user action (or program action) on the grid.
struct Step {
    // Run() turns each kind into events or calls. A kind reads just the fields it needs and leaves
    // the others at their defaults, so a new kind needs a case there and usually a small builder
    // function below.
    enum Kind {
        Click,        // left click on a cell, with modifiers
        Press,        // left press on a cell
        Move,         // move with the left button held
        Release,      // left release
        DoubleClick,  // the second press of a double click (the button stays down)
        WindowDClick, // a full double click through the window system
        OtherClick,   // right or middle click (button in `button`)
        ClickPoint,   // left click at a point in grid coordinates (`at`)
        MovePoint,    // move with the button held to a point in grid coordinates
        Key,          // key press to whichever widget has the focus
        Wheel,        // wheel event to the grid (it is under the pointer)
        Write,        // SetCell
        FocusGrid,    // focus given by the program, not by a click
        Refuse,       // from now on the handler sets CanSelect to false
    };
    Kind kind = Click;
    // The target cell of the mouse kinds and of Write. Kinds that have no cell leave this at
    // (0,0), and Run() works out that cell's centre without using it.
    int col = 0;
    int row = 0;
    Qt::KeyboardModifiers mods = Qt::NoModifier;
    int key = 0;
    // In the units of Qt's angle delta, where one notch of an ordinary wheel is 120; a negative
    // value turns the wheel towards the user, which moves down the rows.
    int delta = 0;
    Qt::MouseButton button = Qt::LeftButton;
    // Used by ClickPoint and MovePoint, which need places no cell centre can give: the border, the
    // strip beyond the last line, or a point outside the widget.
    QPoint at;
    std::string text;
};
using Steps = QList<Step>;

// The shared start of the builders below. They return plain values, so a data row can list a whole
// session before any window exists; nothing happens until Run() plays the steps.
Step make(Step::Kind kind, int c = 0, int r = 0, Qt::KeyboardModifiers m = Qt::NoModifier) {
    Step s;
    s.kind = kind;
    s.col = c;
    s.row = r;
    s.mods = m;
    return s;
}

Step click(int c, int r, Qt::KeyboardModifiers m = Qt::NoModifier) {
    return make(Step::Click, c, r, m);
}
Step press(int c, int r) {
    return make(Step::Press, c, r);
}
Step move(int c, int r) {
    return make(Step::Move, c, r);
}
Step release(int c, int r) {
    return make(Step::Release, c, r);
}
// Stands for the second press alone. A row puts a click() before it for the first press and
// release, and a release() after it, because the button is still down.
Step dblclick(int c, int r) {
    return make(Step::DoubleClick, c, r);
}
// Unlike dblclick(), this needs no click() before it and no release() after it: the whole press,
// release, press, release sequence is made in Run().
Step windowDClick(int c, int r) {
    return make(Step::WindowDClick, c, r);
}
Step otherClick(int c, int r, Qt::MouseButton b) {
    Step s = make(Step::OtherClick, c, r);
    s.button = b;
    return s;
}
Step clickPoint(QPoint p) {
    Step s = make(Step::ClickPoint);
    s.at = p;
    return s;
}
Step movePoint(QPoint p) {
    Step s = make(Step::MovePoint);
    s.at = p;
    return s;
}
Step key(int k, Qt::KeyboardModifiers m = Qt::NoModifier) {
    Step s = make(Step::Key, 0, 0, m);
    s.key = k;
    return s;
}
Step wheel(int delta) {
    Step s = make(Step::Wheel);
    s.delta = delta;
    return s;
}
// The cell is not checked here, so a row can aim outside the grid on purpose, as write(9, 0,
// "lost") does.
Step write(int c, int r, std::string text) {
    Step s = make(Step::Write, c, r);
    s.text = std::move(text);
    return s;
}
Step focusGrid() {
    return make(Step::FocusGrid);
}
// Lasts for the rest of the row: it sets a flag in the Recorder, which no step clears again.
Step refuse() {
    return make(Step::Refuse);
}

// A window holding the grid at its place in the main window and a text box
// that holds the focus first, as the window's other controls would.
struct Host {
    // Puts the widgets at fixed places: the grid's 873 pixels with 16 on each side make the
    // window's 905. The children inherit the window's font, so its pixel size decides which texts
    // fit their cells. The focus goes to the text box last, once the window is shown.
    Host() {
        window.resize(905, 260);
        QFont font(QStringLiteral("Liberation Sans"));
        font.setPixelSize(11);
        window.setFont(font);
        grid = new TStringGrid(&window);
        LayOut(*grid);
        grid->setGeometry(16, 64, 873, 137);
        other = new QLineEdit(&window);
        other->setGeometry(16, 220, 200, 24);
        window.show();
        window.activateWindow();
        other->setFocus();
    }
    // Tests call this before sending input. Key steps go to whichever widget has the focus, and
    // the rows that expect the grid to lack it are meaningful only if the text box really holds
    // it. A false result should fail the test at once.
    bool ready() { return QTest::qWaitForWindowActive(&window) && other->hasFocus(); }

    // Owns both widgets below as their Qt parent, so the raw pointers are valid for as long as the
    // Host is and must not be deleted.
    QWidget window;
    TStringGrid* grid = nullptr;
    QLineEdit* other = nullptr;
};

// Records every select-cell notification and what the grid looked like then.
struct Recorder {
    // The handler put into the grid captures this object's address. A Recorder therefore has to
    // stay where it was built, and to live for as long as the grid can still raise notifications;
    // the tests declare it after the Host or grid and leave it in place.
    explicit Recorder(TStringGrid* g) : grid(g) {
        grid->OnSelectCell = [this](QObject* sender, int col, int row, bool& canSelect) {
            // Noted before the refusal below, so a refused move still counts as an event. That is
            // why "refused click" expects (3,3) among its events while the current cell stays
            // (1,1).
            events.append(QPoint(col, row));
            if (sender != grid || !canSelect || !grid->hasFocus())
                badCall = true;
            // Raised before the cell becomes current.
            if (QPoint(grid->Col(), grid->Row()) != current)
                badCall = true;
            // Refusing leaves the expected cell as it was, since the grid must not move. On
            // acceptance the new cell is stored as what the next notification has to find as the
            // current one.
            if (refusing)
                canSelect = false;
            else
                current = QPoint(col, row);
        };
    }
    TStringGrid* grid;
    QList<QPoint> events;
    // Matches a freshly laid out grid. The check in the handler makes sense only for a Recorder
    // made before the current cell has moved; one made later, as in describedToolTip(), would
    // report a bad call at the next notification, so badCall is read only in selection().
    QPoint current{0, 0};
    bool refusing = false;
    bool badCall = false;
};

// For a cell outside the grid CellRect gives an empty rectangle, and the point returned then means
// nothing. Only steps that ignore the point, such as a write outside the grid, may be run with
// such a cell.
QPoint Centre(const TStringGrid& grid, int col, int row) {
    return grid.CellRect(col, row).center();
}

void SendWheel(QWidget* target, QPoint pos, int delta) {
    // Carries the angle delta with no pixel delta, no buttons and no scroll phase, like a plain
    // mouse wheel. Sending it straight to the target leaves the keyboard focus alone, so the rows
    // without the focus can check that the grid ignores the wheel.
    QWheelEvent event(pos, target->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

void Run(Host& host, Recorder& recorder, const Step& step) {
    TStringGrid* grid = host.grid;
    // Worked out for every step at the moment it runs, whether or not its kind uses it.
    const QPoint cell = Centre(*grid, step.col, step.row);
    switch (step.kind) {
    case Step::Click:
        QTest::mouseClick(grid, Qt::LeftButton, step.mods, cell);
        break;
    case Step::Press:
        QTest::mousePress(grid, Qt::LeftButton, step.mods, cell);
        break;
    case Step::Move:
        QTest::mouseMove(grid, cell);
        break;
    case Step::Release:
        QTest::mouseRelease(grid, Qt::LeftButton, step.mods, cell);
        break;
    case Step::DoubleClick:
        // On a widget this delivers a single double-click event with no press before it and no
        // release after it. The grid must treat it as a press that leaves the button down, or a
        // drag that follows would not extend the range.
        QTest::mouseDClick(grid, Qt::LeftButton, step.mods, cell);
        break;
    case Step::WindowDClick:
        // Sent to the window's handle rather than to the widget, so Qt itself recognises the
        // double click and picks the widget. The point therefore has to be mapped from the grid to
        // the window first.
        QTest::mouseDClick(host.window.windowHandle(), Qt::LeftButton, step.mods,
                           grid->mapTo(&host.window, cell));
        break;
    case Step::OtherClick:
        QTest::mouseClick(grid, step.button, step.mods, cell);
        break;
    case Step::ClickPoint:
        QTest::mouseClick(grid, Qt::LeftButton, step.mods, step.at);
        break;
    case Step::MovePoint:
        QTest::mouseMove(grid, step.at);
        break;
    case Step::Key:
        // The focus widget is looked up at each key. After a click that is the grid; in "keys
        // without the focus" it is the text box, and the grid must see nothing.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(step.key), step.mods);
        break;
    case Step::Wheel:
        // The wheel is turned over the current cell as it is now, not over the step's own cell, so
        // several wheel steps follow the cell as it moves.
        SendWheel(grid, Centre(*grid, grid->Col(), grid->Row()), step.delta);
        break;
    case Step::Write:
        grid->SetCell(step.col, step.row, step.text);
        break;
    case Step::FocusGrid:
        // A reason other than the mouse tells this apart from a click: the grid gains the focus,
        // but no notification may follow.
        grid->setFocus(Qt::OtherFocusReason);
        break;
    case Step::Refuse:
        recorder.refusing = true;
        break;
    }
}

QColor Pixel(const QImage& image, QPoint p) {
    return image.pixelColor(p);
}

// Asks the grid for the tooltip at a point, as resting the mouse there does.
void RestMouse(TStringGrid* grid, QPoint pos) {
    // Sending the event directly skips the delay before a tooltip appears, so a test can look at
    // the tooltip as soon as this returns.
    QHelpEvent event(QEvent::ToolTip, pos, grid->mapToGlobal(pos));
    QApplication::sendEvent(grid, &event);
}

// The tooltip's text as the user reads it.
QString ShownToolTip() {
    QTextDocument document;
    // The tooltip is set as markup. Parsing it and reading the plain text back shows whether a
    // value such as "<b>x</b>" survived as text instead of being taken for formatting.
    document.setHtml(QToolTip::text());
    return document.toPlainText();
}

// Text without any white space: wrapping may only add line breaks.
QString Ink(QString text) {
    // Turns "ab cd\nef" into "abcdef". Both sides of a comparison have to go through it: equal
    // results show that wrapping lost, repeated or reordered nothing else, but say nothing of
    // where the lines break.
    text.remove(QRegularExpression(QStringLiteral("[\\s\\x{2028}\\x{2029}]")));
    return text;
}

// The grid's change signals as they come, one line each ("text 3,2",
// "selection", "current"; column first).
struct SignalLog {
    // The lambdas write into this object, so it has to outlive the actions it watches. They are
    // connected with the grid as context, which ends the connections when the grid is destroyed.
    explicit SignalLog(TStringGrid* grid) {
        QObject::connect(grid, &TStringGrid::CellTextChanged, grid, [this](int col, int row) {
            lines << QStringLiteral("text %1,%2").arg(col).arg(row);
        });
        QObject::connect(grid, &TStringGrid::SelectionChanged, grid,
                         [this] { lines << QStringLiteral("selection"); });
        QObject::connect(grid, &TStringGrid::CurrentCellChanged, grid,
                         [this] { lines << QStringLiteral("current"); });
    }
    QStringList lines;
};

} // namespace

// Lets a list of steps be stored in a test data column. The macro specialises a Qt template, so it
// has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Steps)

class StringGridTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test finds tests through these private slots and runs them in this order. A slot ending
    // in _data is not a test: it fills the table for the slot of the same name without the ending,
    // which then runs once per row.
    void cellGeometry_data();
    void cellGeometry();
    void hitTest_data();
    void hitTest();
    void allCellsFit();
    void selection_data();
    void selection();
    void tabLeavesTheGrid();
    void painting();
    void textIsInsetAndClipped();
    void accessibleTable();
    void changeSignals_data();
    void changeSignals();
    void resizingKeepsCells();
    void startsWithoutLayout();
    void toolTipWidth_data();
    void toolTipWidth();
    void toolTipText_data();
    void toolTipText();
    void toolTip_data();
    void toolTip();
    void describedToolTip();
    void toolTipLinesStayApart();
    void copy_data();
    void copy();
    void sharedValue();
};

void StringGridTest::cellGeometry_data() {
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("row");
    QTest::addColumn<QRect>("rect");
    // Inside the 2-pixel border; every column and row is followed by its line.
    QTest::newRow("top-left") << 0 << 0 << QRect(2, 2, 64, 24);
    // The column starts at 2 for the border, plus 64 for column 0, plus 1 for its line: 67.
    QTest::newRow("second column") << 1 << 0 << QRect(67, 2, 160, 24);
    QTest::newRow("second row") << 0 << 1 << QRect(2, 27, 64, 30);
    QTest::newRow("middle") << 3 << 2 << QRect(2 + 65 + 161 + 54, 2 + 25 + 31, 198, 24);
    // The heights before row 3 are 24, 30 and 24, each with its line: 2 + 25 + 31 + 25 = 83.
    QTest::newRow("last column, row 3") << 8 << 3 << QRect(833, 83, 36, 27);
    QTest::newRow("bottom-right") << 8 << 4 << QRect(833, 111, 36, 24);
    // A cell that does not exist gives an empty rectangle rather than an error, whether its number
    // is too large or negative.
    QTest::newRow("outside: column 9") << 9 << 0 << QRect();
    QTest::newRow("outside: row -1") << 0 << -1 << QRect();
}

void StringGridTest::cellGeometry() {
    QFETCH(int, col);
    QFETCH(int, row);
    QFETCH(QRect, rect);
    TStringGrid grid;
    LayOut(grid);
    grid.resize(873, 137);
    // Two border pixels on each side leave 869 by 133 of the 873 by 137. The expected rectangles
    // rest on this, so a different frame width fails here first with a clearer message.
    QCOMPARE(grid.contentsRect(), QRect(2, 2, 869, 133));
    QCOMPARE(grid.CellRect(col, row), rect);
}

void StringGridTest::hitTest_data() {
    QTest::addColumn<QPoint>("point");
    QTest::addColumn<bool>("onCell");
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("row");
    QTest::newRow("first pixel of (0,0)") << QPoint(2, 2) << true << 0 << 0;
    // Column 0 covers x 2 to 65 and its line is at 66. Giving the line to the cell before it
    // leaves no dead strip between neighbouring cells.
    QTest::newRow("line after column 0 belongs to it") << QPoint(66, 10) << true << 0 << 0;
    QTest::newRow("first pixel of column 1") << QPoint(67, 10) << true << 1 << 0;
    QTest::newRow("line after row 0 belongs to it") << QPoint(10, 26) << true << 0 << 0;
    QTest::newRow("first pixel of row 1") << QPoint(10, 27) << true << 0 << 1;
    // The last column starts at 833 and is 36 wide, so its line is at 869, and the same rule gives
    // that pixel to column 8.
    QTest::newRow("line after the last column") << QPoint(869, 50) << true << 8 << 1;
    // Pixel 870 is still inside the border, but past the last column's line: being within the
    // contents is not enough to be on a cell. The cell numbers in rows that expect a miss are
    // fillers and are not compared.
    QTest::newRow("beyond the last line") << QPoint(870, 50) << false << 0 << 0;
    // Row 4 starts at 111 and is 24 high, so 134 is its last pixel, and also the last one inside
    // the border. The row below shows 135 already belonging to the border.
    QTest::newRow("last pixel row of the cell area") << QPoint(850, 134) << true << 8 << 4;
    QTest::newRow("left border") << QPoint(1, 10) << false << 0 << 0;
    QTest::newRow("bottom border") << QPoint(10, 135) << false << 0 << 0;
    QTest::newRow("outside the widget") << QPoint(-3, -3) << false << 0 << 0;
}

void StringGridTest::hitTest() {
    QFETCH(QPoint, point);
    QFETCH(bool, onCell);
    QFETCH(int, col);
    QFETCH(int, row);
    TStringGrid grid;
    LayOut(grid);
    grid.resize(873, 137);
    // Starting at -1 makes a CellAt that reports a hit without filling in the cell fail the
    // comparisons below.
    int c = -1;
    int r = -1;
    QCOMPARE(grid.CellAt(point, c, r), onCell);
    if (onCell) {
        QCOMPARE(c, col);
        QCOMPARE(r, row);
    }
}

void StringGridTest::allCellsFit() {
    TStringGrid grid;
    LayOut(grid);
    grid.resize(873, 137);
    // Checked before the loops, which would pass without testing anything if the grid had no
    // cells.
    QCOMPARE(grid.ColCount(), 9);
    QCOMPARE(grid.RowCount(), 5);
    for (int r = 0; r < grid.RowCount(); ++r)
        for (int c = 0; c < grid.ColCount(); ++c)
            QVERIFY2(grid.contentsRect().contains(grid.CellRect(c, r)),
                     qPrintable(QStringLiteral("cell %1,%2").arg(c).arg(r)));
}

void StringGridTest::selection_data() {
    // The steps are played on a new window for each row. The other columns are the select-cell
    // notifications in order, the current cell, the opposite corner of the range, and whether the
    // grid has the focus at the end. With no range the two corners are the same cell.
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QList<QPoint>>("events");
    QTest::addColumn<QPoint>("current");
    QTest::addColumn<QPoint>("anchor");
    QTest::addColumn<bool>("gridFocused");

    using P = QPoint;
    using L = QList<QPoint>;
    const auto ctrl = Qt::ControlModifier;
    const auto shift = Qt::ShiftModifier;

    QTest::newRow("start-up") << Steps{} << L{} << P(0, 0) << P(0, 0) << false;
    QTest::newRow("program focus raises nothing")
        << Steps{focusGrid()} << L{} << P(0, 0) << P(0, 0) << true;

    // Mouse.
    QTest::newRow("click") << Steps{click(3, 2)} << L{{3, 2}} << P(3, 2) << P(3, 2) << true;
    // A click notifies even when the cell is already current. Keys and the wheel differ: at an
    // edge, where the cell would not change, they raise nothing.
    QTest::newRow("click (0,0), current already")
        << Steps{click(0, 0)} << L{{0, 0}} << P(0, 0) << P(0, 0) << true;
    QTest::newRow("click the same cell twice")
        << Steps{click(1, 1), click(1, 1)} << L{{1, 1}, {1, 1}} << P(1, 1) << P(1, 1) << true;
    // With the mouse, the current cell is the fixed corner and the anchor is the one that moves:
    // current stays (1,1), the anchor goes to (3,2), and there is no second notification. Shift
    // with the keys works the other way round, as the rows for it below show.
    QTest::newRow("shift+click moves only the anchor")
        << Steps{click(1, 1), click(3, 2, shift)} << L{{1, 1}} << P(1, 1) << P(3, 2) << true;
    QTest::newRow("shift+click as the first click")
        << Steps{click(2, 2, shift)} << L{} << P(0, 0) << P(2, 2) << true;
    QTest::newRow("click after a range collapses it")
        << Steps{click(1, 1), click(3, 2, shift), click(5, 3)} << L{{1, 1}, {5, 3}} << P(5, 3)
        << P(5, 3) << true;
    QTest::newRow("drag") << Steps{press(1, 1), move(2, 1), move(3, 1), release(3, 1)} << L{{1, 1}}
                          << P(1, 1) << P(3, 1) << true;
    QTest::newRow("drag back to the start")
        << Steps{press(1, 1), move(3, 2), move(1, 1), release(1, 1)} << L{{1, 1}} << P(1, 1)
        << P(1, 1) << true;
    // Both extra points miss the cells: one lies outside the widget and the other, at x 1, on the
    // left border. The anchor keeps the last cell the mouse was really on, (3,2), and does not
    // follow the mouse to the nearest edge cell.
    QTest::newRow("drag out of the cells keeps the last anchor")
        << Steps{press(1, 1), move(3, 2), movePoint({-20, -20}), movePoint({1, 60}), release(3, 2)}
        << L{{1, 1}} << P(1, 1) << P(3, 2) << true;
    QTest::newRow("shift+click then drag")
        << Steps{click(1, 1), make(Step::Press, 2, 2, shift), move(4, 3), release(4, 3)}
        << L{{1, 1}} << P(1, 1) << P(4, 3) << true;
    QTest::newRow("moving after the release selects nothing")
        << Steps{press(1, 1), release(1, 1), move(4, 4), release(4, 4)} << L{{1, 1}} << P(1, 1)
        << P(1, 1) << true;
    QTest::newRow("double click") << Steps{click(2, 3), dblclick(2, 3), release(2, 3)} << L{{2, 3}}
                                  << P(2, 3) << P(2, 3) << true;
    QTest::newRow("double click through the window system")
        << Steps{windowDClick(2, 3)} << L{{2, 3}} << P(2, 3) << P(2, 3) << true;
    // The second press acts like a move with the button held: it extends the range to (3,3) and
    // raises nothing, while the current cell stays at the first press.
    QTest::newRow("double click whose second press is on the next cell")
        << Steps{click(2, 3), dblclick(3, 3), release(3, 3)} << L{{2, 3}} << P(2, 3) << P(3, 3)
        << true;
    QTest::newRow("double click then drag")
        << Steps{click(1, 1), dblclick(1, 1), move(3, 1), release(3, 1)} << L{{1, 1}} << P(1, 1)
        << P(3, 1) << true;
    QTest::newRow("right click only focuses")
        << Steps{otherClick(4, 4, Qt::RightButton)} << L{} << P(0, 0) << P(0, 0) << true;
    QTest::newRow("middle click only focuses")
        << Steps{click(1, 1), otherClick(4, 4, Qt::MiddleButton)} << L{{1, 1}} << P(1, 1) << P(1, 1)
        << true;
    QTest::newRow("click on the border")
        << Steps{clickPoint({1, 40})} << L{} << P(0, 0) << P(0, 0) << true;
    QTest::newRow("click beyond the last line")
        << Steps{click(1, 1), clickPoint({870, 40})} << L{{1, 1}} << P(1, 1) << P(1, 1) << true;
    // Refusing holds back both corners. If only the current cell stayed, the anchor at (3,3) would
    // leave a range that nobody selected.
    QTest::newRow("refused click") << Steps{click(1, 1), refuse(), click(3, 3)} << L{{1, 1}, {3, 3}}
                                   << P(1, 1) << P(1, 1) << true;

    // Keys.
    QTest::newRow("down") << Steps{focusGrid(), key(Qt::Key_Down)} << L{{0, 1}} << P(0, 1)
                          << P(0, 1) << true;
    QTest::newRow("right") << Steps{focusGrid(), key(Qt::Key_Right)} << L{{1, 0}} << P(1, 0)
                           << P(1, 0) << true;
    QTest::newRow("up at the top")
        << Steps{click(4, 0), key(Qt::Key_Up)} << L{{4, 0}} << P(4, 0) << P(4, 0) << true;
    QTest::newRow("left at the left edge")
        << Steps{focusGrid(), key(Qt::Key_Left)} << L{} << P(0, 0) << P(0, 0) << true;
    QTest::newRow("right at the right edge")
        << Steps{click(8, 2), key(Qt::Key_Right)} << L{{8, 2}} << P(8, 2) << P(8, 2) << true;
    QTest::newRow("down at the bottom")
        << Steps{click(3, 4), key(Qt::Key_Down)} << L{{3, 4}} << P(3, 4) << P(3, 4) << true;
    QTest::newRow("up") << Steps{click(3, 4), key(Qt::Key_Up)} << L{{3, 4}, {3, 3}} << P(3, 3)
                        << P(3, 3) << true;
    QTest::newRow("left") << Steps{click(3, 4), key(Qt::Key_Left)} << L{{3, 4}, {2, 4}} << P(2, 4)
                          << P(2, 4) << true;
    QTest::newRow("keypad arrow") << Steps{focusGrid(), key(Qt::Key_Down, Qt::KeypadModifier)}
                                  << L{{0, 1}} << P(0, 1) << P(0, 1) << true;
    QTest::newRow("home") << Steps{click(5, 2), key(Qt::Key_Home)} << L{{5, 2}, {0, 2}} << P(0, 2)
                          << P(0, 2) << true;
    QTest::newRow("home in the first column")
        << Steps{click(0, 2), key(Qt::Key_Home)} << L{{0, 2}} << P(0, 2) << P(0, 2) << true;
    QTest::newRow("end") << Steps{click(5, 2), key(Qt::Key_End)} << L{{5, 2}, {8, 2}} << P(8, 2)
                         << P(8, 2) << true;
    QTest::newRow("ctrl+home") << Steps{click(5, 2), key(Qt::Key_Home, ctrl)} << L{{5, 2}, {0, 0}}
                               << P(0, 0) << P(0, 0) << true;
    QTest::newRow("ctrl+end") << Steps{click(5, 2), key(Qt::Key_End, ctrl)} << L{{5, 2}, {8, 4}}
                              << P(8, 4) << P(8, 4) << true;
    QTest::newRow("ctrl+end in the corner")
        << Steps{click(8, 4), key(Qt::Key_End, ctrl)} << L{{8, 4}} << P(8, 4) << P(8, 4) << true;
    // The whole grid counts as one page: from row 1 the cell goes to the last row, 4, and in the
    // next row from 3 to 0. The column is kept.
    QTest::newRow("page down") << Steps{click(2, 1), key(Qt::Key_PageDown)} << L{{2, 1}, {2, 4}}
                               << P(2, 4) << P(2, 4) << true;
    QTest::newRow("page up") << Steps{click(2, 3), key(Qt::Key_PageUp)} << L{{2, 3}, {2, 0}}
                             << P(2, 0) << P(2, 0) << true;
    QTest::newRow("page up at the top")
        << Steps{click(2, 0), key(Qt::Key_PageUp)} << L{{2, 0}} << P(2, 0) << P(2, 0) << true;
    // With Ctrl the page keys move sideways to the ends of the row, unlike the plain ones.
    QTest::newRow("ctrl+page down") << Steps{click(2, 1), key(Qt::Key_PageDown, ctrl)}
                                    << L{{2, 1}, {8, 1}} << P(8, 1) << P(8, 1) << true;
    QTest::newRow("ctrl+page up") << Steps{click(2, 1), key(Qt::Key_PageUp, ctrl)}
                                  << L{{2, 1}, {0, 1}} << P(0, 1) << P(0, 1) << true;
    QTest::newRow("ctrl+up") << Steps{click(2, 3), key(Qt::Key_Up, ctrl)} << L{{2, 3}, {2, 0}}
                             << P(2, 0) << P(2, 0) << true;
    QTest::newRow("ctrl+down") << Steps{click(2, 1), key(Qt::Key_Down, ctrl)} << L{{2, 1}, {2, 4}}
                               << P(2, 4) << P(2, 4) << true;
    QTest::newRow("ctrl+left") << Steps{click(5, 3), key(Qt::Key_Left, ctrl)} << L{{5, 3}, {0, 3}}
                               << P(0, 3) << P(0, 3) << true;
    QTest::newRow("ctrl+right") << Steps{click(5, 3), key(Qt::Key_Right, ctrl)} << L{{5, 3}, {8, 3}}
                                << P(8, 3) << P(8, 3) << true;
    QTest::newRow("ctrl+left at the left edge")
        << Steps{click(0, 3), key(Qt::Key_Left, ctrl)} << L{{0, 3}} << P(0, 3) << P(0, 3) << true;
    // Here the anchor stays at (1,1) and the current cell moves to (2,1) and then (2,2), with a
    // notification for each, since keys move the current cell itself.
    QTest::newRow("shift+arrows extend the range")
        << Steps{click(1, 1), key(Qt::Key_Right, shift), key(Qt::Key_Down, shift)}
        << L{{1, 1}, {2, 1}, {2, 2}} << P(2, 2) << P(1, 1) << true;
    QTest::newRow("shift+ctrl+end") << Steps{click(1, 1), key(Qt::Key_End, shift | ctrl)}
                                    << L{{1, 1}, {8, 4}} << P(8, 4) << P(1, 1) << true;
    // The first key takes the current cell from row 1 to row 0. The second has nowhere to go: it
    // raises nothing and must leave the range to (3,2) standing.
    QTest::newRow("shift+arrow at the edge")
        << Steps{click(1, 1), click(3, 2, shift), key(Qt::Key_Up, shift), key(Qt::Key_Up, shift)}
        << L{{1, 1}, {1, 0}} << P(1, 0) << P(3, 2) << true;
    // The move starts from the current cell, not from the far corner: from (1,1) to (2,1),
    // although the range reached (3,3).
    QTest::newRow("arrow after a range collapses it")
        << Steps{click(1, 1), click(3, 3, shift), key(Qt::Key_Right)} << L{{1, 1}, {2, 1}}
        << P(2, 1) << P(2, 1) << true;
    // These keys land in the text box, so neither the cell nor the focus changes.
    QTest::newRow("keys without the focus")
        << Steps{key(Qt::Key_Down), key(Qt::Key_End, ctrl)} << L{} << P(0, 0) << P(0, 0) << false;
    QTest::newRow("alt+down is not a move")
        << Steps{focusGrid(), key(Qt::Key_Down, Qt::AltModifier)} << L{} << P(0, 0) << P(0, 0)
        << true;
    QTest::newRow("refused key") << Steps{focusGrid(), refuse(), key(Qt::Key_Down)} << L{{0, 1}}
                                 << P(0, 0) << P(0, 0) << true;

    // Wheel.
    QTest::newRow("wheel down") << Steps{click(2, 1), wheel(-120)} << L{{2, 1}, {2, 2}} << P(2, 2)
                                << P(2, 2) << true;
    QTest::newRow("wheel up") << Steps{click(2, 1), wheel(120)} << L{{2, 1}, {2, 0}} << P(2, 0)
                              << P(2, 0) << true;
    QTest::newRow("wheel up at the top")
        << Steps{click(2, 0), wheel(120)} << L{{2, 0}} << P(2, 0) << P(2, 0) << true;
    QTest::newRow("wheel down at the bottom")
        << Steps{click(2, 4), wheel(-120)} << L{{2, 4}} << P(2, 4) << P(2, 4) << true;
    QTest::newRow("wheel without the focus")
        << Steps{wheel(-120), wheel(120)} << L{} << P(0, 0) << P(0, 0) << false;
    // A delta of -240 is two notches, taken as two moves of one row, each with its own
    // notification, and not as one jump from row 0 to row 2.
    QTest::newRow("two notches at once") << Steps{click(2, 0), wheel(-240)}
                                         << L{{2, 0}, {2, 1}, {2, 2}} << P(2, 2) << P(2, 2) << true;
    // Parts of a notch are kept until they make a whole one: -60, -30 and -30 come to -120, which
    // is one row.
    QTest::newRow("half notches add up") << Steps{click(2, 0), wheel(-60), wheel(-30), wheel(-30)}
                                         << L{{2, 0}, {2, 1}} << P(2, 1) << P(2, 1) << true;
    // Three notches are asked for but one row is left, so there is one notification and the other
    // two notches go unused.
    QTest::newRow("notches past the edge stop there")
        << Steps{click(2, 3), wheel(-360)} << L{{2, 3}, {2, 4}} << P(2, 4) << P(2, 4) << true;
    QTest::newRow("wheel collapses a range") << Steps{click(1, 1), click(3, 3, shift), wheel(-120)}
                                             << L{{1, 1}, {1, 2}} << P(1, 2) << P(1, 2) << true;

    // Writes.
    QTest::newRow("writes") << Steps{write(0, 0, "REF_I12"), write(4, 4, "x"), write(9, 0, "lost"),
                                     write(0, 5, "lost")}
                            << L{} << P(0, 0) << P(0, 0) << false;
    // Changing the text of cells inside the range, its current corner included, must not collapse
    // it or raise a notification.
    QTest::newRow("writes keep a range")
        << Steps{click(1, 1), click(3, 2, shift), write(1, 1, "MSH"), write(2, 2, "v")} << L{{1, 1}}
        << P(1, 1) << P(3, 2) << true;
}

void StringGridTest::selection() {
    QFETCH(Steps, steps);
    QFETCH(QList<QPoint>, events);
    QFETCH(QPoint, current);
    QFETCH(QPoint, anchor);
    QFETCH(bool, gridFocused);

    Host host;
    QVERIFY(host.ready());
    // Made after the window is ready and before the first step, so its idea of the current cell
    // begins in step with the grid's.
    Recorder recorder(host.grid);
    for (const Step& step : steps)
        Run(host, recorder, step);

    QCOMPARE(recorder.events, events);
    QVERIFY2(!recorder.badCall, "a notification came with the wrong sender, CanSelect, focus "
                                "or current cell");
    QCOMPARE(QPoint(host.grid->Col(), host.grid->Row()), current);
    QCOMPARE(QPoint(host.grid->AnchorCol(), host.grid->AnchorRow()), anchor);
    QCOMPARE(host.grid->hasFocus(), gridFocused);
}

void StringGridTest::tabLeavesTheGrid() {
    Host host;
    QVERIFY(host.ready());
    Recorder recorder(host.grid);
    QTest::mouseClick(host.grid, Qt::LeftButton, {}, Centre(*host.grid, 2, 2));
    QVERIFY(host.grid->hasFocus());
    QTest::keyClick(host.grid, Qt::Key_Tab);
    QVERIFY(host.other->hasFocus());
    QCOMPARE(recorder.events, QList<QPoint>{QPoint(2, 2)});
    // Click focus means Tab can take the focus out of the grid but does not bring it in, so the
    // text box keeps Tab to itself until the user clicks a cell.
    QCOMPARE(host.grid->focusPolicy(), Qt::ClickFocus);
}

void StringGridTest::painting() {
    Host host;
    QVERIFY(host.ready());
    TStringGrid* grid = host.grid;
    // The click makes (1,1) current, and the shift+click extends the range to columns 1 to 3 of
    // rows 1 and 2. Inside it the current cell is painted differently while the grid has the
    // focus.
    QTest::mouseClick(grid, Qt::LeftButton, {}, Centre(*grid, 1, 1));
    QTest::mouseClick(grid, Qt::LeftButton, Qt::ShiftModifier, Centre(*grid, 3, 2));
    QVERIFY(grid->hasFocus());

    const QColor base = grid->palette().color(QPalette::Active, QPalette::Base);
    const QColor highlight = grid->palette().color(QPalette::Active, QPalette::Highlight);
    const QColor text = grid->palette().color(QPalette::Active, QPalette::Text);
    const QColor silver(192, 192, 192);
    // If two of these colours were equal under some palette, the pixel checks below could pass on
    // the wrong paint, so the test stops here instead.
    QVERIFY(base != highlight && base != silver && highlight != silver);

    QImage image = grid->grab().toImage();
    // Also makes sure that one image pixel is one widget pixel. On a scaled screen the image would
    // be larger, and the cell rectangles would point at the wrong places.
    QCOMPARE(image.size(), QSize(873, 137));
    const QRect current = grid->CellRect(1, 1);
    const QRect selected = grid->CellRect(2, 1);

    // Grid lines: after column 0, after row 0, where they cross, after the last
    // column.
    QCOMPARE(Pixel(image, {66, 10}), silver);
    // Row 0 covers y 2 to 25, so its line is at 26; likewise x 66 is the line after column 0.
    QCOMPARE(Pixel(image, {30, 26}), silver);
    QCOMPARE(Pixel(image, {66, 26}), silver);
    QCOMPARE(Pixel(image, {869, 60}), silver);
    // The sunken border: two pixels on each side, darker above and left than
    // below and right.
    for (int i = 0; i < 2; ++i) {
        QVERIFY(Pixel(image, {i, 60}) != base);
        QVERIFY(Pixel(image, {300, i}) != base);
        // Compares each left border pixel with its mirror image on the right, 872 being the last
        // column of pixels. The exact shades are left to the style.
        QVERIFY(Pixel(image, {i, 60}).lightness() < Pixel(image, {872 - i, 60}).lightness());
    }
    // Plain cells, the selection and the focused current cell.
    QCOMPARE(Pixel(image, grid->CellRect(6, 3).center()), base);
    QCOMPARE(Pixel(image, selected.center()), highlight);
    QCOMPARE(Pixel(image, grid->CellRect(3, 2).center()), highlight);
    QCOMPARE(Pixel(image, current.center()), base);
    // Its focus rectangle is dotted: along the top edge both the text colour and
    // the background occur, and nothing else.
    int dots = 0;
    int gaps = 0;
    // Walks the top edge of the focused cell, which is empty, so no text can add to the count.
    // Each comparison adds 1 when it holds.
    for (int x = current.left(); x <= current.right(); ++x) {
        const QColor c = Pixel(image, {x, current.top()});
        dots += c == text;
        gaps += c == base;
    }
    // Asks for more than a quarter of each colour, which is over 40 of the cell's 160 pixels. A
    // solid line or a missing one would leave one of the counts at zero.
    QVERIFY2(dots > current.width() / 4 && gaps > current.width() / 4,
             qPrintable(QStringLiteral("dots %1, gaps %2").arg(dots).arg(gaps)));
    // The two counts have to cover the full width, so a third colour, such as a blended one from
    // smoothing, fails.
    QCOMPARE(dots + gaps, current.width());
    // Cells beside the focus rectangle keep no trace of it.
    QCOMPARE(Pixel(image, grid->CellRect(0, 1).topRight()), base);

    // Without the focus the current cell shows highlighted and has no focus
    // rectangle.
    host.other->setFocus();
    QVERIFY(!grid->hasFocus());
    // Grabbed again because the earlier image still shows the grid as it was with the focus.
    image = grid->grab().toImage();
    QCOMPARE(Pixel(image, current.center()), highlight);
    QCOMPARE(Pixel(image, current.topLeft()), highlight);
    QCOMPARE(Pixel(image, selected.center()), highlight);
    QCOMPARE(Pixel(image, grid->CellRect(6, 3).center()), base);
}

void StringGridTest::textIsInsetAndClipped() {
    Host host;
    QVERIFY(host.ready());
    TStringGrid* grid = host.grid;
    const QColor base = grid->palette().color(QPalette::Active, QPalette::Base);
    const QRect cell = grid->CellRect(4, 3);
    const QRect narrow = grid->CellRect(7, 2); // 40 pixels wide
    const QRect after = grid->CellRect(8, 2);

    // Counts the pixels that differ from the plain background. That equals the text's ink only in
    // cells that are neither selected nor current; the three cells used here qualify, as nothing
    // is clicked in this test.
    auto inkIn = [&](const QImage& image, QRect area) {
        int ink = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x)
                ink += Pixel(image, {x, y}) != base;
        return ink;
    };

    // Shows that the empty cell counts zero first, so that ink found after the write can come from
    // nothing but the text.
    QCOMPARE(inkIn(grid->grab().toImage(), cell), 0);
    grid->SetCell(4, 3, "MHMH");
    grid->SetCell(7, 2, "WWWWWWWWWWWWWWWWWWWW");
    const QImage image = grid->grab().toImage();

    // The text starts 2 pixels in: nothing in the first two columns and rows of
    // the cell, ink just beyond.
    QCOMPARE(inkIn(image, QRect(cell.left(), cell.top(), 2, cell.height())), 0);
    QCOMPARE(inkIn(image, QRect(cell.left(), cell.top(), cell.width(), 2)), 0);
    QVERIFY(inkIn(image, QRect(cell.left() + 2, cell.top() + 2, 6, cell.height() - 2)) > 0);
    // Text wider than its cell stops at the cell's edge: the grid line stays
    // silver and the next cell stays empty.
    QVERIFY(inkIn(image, narrow) > 0);
    // narrow.right() is the cell's last pixel, so one further is its grid line. The test looks 8
    // pixels down, where text running over would be likely to cross.
    QCOMPARE(Pixel(image, {narrow.right() + 1, narrow.top() + 8}), QColor(192, 192, 192));
    QCOMPARE(inkIn(image, after), 0);
    QCOMPARE(grid->Cell(4, 3), std::string("MHMH"));
}

void StringGridTest::accessibleTable() {
    Host host;
    QVERIFY(host.ready());
    TStringGrid* grid = host.grid;
    grid->SetCell(3, 2, "PID-3 value");
    grid->SetCell(0, 0, "REF_I12");

    // Qt keeps and owns the interfaces, so the pointers here are not deleted. The test holds on to
    // them across later writes and clicks to check that they report the grid as it is then, not as
    // it was when they were fetched.
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(grid);
    QVERIFY(iface != nullptr);
    QCOMPARE(iface->role(), QAccessible::Table);
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("StringGrid1"));
    QAccessibleTableInterface* table = iface->tableInterface();
    QVERIFY(table != nullptr);
    QCOMPARE(table->rowCount(), kGridRows);
    QCOMPARE(table->columnCount(), kGridColumns);
    QCOMPARE(iface->childCount(), kGridRows * kGridColumns);

    // The accessible table counts row first, while the grid's own calls take the column first:
    // cellAt(2, 3) is the cell written above as SetCell(3, 2).
    QAccessibleInterface* cell = table->cellAt(2, 3); // row, column
    QVERIFY(cell != nullptr);
    QCOMPARE(cell->role(), QAccessible::Cell);
    QCOMPARE(cell->text(QAccessible::Name), QStringLiteral("PID-3 value"));
    QCOMPARE(table->cellAt(0, 0)->text(QAccessible::Name), QStringLiteral("REF_I12"));
    QCOMPARE(table->cellAt(kGridRows - 1, kGridColumns - 1)->text(QAccessible::Name), QString());
    QVERIFY(cell->tableCellInterface() != nullptr);
    QCOMPARE(cell->tableCellInterface()->rowIndex(), 2);
    QCOMPARE(cell->tableCellInterface()->columnIndex(), 3);
    QCOMPARE(cell->parent(), iface);
    // Children run row by row.
    QCOMPARE(iface->indexOfChild(cell), 2 * kGridColumns + 3);
    // With nine columns, row 2 and column 3 give child 2 * 9 + 3 = 21. The position has to lead
    // back to the very same object, not just to an equal one.
    QCOMPARE(iface->child(2 * kGridColumns + 3), cell);
    QCOMPARE(table->cellAt(2, 3), cell); // the same object each time
    const QRect onScreen(grid->mapToGlobal(grid->CellRect(3, 2).topLeft()), QSize(198, 24));
    // In screen coordinates, as assistive technology expects them, so the grid's place on the
    // screen is added to the cell's rectangle.
    QCOMPARE(cell->rect(), onScreen);
    QCOMPARE(iface->childAt(onScreen.center().x(), onScreen.center().y()), cell);
    // Just past the end in either direction gives null rather than a cell without content.
    QVERIFY(table->cellAt(kGridRows, 0) == nullptr);
    QVERIFY(table->cellAt(0, kGridColumns) == nullptr);

    // Writes show through; the selection follows the grid's.
    grid->SetCell(3, 2, "changed");
    QCOMPARE(cell->text(QAccessible::Name), QStringLiteral("changed"));
    QVERIFY(!cell->state().selected);
    QTest::mouseClick(grid, Qt::LeftButton, {}, Centre(*grid, 2, 1));
    QTest::mouseClick(grid, Qt::LeftButton, Qt::ShiftModifier, Centre(*grid, 3, 2));
    QVERIFY(cell->state().selected);
    QVERIFY(cell->tableCellInterface()->isSelected());
    // Columns 2 and 3 of rows 1 and 2 make four cells.
    QCOMPARE(table->selectedCellCount(), 4);
    QVERIFY(iface->focusChild() != nullptr);
    // The focused child is the current cell (2,1), where the first click was. The cell at (3,2) is
    // the far corner of the range: selected, but not focused.
    QCOMPARE(iface->focusChild()->tableCellInterface()->columnIndex(), 2);
    QVERIFY(iface->focusChild()->state().focused);
    QVERIFY(!cell->state().focused);

    // A name set on the widget replaces the default one checked at the start, and the interface
    // already in hand has to show it.
    grid->setAccessibleName(QStringLiteral("Message grid"));
    QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Message grid"));
}

// What the accessible table follows: each change of a cell's text, of the
// range and of the current cell, signalled once, and nothing for what changes
// nothing.
void StringGridTest::changeSignals_data() {
    QTest::addColumn<Steps>("steps");
    QTest::addColumn<QStringList>("expected");
    using L = QStringList;
    const auto shift = Qt::ShiftModifier;

    QTest::newRow("write") << Steps{write(3, 2, "PID-3")} << L{"text 3,2"};
    QTest::newRow("the same text again")
        << Steps{write(3, 2, "PID-3"), write(3, 2, "PID-3")} << L{"text 3,2"};
    QTest::newRow("write outside the grid") << Steps{write(9, 0, "x")} << L{};
    QTest::newRow("click") << Steps{click(2, 1)} << L{"current"};
    // Clicking the current cell again signals again, just as it raises a second select-cell
    // notification. A key at the edge, a few rows down, signals nothing.
    QTest::newRow("click the current cell again")
        << Steps{click(2, 1), click(2, 1)} << L{"current", "current"};
    QTest::newRow("shift+click") << Steps{click(2, 1), click(4, 3, shift)}
                                 << L{"current", "selection"};
    // The second move to (2,1) stays on the same cell and is silent: the press gives "current",
    // and reaching (2,1) and then (3,1) gives one "selection" each.
    QTest::newRow("drag") << Steps{press(1, 1), move(2, 1), move(2, 1), move(3, 1), release(3, 1)}
                          << L{"current", "selection", "selection"};
    QTest::newRow("key") << Steps{click(2, 1), key(Qt::Key_Right)} << L{"current", "current"};
    // Shift with a key changes both the range and the current cell, but gives the one "current"
    // line, not a "selection" as well. A listener has to take "current" as a sign that the range
    // may have changed too.
    QTest::newRow("shift+key") << Steps{click(2, 1), key(Qt::Key_Down, shift)}
                               << L{"current", "current"};
    QTest::newRow("key at the edge") << Steps{click(0, 1), key(Qt::Key_Left)} << L{"current"};
    QTest::newRow("wheel") << Steps{click(2, 1), wheel(-120)} << L{"current", "current"};
    QTest::newRow("refused click") << Steps{refuse(), click(2, 1)} << L{};
}

void StringGridTest::changeSignals() {
    QFETCH(Steps, steps);
    QFETCH(QStringList, expected);

    Host host;
    QVERIFY(host.ready());
    // Needed although its events are not compared: the refuse step works through this object's
    // handler.
    Recorder recorder(host.grid);
    SignalLog log(host.grid);
    for (const Step& step : steps)
        Run(host, recorder, step);
    QCOMPARE(log.lines, expected);
}

void StringGridTest::resizingKeepsCells() {
    Host host;
    QVERIFY(host.ready());
    TStringGrid* grid = host.grid;
    Recorder recorder(grid);
    grid->SetCell(2, 1, "kept");
    grid->SetCell(6, 1, "dropped");
    QTest::mouseClick(grid, Qt::LeftButton, {}, Centre(*grid, 6, 3));

    // Going from nine columns to three leaves the current column 6 outside. It and the anchor are
    // pulled back to the last column, 2, without a select-cell notification, as the event list
    // further down confirms.
    grid->SetColWidths({30, 30, 30});
    QCOMPARE(grid->ColCount(), 3);
    QCOMPARE(grid->Cell(2, 1), std::string("kept"));
    QCOMPARE(grid->Col(), 2);
    QCOMPARE(grid->AnchorCol(), 2);
    grid->SetColWidths({30, 30, 30, 30, 30, 30, 30});
    QCOMPARE(grid->Cell(2, 1), std::string("kept"));
    // Text in a removed column is gone for good: widening the grid again brings back an empty
    // cell, not the old value.
    QCOMPARE(grid->Cell(6, 1), std::string());
    grid->SetRowHeights({20, 20});
    QCOMPARE(grid->Row(), 1);
    QCOMPARE(grid->Cell(2, 1), std::string("kept"));
    // Two border pixels plus one column of 30 and its line give x 33; one row of 20 and its line
    // give y 23.
    QCOMPARE(grid->CellRect(1, 1), QRect(2 + 31, 2 + 21, 30, 20));
    QCOMPARE(recorder.events, QList<QPoint>{QPoint(6, 3)});

    // A grid once laid out cannot go back to having no columns, and a negative size is refused.
    // The exception must leave the old layout whole, which the counts below check.
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, grid->SetColWidths({}));
    QVERIFY_THROWS_EXCEPTION(std::invalid_argument, grid->SetRowHeights({10, -1}));
    QCOMPARE(grid->ColCount(), 7);
    QCOMPARE(grid->RowCount(), 2);
}

void StringGridTest::startsWithoutLayout() {
    TStringGrid grid;
    grid.resize(873, 137);
    QCOMPARE(grid.ColCount(), 0);
    QCOMPARE(grid.RowCount(), 0);
    int c = -1;
    int r = -1;
    QVERIFY(!grid.CellAt(QPoint(10, 10), c, r));
    QCOMPARE(grid.CellRect(0, 0), QRect());
    // Dropped, not kept for later: the same cell is still empty once the layout is given below.
    grid.SetCell(0, 0, "dropped");
    QCOMPARE(grid.Cell(0, 0), std::string());
    Recorder recorder(&grid);
    grid.setFocus();
    // Sent straight to the grid, which is not shown here, so this does not depend on the focus.
    // With no cells there is nothing to move to, and neither the key nor the click may raise a
    // notification.
    QTest::keyClick(&grid, Qt::Key_End, Qt::ControlModifier);
    QTest::mouseClick(&grid, Qt::LeftButton, {}, QPoint(10, 10));
    QCOMPARE(recorder.events, QList<QPoint>{});

    // Given a layout, it starts at (0,0) with every cell empty.
    LayOut(grid);
    QCOMPARE(grid.ColCount(), kGridColumns);
    QCOMPARE(grid.RowCount(), kGridRows);
    QCOMPARE(QPoint(grid.Col(), grid.Row()), QPoint(0, 0));
    QCOMPARE(grid.Cell(0, 0), std::string());
    QCOMPARE(grid.CellRect(1, 1), QRect(2 + 65, 2 + 25, 160, 30));
}

// The tooltip keeps 40 pixels from each side of the screen, up to its 600 and
// down to no narrower than 100.
void StringGridTest::toolTipWidth_data() {
    QTest::addColumn<int>("screenWidth");
    QTest::addColumn<int>("width");
    QTest::newRow("wide screen") << 1280 << 600;
    QTest::newRow("just wide enough") << 680 << 600;
    // The 40 pixels on both sides take 80 off: 679 - 80 = 599. At 1280 the result would be 1200,
    // so the upper limit of 600 applies, and at 120 it would be 40, so the floor of 100 does.
    QTest::newRow("one pixel less") << 679 << 599;
    QTest::newRow("small screen") << 320 << 240;
    QTest::newRow("at the floor") << 180 << 100;
    QTest::newRow("tiny screen") << 120 << 100;
    QTest::newRow("no width") << 0 << 100;
}

void StringGridTest::toolTipWidth() {
    QFETCH(int, screenWidth);
    QFETCH(int, width);
    QCOMPARE(CellToolTipWidth(screenWidth), width);
}

void StringGridTest::toolTipText_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("width");
    QTest::addColumn<QStringList>("lines"); // exactly these, unless empty
    QTest::addColumn<int>("shownChars");    // -1: not cut; -2: cut where the bounds say

    const QByteArray words = QByteArray("abcd ").repeated(600); // 3000 characters
    QTest::newRow("short") << QByteArray("PID-5 value") << 600 << QStringList{"PID-5 value"} << -1;
    // "\r\n" counts as one break, a lone "\r" as a break too, and two "\n" in a row keep the empty
    // line between them.
    QTest::newRow("its own line breaks")
        << QByteArray("a\nb\r\nc\rd\n\ne") << 600 << QStringList{"a", "b", "c", "d", "", "e"} << -1;
    QTest::newRow("tabs show as spaces") << QByteArray("a\tb") << 600 << QStringList{"a b"} << -1;
    QTest::newRow("words wrap") << QByteArray("word ").repeated(60) << 150 << QStringList{} << -1;
    QTest::newRow("a long word breaks anywhere")
        << QByteArray(500, 'x') << 150 << QStringList{} << -1;
    QTest::newRow("3000 characters are not cut") << words << 600 << QStringList{} << -1;
    // One character over the limit is enough to cut, and the shown part is then exactly the limit,
    // not less to make room for the mark.
    QTest::newRow("3001 characters are") << words + "z" << 600 << QStringList{} << 3000;
    // Each repeat is 4 characters but 7 bytes. The 751 repeats make 3004 characters, so counting
    // bytes would cut far too early.
    QTest::newRow("characters, not bytes")
        << QByteArray("\xc3\xa9\xc3\xa9\xc3\xa9 ").repeated(751) << 600 << QStringList{} << 3000;
    // The count of shown characters includes the line breaks: 40 lines of "line" and its break are
    // 40 * 5 = 200.
    QTest::newRow("at most 40 lines")
        << QByteArray("line\n").repeated(100) << 600 << QStringList{} << 40 * 5;
    // Rich text breaks at U+2028 and U+2029 too: they count as lines.
    QTest::newRow("line and paragraph separators")
        << QByteArray("a\u2028b\u2029c") << 600 << QStringList{"a", "b", "c"} << -1;
    QTest::newRow("at most 40 lines of separators")
        << QByteArray("L\u2028").repeated(100) << 600 << QStringList{} << 40 * 2;
    // In so narrow a tooltip the wrapped lines may run out before the characters do. Where that
    // happens depends on the font, so the test reads the number from the mark instead of fixing it
    // here.
    QTest::newRow("at most 40 lines of one long line") << words << 100 << QStringList{} << -2;
    QTest::newRow("1 MiB") << QByteArray(1 << 20, 'v') << 600 << QStringList{} << -2;
}

void StringGridTest::toolTipText() {
    QFETCH(QByteArray, value);
    QFETCH(int, width);
    QFETCH(QStringList, lines);
    QFETCH(int, shownChars);
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(11);
    const QString text = CellToolTipText(value.toStdString(), font, width);
    QStringList shown = text.split(u'\n');
    // One line more than the limit, for the mark that is added below a cut value.
    QVERIFY(shown.size() <= kToolTipMaxLines + 1);

    const QString all = QString::fromUtf8(value);
    if (shownChars == -1) {
        QVERIFY2(!text.contains(QStringLiteral("characters shown")), qPrintable(text));
        if (!lines.isEmpty())
            QCOMPARE(shown, lines);
        else
            QCOMPARE(Ink(text), Ink(all));
    } else {
        // The last line says how much of the value is shown; the lines above it
        // hold exactly that much of its start.
        const QString mark = shown.takeLast();
        // Counts whole characters, not the 16-bit units of a QString, because that is what the
        // mark promises the user.
        const qsizetype total = all.toUcs4().size();
        if (shownChars == -2) {
            const auto match =
                QRegularExpression(QStringLiteral("^\u2026 \\((\\d+) of")).match(mark);
            QVERIFY2(match.hasMatch(), qPrintable(mark));
            shownChars = match.captured(1).toInt();
            // A cut has to be forced by one of the two limits: either the lines are full or the
            // character limit is reached. Stopping short of both would hide text for no reason.
            QVERIFY(shown.size() == kToolTipMaxLines || shownChars == kToolTipMaxChars);
        }
        QCOMPARE(mark, QStringLiteral("\u2026 (%1 of %2 characters shown; Ctrl+C copies the "
                                      "whole value)")
                           .arg(shownChars)
                           .arg(total));
        QVERIFY(shownChars <= kToolTipMaxChars);
        // left() counts 16-bit units. That agrees with the number of characters because no row has
        // characters that need two units; a row with such characters would need another way to
        // take the start.
        QCOMPARE(Ink(shown.join(QString())), Ink(all.left(shownChars)));
    }
    const QFontMetrics metrics(font);
    // For a cut value the mark has been taken off the list by now, so it is not held to the width;
    // only lines of the value are measured.
    for (const QString& line : shown)
        QVERIFY2(metrics.horizontalAdvance(line) <= width, qPrintable(line));
    if (value.size() > 100 && !value.contains('\n'))
        QVERIFY2(shown.size() > 1, "a long value is wrapped");
}

void StringGridTest::toolTip_data() {
    QTest::addColumn<int>("col");
    QTest::addColumn<int>("row");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("shown"); // the tooltip's text, lines joined by spaces
    QTest::addColumn<bool>("cut");

    const QByteArray observation =
        "Referred to cardiology: exertional chest pain for 3 weeks, ECG normal at rest";
    QTest::newRow("fits: none") << 0 << 1 << QByteArray("MSH") << QString() << false;
    QTest::newRow("empty: none") << 1 << 3 << QByteArray() << QString() << false;
    QTest::newRow("cut by its cell")
        << 1 << 3 << observation << QString::fromUtf8(observation) << false;
    QTest::newRow("markup stays text")
        << 7 << 2 << QByteArray("<b>x</b> &amp; <a href='y'>z</a>")
        << QStringLiteral("<b>x</b> &amp; <a href='y'>z</a>") << false;
    // The shown column stays empty because the exact cut is not fixed here. The cut column tells
    // the test that a tooltip is expected all the same.
    QTest::newRow("a value longer than the painted start")
        << 8 << 4 << QByteArray(1 << 20, 'v') << QString() << true;
}

void StringGridTest::toolTip() {
    QFETCH(int, col);
    QFETCH(int, row);
    QFETCH(QByteArray, value);
    QFETCH(QString, shown);
    QFETCH(bool, cut);

    // The tooltip is shared by the whole process, so one left by an earlier row would be mistaken
    // for this row's. Hiding it may take a moment, hence the wait.
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
    Host host;
    QVERIFY(host.ready());
    TStringGrid* grid = host.grid;
    grid->SetCell(col, row, value.toStdString());
    Recorder recorder(grid);
    QTest::mouseClick(grid, Qt::LeftButton, {}, Centre(*grid, 4, 4));
    QTest::mouseClick(grid, Qt::LeftButton, Qt::ShiftModifier, Centre(*grid, 5, 4));

    RestMouse(grid, Centre(*grid, col, row));
    // A tooltip is due exactly when the cell does not show its whole text, so TextFits and the
    // tooltip have to give opposite answers.
    const bool expected = !shown.isEmpty() || cut;
    QCOMPARE(grid->TextFits(col, row), !expected);
    QCOMPARE(QToolTip::isVisible(), expected);
    if (expected) {
        QStringList lines = ShownToolTip().split(u'\n');
        // The line about the keys closes every tooltip and has to come off before the value's
        // lines are looked at.
        QCOMPARE(TakeKeysLines(lines), QString::fromUtf8(kCellToolTipKeys));
        if (cut) {
            QVERIFY2(lines.back().endsWith(
                         QStringLiteral("of %1 characters shown; Ctrl+C copies the whole value)")
                             .arg(value.size())),
                     qPrintable(lines.back()));
            QVERIFY(lines.first().startsWith(QStringLiteral("vvvv")));
        } else {
            QCOMPARE(lines.join(u' '), shown);
        }
    }
    // Resting the mouse selects nothing.
    QCOMPARE(recorder.events, QList<QPoint>{QPoint(4, 4)});
    QCOMPARE(QPoint(grid->Col(), grid->Row()), QPoint(4, 4));
    QCOMPARE(QPoint(grid->AnchorCol(), grid->AnchorRow()), QPoint(5, 4));

    // Nothing shows over the border.
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
    RestMouse(grid, QPoint(1, 1));
    QVERIFY(!QToolTip::isVisible());
}

// With a describer, every cell it describes has a tooltip: the description,
// then the value when the cell cuts it, together within the tooltip's bounds.
// The same text, unwrapped, is ToolTipText and what Ctrl+Shift+C copies;
// Ctrl+C still copies the value. Nothing is selected by either.
void StringGridTest::describedToolTip() {
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
    Host host;
    QVERIFY(host.ready());
    TStringGrid* grid = host.grid;
    // Keeps the limits passed with each request, so the test can see how much room the grid
    // offered the describer.
    std::vector<THl7TextBounds> asked;
    grid->OnCellDescription = [&](int col, int row, THl7TextBounds bounds) -> std::string {
        asked.push_back(bounds);
        if (col == 2 && row == 2)
            return "PID-8 Administrative Sex (IS)\nF = Female";
        // Fills the limit exactly: maxChars - 1 letters and the ellipsis, which is one character
        // though three bytes in UTF-8. Even then the value must keep its share of the tooltip.
        if (col == 1 && row == 3) // as long as a description gets
            return std::string(bounds.maxChars - 1, 'd') + "\u2026";
        return {};
    };
    grid->SetCell(2, 2, "F");
    grid->SetCell(1, 3, std::string(1 << 20, 'v'));
    grid->SetCell(3, 3, "plain");
    QTest::mouseClick(grid, Qt::LeftButton, {}, Centre(*grid, 2, 2));
    // Made after the click, so its list stays empty for the rest of the test unless resting the
    // mouse or copying selects something.
    Recorder recorder(grid);

    const QString keys = u'\n' + QString::fromUtf8(kCellToolTipKeys);
    RestMouse(grid, Centre(*grid, 2, 2));
    QVERIFY(QToolTip::isVisible());
    QCOMPARE(ShownToolTip(), QStringLiteral("PID-8 Administrative Sex (IS)\nF = Female") + keys);
    // The value "F" fits its cell and needs no place of its own, so the description is offered the
    // full number of lines.
    QCOMPARE(asked.back().maxLines, std::size_t(kToolTipMaxLines));
    QCOMPARE(grid->ToolTipText(2, 2), QStringLiteral("PID-8 Administrative Sex (IS)\nF = Female"));

    // The cut cell: half the bounds for the description, the rest for the value.
    QToolTip::hideText();
    RestMouse(grid, Centre(*grid, 1, 3));
    QVERIFY(QToolTip::isVisible());
    QCOMPARE(asked.back().maxLines, std::size_t(kToolTipMaxLines / 2));
    QCOMPARE(asked.back().maxChars, std::size_t(kToolTipMaxChars / 2));
    QStringList lines = ShownToolTip().split(u'\n');
    QCOMPARE(TakeKeysLines(lines), QString::fromUtf8(kCellToolTipKeys));
    QVERIFY(lines.size() <= kToolTipMaxLines + 1); // the cut mark aside
    // The mark counts the value alone: 1 << 20 is 1048576, without the description's characters.
    QVERIFY2(lines.last().endsWith(
                 QStringLiteral("of 1048576 characters shown; Ctrl+C copies the whole value)")),
             qPrintable(lines.last()));
    QVERIFY(lines.first().startsWith(u'd'));
    const QString plain = grid->ToolTipText(1, 3);
    // The description fills its half, and the value starts on a line of its own right after it.
    QVERIFY(plain.startsWith(QString(kToolTipMaxChars / 2 - 1, u'd') + u'\u2026' + u'\n' + u'v'));
    // Unwrapped: the description's line and the value's, then the cut mark.
    QCOMPARE(plain.count(u'\n'), 2);
    // The extra 100 leaves room for the cut mark and the line breaks, which come on top of the
    // limit.
    QVERIFY(plain.size() <= kToolTipMaxChars + 100);

    // A cell the describer has nothing for keeps the plain rule: no tooltip
    // while its text fits.
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
    RestMouse(grid, Centre(*grid, 3, 3));
    QVERIFY(!QToolTip::isVisible());
    QCOMPARE(grid->ToolTipText(3, 3), QString());

    // A known text goes in first, so a key that copied nothing would be noticed.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    // The copy takes the current cell (2,2), not the cell the mouse rested on last, which was
    // (3,3).
    QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(),
             QStringLiteral("PID-8 Administrative Sex (IS)\nF = Female"));
    QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("F"));
    QCOMPARE(recorder.events, QList<QPoint>{});
    QCOMPARE(QPoint(grid->Col(), grid->Row()), QPoint(2, 2));
    QToolTip::hideText();
}

// What a server sends in one line of a tooltip stays in that line: a line or
// paragraph separator in the description starts a counted line of its own,
// and a direction override turns no later line around (each line shown reads
// left to right, its first character left of its last).
void StringGridTest::toolTipLinesStayApart() {
    QFont font(QStringLiteral("Liberation Sans"));
    font.setPixelSize(11);
    // The override after "Fam" is not closed before its line ends, and Component 3 follows a
    // paragraph separator instead of a line break. These are the two ways one line could disturb
    // the next.
    const std::string description = "OBX-5 Observation Value (VARIES)\n"
                                    "Component 1: Fam\u202E\n"
                                    "Component 2: Given\u2029Component 3: Third";
    const QString text = CellToolTipText(description, "Fam\u202E^Given", true, font, 600);
    const QStringList lines = text.split(u'\n');
    // The paragraph separator has become an ordinary break, while the override stays in the text,
    // so the markup has to keep its effect inside its line.
    QCOMPARE(lines.mid(0, 4),
             (QStringList{"OBX-5 Observation Value (VARIES)", "Component 1: Fam\u202E",
                          "Component 2: Given", "Component 3: Third"}));

    QTextDocument shown;
    shown.setDefaultFont(font);
    shown.setHtml(CellToolTipMarkup(text + u'\n' + QString::fromUtf8(kCellToolTipKeys)));
    // Much wider than the 600 the text was wrapped to, so those lines are not wrapped a second
    // time.
    shown.setTextWidth(2000);
    // Asking for the size also makes the document lay itself out; without that the blocks below
    // could have no lines to look at.
    QVERIFY(shown.size().height() > 0); // laid out
    QCOMPARE(shown.toPlainText(), text + u'\n' + QString::fromUtf8(kCellToolTipKeys));
    int checked = 0;
    for (QTextBlock block = shown.begin(); block.isValid(); block = block.next()) {
        const QTextLayout* layout = block.layout();
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const QString words = block.text().mid(line.textStart(), line.textLength());
            if (!words.startsWith(QStringLiteral("Component 2")) &&
                !words.startsWith(QStringLiteral("Component 3")) &&
                !words.startsWith(QStringLiteral("Ctrl+U")))
                continue;
            ++checked;
            // Compares where the line's first character and the one four further on are drawn. In
            // a line turned around by an override the first would lie to the right.
            QVERIFY2(line.cursorToX(line.textStart()) < line.cursorToX(line.textStart() + 4),
                     qPrintable(words));
        }
    }
    // One line for each of the three openings. Without this count the test would pass even if the
    // loop had matched nothing.
    QCOMPARE(checked, 3);
}

void StringGridTest::copy_data() {
    QTest::addColumn<Steps>("selecting");
    QTest::addColumn<int>("key");
    QTest::addColumn<QByteArray>("copied");

    const auto shift = Qt::ShiftModifier;
    const int c = Qt::Key_C;
    QTest::newRow("a cell") << Steps{click(1, 1)} << c << QByteArray("a");
    // The clipboard held "before", so an empty result shows that the empty cell really was copied.
    QTest::newRow("an empty cell") << Steps{click(2, 2)} << c << QByteArray("");
    // A single cell is copied without quotes even if it holds a tab; quoting belongs to ranges, as
    // the row with three quoted values shows.
    QTest::newRow("a cell with a tab, as it is") << Steps{click(5, 3)} << c << QByteArray("t\tab");
    // Tabs part the columns and line breaks the rows. The empty cell (2,2) keeps its place, which
    // is why "d" and "f" have two tabs between them and the columns still line up.
    QTest::newRow("a range") << Steps{click(1, 1), click(3, 2, shift)} << c
                             << QByteArray("a\tb\tc\nd\t\tf");
    QTest::newRow("a range selected upwards")
        << Steps{click(3, 2), click(1, 1, shift)} << c << QByteArray("a\tb\tc\nd\t\tf");
    QTest::newRow("a range with Ctrl+Insert")
        << Steps{click(1, 1), click(3, 2, shift)} << int(Qt::Key_Insert)
        << QByteArray("a\tb\tc\nd\t\tf");
    QTest::newRow("a dragged range")
        << Steps{press(1, 1), move(2, 2), release(2, 2)} << c << QByteArray("a\tb\nd\t");
    QTest::newRow("a range by keys")
        << Steps{click(1, 1), key(Qt::Key_Right, shift), key(Qt::Key_Down, shift)} << c
        << QByteArray("a\tb\nd\t");
    // A tab, a line break or a quote in a value would be read as structure, so such values are put
    // in quotes and their own quotes doubled: say "hi" becomes "say ""hi""". The value "plain"
    // needs none and gets none.
    QTest::newRow("values that would break the rectangle are quoted")
        << Steps{click(5, 3), click(8, 3, shift)} << c
        << QByteArray("\"t\tab\"\t\"two\nlines\"\t\"say \"\"hi\"\"\"\tplain");
    QTest::newRow("a whole long value")
        << Steps{click(1, 4)} << c << QByteArray(100000, 'x') + "END";
}

void StringGridTest::copy() {
    QFETCH(Steps, selecting);
    QFETCH(int, key);
    QFETCH(QByteArray, copied);

    Host host;
    QVERIFY(host.ready());
    TStringGrid* grid = host.grid;
    const std::vector<std::pair<QPoint, std::string>> cells{
        {{1, 1}, "a"},          {{2, 1}, "b"},
        {{3, 1}, "c"},          {{1, 2}, "d"},
        {{3, 2}, "f"},          {{5, 3}, "t\tab"},
        {{6, 3}, "two\nlines"}, {{7, 3}, "say \"hi\""},
        {{8, 3}, "plain"},      {{1, 4}, std::string(100000, 'x') + "END"},
    };
    for (const auto& [at, text] : cells)
        grid->SetCell(at.x(), at.y(), text);
    // The window's own shortcuts never take copy from the grid.
    int windowShortcut = 0;
    // Bound to the same keys as the grid's copy. Qt would give the key to this shortcut unless the
    // focused grid claims it first, and the count must stay 0.
    QShortcut shortcut(QKeySequence(QKeySequence::Copy), &host.window);
    connect(&shortcut, &QShortcut::activated, [&] { ++windowShortcut; });

    Recorder recorder(grid);
    for (const Step& step : selecting)
        Run(host, recorder, step);
    // Selecting raises notifications of its own, so the state is noted here and compared after the
    // copy.
    const QList<QPoint> events = recorder.events;
    const QPoint current(grid->Col(), grid->Row());
    const QPoint anchor(grid->AnchorCol(), grid->AnchorRow());
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));

    QTest::keyClick(grid, Qt::Key(key), Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text().toUtf8(), copied);
    QCOMPARE(windowShortcut, 0);
    // Copying selects nothing.
    QCOMPARE(recorder.events, events);
    QCOMPARE(QPoint(grid->Col(), grid->Row()), current);
    QCOMPARE(QPoint(grid->AnchorCol(), grid->AnchorRow()), anchor);
}

namespace {

// A grid as the main window shows it, with a range selected and the focus in
// it, saved as a PNG for looking at.
int SavePreview(const QString& path) {
    Host host;
    // The exit code tells what went wrong: 2 if the window did not become active, 1 if the image
    // could not be saved, 0 on success.
    if (!host.ready())
        return 2;
    TStringGrid* grid = host.grid;
    // Written row by row for reading, so it is indexed [row][column], while SetCell takes the
    // column first.
    const char* texts[kGridRows][kGridColumns] = {
        {"REF_I12", "", "", "", "", "", "", "", ""},
        {"MSH", "|", "^~\\&", "CLINIC", "20240101", "REF^I12", "0001", "P", "2.5"},
        {"PID", "DOE^JOHN", "M", "12345", "555-0100", "", "", "", ""},
        {"OBX", "A value wider than its column", "", "", "", "", "", "", ""},
        {"AL1", "1", "DA", "PENICILLIN", "SV", "", "", "", ""},
    };
    for (int r = 0; r < kGridRows; ++r)
        for (int c = 0; c < kGridColumns; ++c)
            grid->SetCell(c, r, texts[r][c]);
    QTest::mouseClick(grid, Qt::LeftButton, {}, Centre(*grid, 1, 1));
    QTest::mouseClick(grid, Qt::LeftButton, Qt::ShiftModifier, Centre(*grid, 3, 2));
    return grid->grab().save(path) ? 0 : 1;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // Comes before any test or preview makes a grid, so accessibleTable() and sharedValue() find
    // the grid's table in place.
    GridAccessibility::Install(); // as the program's application object does
    // Needs exactly the option and a path. Other arguments go on to Qt Test, which takes test
    // names and its own options from them.
    if (argc == 3 && QByteArray(argv[1]) == "--preview")
        return SavePreview(QString::fromLocal8Bit(argv[2]));
    StringGridTest test;
    return QTest::qExec(&test, argc, argv);
}

// A shared value is kept for as long as its cell holds it, without a copy, and
// read whole by copy, the tooltip and assistive technology; writing the cell
// again lets it go.
void StringGridTest::sharedValue() {
    QToolTip::hideText();
    QTRY_VERIFY(!QToolTip::isVisible());
    Host host;
    QVERIFY(host.ready());
    TStringGrid* grid = host.grid;
    std::string value(1 << 20, 'v');
    value += "END";
    auto owner = std::make_shared<const std::string>(value);
    // Watches the string without keeping it alive, so the test can tell when the last holder lets
    // go.
    const std::weak_ptr<const std::string> watch = owner;
    grid->SetCell(1, 3, TextValue(owner, *owner));
    // From here the cell is the only one holding the string, so the check that follows shows that
    // it shares ownership and does not merely point at it.
    owner.reset();
    QVERIFY(!watch.expired());
    // The same address, not just the same text: a copy would be equal but lie elsewhere.
    QVERIFY(grid->CellView(1, 3).data() == watch.lock()->data());

    QVERIFY(grid->Cell(1, 3) == value);
    QTest::mouseClick(grid, Qt::LeftButton, {}, Centre(*grid, 1, 3));
    QVERIFY(grid->SelectionText() == value);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(grid);
    QVERIFY(iface != nullptr && iface->tableInterface() != nullptr);
    // Row first here, so (3, 1) is the cell written as (1, 3).
    QVERIFY(iface->tableInterface()->cellAt(3, 1)->text(QAccessible::Name) ==
            QString::fromStdString(value));
    RestMouse(grid, Centre(*grid, 1, 3));
    QVERIFY(QToolTip::isVisible());
    QStringList lines = ShownToolTip().split(u'\n');
    QCOMPARE(TakeKeysLines(lines), QString::fromUtf8(kCellToolTipKeys));
    QVERIFY(!lines.isEmpty());
    // The size is 1048576 + 3 for "END": the mark counts the whole value, although the tooltip
    // shows only its start.
    QVERIFY(lines.last().endsWith(
        QStringLiteral("of %1 characters shown; Ctrl+C copies the whole value)")
            .arg(value.size())));
    QToolTip::hideText();

    grid->SetCell(1, 3, "next");
    // Shows that the cell released the string on the new write and that copying, the tooltip and
    // the accessible table kept no hold on it.
    QVERIFY(watch.expired());
    QCOMPARE(grid->Cell(1, 3), std::string("next"));
}

#include "string_grid_test.moc"
