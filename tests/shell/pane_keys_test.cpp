// SPDX-License-Identifier: Apache-2.0
// The window without a mouse: F6 and Shift+F6 move the focus Connect, address
// box, grid and round again, Tab still walks only Connect and the address box,
// and in the grid the arrows explain a cell, Ctrl+F1 shows its tooltip (its
// HL7 meaning and whole value) at the cell, and Ctrl+C copies it.
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QLineEdit>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <string>

#include "shell/Client_unit.h"
#include "tests/shell/form_test_support.h"
#include "tests/shell/shell_test_support.h"
#include "tests/support/sample.h"

namespace {

// The control of `form` named `name` that holds the focus now, or "" for none
// of them: the address box counts while its line edit has it.
QString FocusHolder(TForm1* form) {
    const QWidget* focus = QApplication::focusWidget();
    for (const char* name : {"Button1", "ComboBox1", "StringGrid1", "Edit1"}) {
        const QWidget* control = form->findChild<QWidget*>(QString::fromLatin1(name));
        if (control != nullptr && focus != nullptr &&
            (control == focus || control->isAncestorOf(focus)))
            return QString::fromLatin1(name);
    }
    return {};
}

void Press(int key, Qt::KeyboardModifiers mods = {}) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), mods);
}

// The tooltip on screen, or null.
const QWidget* ShownToolTip() {
    if (!QToolTip::isVisible())
        return nullptr;
    for (const QWidget* w : QApplication::topLevelWidgets()) {
        if (w->inherits("QTipLabel") && w->isVisible())
            return w;
    }
    return nullptr;
}

QString PlainToolTipText() {
    QTextDocument tip;
    tip.setHtml(QToolTip::text());
    return tip.toPlainText();
}

} // namespace

class PaneKeysTest : public QObject {
    Q_OBJECT
private slots:
    // The pointer out of the way, in the screen's corner.
    void init() {
        QToolTip::hideText();
        QCursor::setPos(0, 0);
    }

    void paneKeysMoveTheFocus_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("back"); // Shift+F6
        QTest::addColumn<QString>("to");
        QTest::newRow("F6, Connect") << "Button1" << false << "ComboBox1";
        QTest::newRow("F6, address box") << "ComboBox1" << false << "StringGrid1";
        QTest::newRow("F6, grid: round to Connect") << "StringGrid1" << false << "Button1";
        QTest::newRow("Shift+F6, Connect: round to the grid") << "Button1" << true << "StringGrid1";
        QTest::newRow("Shift+F6, grid") << "StringGrid1" << true << "ComboBox1";
        QTest::newRow("Shift+F6, address box") << "ComboBox1" << true << "Button1";
        // The explanation box is no pane: F6 goes to the first, Shift+F6 to the last.
        QTest::newRow("F6, explanation box") << "Edit1" << false << "Button1";
        QTest::newRow("Shift+F6, explanation box") << "Edit1" << true << "StringGrid1";
    }

    void paneKeysMoveTheFocus() {
        QFETCH(QString, from);
        QFETCH(bool, back);
        QFETCH(QString, to);
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        form->findChild<QWidget*>(from)->setFocus(Qt::MouseFocusReason);
        QTRY_COMPARE(FocusHolder(form.get()), from);
        Press(Qt::Key_F6, back ? Qt::ShiftModifier : Qt::NoModifier);
        QTRY_COMPARE(FocusHolder(form.get()), to);
    }

    // Tab and Shift+Tab walk Connect and the address box only, as before.
    void tabOrderLeavesTheGridOut() {
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        QTRY_COMPARE(FocusHolder(form.get()), QStringLiteral("Button1"));
        QStringList walked;
        for (int i = 0; i < 4; ++i) {
            Press(Qt::Key_Tab);
            walked << FocusHolder(form.get());
        }
        for (int i = 0; i < 4; ++i) {
            Press(Qt::Key_Backtab, Qt::ShiftModifier);
            walked << FocusHolder(form.get());
        }
        QCOMPARE(walked, QStringList({"ComboBox1", "Button1", "ComboBox1", "Button1", "ComboBox1",
                                      "Button1", "ComboBox1", "Button1"}));
    }

    // Ctrl+F1 in the grid shows the current cell's tooltip at the cell; it moves
    // nothing, and the next move takes it away.
    void ctrlF1ShowsTheCurrentCellsToolTip_data() {
        QTest::addColumn<int>("right"); // presses from the top-left cell
        QTest::addColumn<int>("down");
        QTest::addColumn<QString>("explained");
        QTest::addColumn<QString>("shown"); // a line of the tooltip, "" for none
        QTest::newRow("PID-5") << 1 << 2 << "PID-5 Patient name"
                               << "Family Name: Quellmann";
        // A cut cell: its whole value is in the tooltip.
        QTest::newRow("OBX-5, cut")
            << 1 << 3 << "OBX-5 Observation value"
            << "Referred to cardiology: exertional chest pain for 3 weeks, ECG normal at rest";
        QTest::newRow("empty cell") << 6 << 2 << ""
                                    << "";
    }

    void ctrlF1ShowsTheCurrentCellsToolTip() {
        QFETCH(int, right);
        QFETCH(int, down);
        QFETCH(QString, explained);
        QFETCH(QString, shown);
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        QVERIFY(form->ShowLine(SampleLine(), QStringLiteral("referral.xml")));
        TStringGrid* grid = form->StringGrid1;
        QCOMPARE(grid->Cell(0, 0), std::string("REF_I12"));

        // Only keys from here on.
        Press(Qt::Key_F6);
        Press(Qt::Key_F6);
        QTRY_COMPARE(FocusHolder(form.get()), QStringLiteral("StringGrid1"));
        for (int i = 0; i < right; ++i)
            Press(Qt::Key_Right);
        for (int i = 0; i < down; ++i)
            Press(Qt::Key_Down);
        QCOMPARE(QPoint(grid->Col(), grid->Row()), QPoint(right, down));
        if (!explained.isEmpty())
            QCOMPARE(form->Edit1->text(), explained);
        const QString explanation = form->Edit1->text();

        Press(Qt::Key_F1, Qt::ControlModifier);
        if (shown.isEmpty()) {
            QVERIFY(!QToolTip::isVisible());
        } else {
            const QWidget* tip = ShownToolTip();
            QVERIFY(tip != nullptr);
            QVERIFY2(PlainToolTipText().split(u'\n').contains(shown),
                     qPrintable(PlainToolTipText()));
            // At the cell: it starts inside the cell's columns, and no lower than
            // a pointer's height below the cell's top.
            const QRect cell(grid->mapToGlobal(grid->CellRect(right, down).topLeft()),
                             grid->CellRect(right, down).size());
            const QPoint corner = tip->geometry().topLeft();
            QVERIFY2(corner.x() >= cell.left() && corner.x() <= cell.right() &&
                         corner.y() >= cell.top() && corner.y() <= cell.top() + 40,
                     qPrintable(QStringLiteral("tooltip at (%1, %2), cell at (%3, %4) %5 x %6")
                                    .arg(corner.x())
                                    .arg(corner.y())
                                    .arg(cell.x())
                                    .arg(cell.y())
                                    .arg(cell.width())
                                    .arg(cell.height())));
        }
        QCOMPARE(QPoint(grid->Col(), grid->Row()), QPoint(right, down));
        QCOMPARE(form->Edit1->text(), explanation);

        // The value copies whole.
        QGuiApplication::clipboard()->clear();
        Press(Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text().toStdString(), grid->Cell(right, down));

        // Moving on takes the tooltip away with the cell it was for.
        Press(Qt::Key_Left);
        QCOMPARE(QPoint(grid->Col(), grid->Row()), QPoint(right - 1, down));
        QTRY_VERIFY(!QToolTip::isVisible());
    }

    // A pointer resting where the tooltip would come up would hide it at once:
    // then it comes up just above the cell, clear of the pointer.
    void ctrlF1KeepsClearOfThePointer() {
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        QVERIFY(form->ShowLine(SampleLine(), QStringLiteral("referral.xml")));
        TStringGrid* grid = form->StringGrid1;
        Press(Qt::Key_F6);
        Press(Qt::Key_F6);
        QTRY_COMPARE(FocusHolder(form.get()), QStringLiteral("StringGrid1"));
        Press(Qt::Key_Right);
        Press(Qt::Key_Down);
        Press(Qt::Key_Down);
        const QRect cell(grid->mapToGlobal(grid->CellRect(1, 2).topLeft()),
                         grid->CellRect(1, 2).size());
        QCursor::setPos(cell.bottomLeft() + QPoint(30, 20));
        QTRY_COMPARE(QCursor::pos(), cell.bottomLeft() + QPoint(30, 20));
        Press(Qt::Key_F1, Qt::ControlModifier);
        const QWidget* tip = ShownToolTip();
        QVERIFY(tip != nullptr);
        QVERIFY2(PlainToolTipText().split(u'\n').contains(QStringLiteral("Family Name: Quellmann")),
                 qPrintable(PlainToolTipText()));
        const QRect at = tip->geometry();
        QVERIFY2(!at.contains(QCursor::pos()) && at.bottom() < cell.bottom() &&
                     at.left() >= cell.left() && at.left() <= cell.right(),
                 qPrintable(QStringLiteral("tooltip at (%1, %2) %3 x %4, cell at (%5, %6) %7 x %8")
                                .arg(at.x())
                                .arg(at.y())
                                .arg(at.width())
                                .arg(at.height())
                                .arg(cell.x())
                                .arg(cell.y())
                                .arg(cell.width())
                                .arg(cell.height())));
    }

    // Outside the grid Ctrl+F1 shows nothing.
    void ctrlF1ElsewhereShowsNothing() {
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        QVERIFY(form->ShowLine(SampleLine(), QStringLiteral("referral.xml")));
        QTRY_COMPARE(FocusHolder(form.get()), QStringLiteral("Button1"));
        Press(Qt::Key_F1, Qt::ControlModifier);
        QVERIFY(!QToolTip::isVisible());
    }
};

REFERRAL_QTEST_MAIN(PaneKeysTest)
#include "pane_keys_test.moc"
