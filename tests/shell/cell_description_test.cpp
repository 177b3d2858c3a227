// SPDX-License-Identifier: Apache-2.0
// What a cell holds in HL7 terms, after a real Connect against a loopback
// server on port 21: the tooltip of every cell with text, the same text as the
// cell's accessible description, Ctrl+Shift+C copying it and Ctrl+C still
// copying the raw value; none of them selects anything or changes Edit1.
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QHelpEvent>
#include <QLineEdit>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <string>

#include "shell/Client_unit.h"
#include "shell/cell_tooltip.h"
#include "tests/shell/form_test_support.h"
#include "tests/shell/shell_test_support.h"
#include "tests/support/line_server.h"
#include "tests/support/port21.h"
#include "tests/support/sample.h"

namespace {

// The tooltip over a cell as the user reads it, "" when none shows.
QString ToolTipOver(TStringGrid* grid, int col, int row) {
    QToolTip::hideText();
    const QPoint at = grid->CellRect(col, row).center();
    // The event carries one point twice, in the grid's coordinates and in the screen's. sendEvent
    // delivers it at once, so the answer can be read right after it, without the hover delay.
    QHelpEvent rest(QEvent::ToolTip, at, grid->mapToGlobal(at));
    QApplication::sendEvent(grid, &rest);
    if (!QToolTip::isVisible())
        return {};
    QTextDocument tip;
    tip.setHtml(QToolTip::text());
    // Every tooltip ends with the keys that show more; the rest is the cell's.
    QString text = tip.toPlainText();
    const QString keys = u'\n' + QString::fromUtf8(kCellToolTipKeys);
    // Returning the text with a mark, rather than cutting blindly, makes the comparison fail and
    // show the whole tooltip when its last line is something else.
    if (!text.endsWith(keys))
        return QStringLiteral("(no keys line) ") + text;
    text.chop(keys.size());
    return text;
}

// Takes the path of a screen reader: widget, table interface, cell, description. A step that gives
// null comes back as a text in parentheses, which no expected row equals, so the test fails with
// the reason instead of crashing.
QString AccessibleDescription(TStringGrid* grid, int col, int row) {
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(grid);
    if (table == nullptr || table->tableInterface() == nullptr)
        return QStringLiteral("(no accessible table)");
    // cellAt takes row then column, the reverse of the grid's own calls.
    QAccessibleInterface* cell = table->tableInterface()->cellAt(row, col);
    return cell ? cell->text(QAccessible::Description) : QStringLiteral("(no cell)");
}

} // namespace

class CellDescriptionTest : public QObject {
    Q_OBJECT
private slots:
    void sampleCellsDescribed_data() {
        QTest::addColumn<int>("col");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("text"); // the tooltip, lines joined by "|"
        QTest::newRow("message") << 0 << 0 << "REF_I12 Patient referral";
        QTest::newRow("segment") << 0 << 2 << "PID Patient Identification";
        QTest::newRow("PID-5")
            << 1 << 2
            << "PID-5 Patient Name (XPN)|Family Name: Quellmann|Given Name: Ilse|"
               "Second and Further Given Names or Initials Thereof: Marta";
        QTest::newRow("PID-8") << 2 << 2 << "PID-8 Administrative Sex (IS)|F = Female";
        QTest::newRow("PID-3")
            << 3 << 2
            << "PID-3 Patient Identifier List (CX)|ID Number: NV-0048213|"
               "Assigning Authority: NORTHVALE|Identifier Type Code: MR = Medical record number";
        QTest::newRow("MSH-7") << 4 << 1
                               << "MSH-7 Date/Time Of Message (TS)|Time: 2026-12-21 09:30:15";
        QTest::newRow("MSH-11") << 7 << 1
                                << "MSH-11 Processing ID (PT)|Processing ID: P = Production";
        QTest::newRow("AL1-2") << 2 << 4
                               << "AL1-2 Allergen Type Code (CE)|Identifier: DA = Drug allergy";
        QTest::newRow("AL1-4") << 4 << 4
                               << "AL1-4 Allergy Severity Code (CE)|Identifier: SV = Severe";
        // A cut cell: its description, then its whole value, once.
        QTest::newRow("OBX-5, cut")
            << 1 << 3
            << "OBX-5 Observation Value (VARIES)|"
               "Referred to cardiology: exertional chest pain for 3 weeks, ECG normal at rest";
        QTest::newRow("MSH-2")
            << 2 << 1
            << "MSH-2 Encoding Characters (ST)|^ component separator|~ repetition separator|"
               "\\ escape character|& subcomponent separator";
        QTest::newRow("empty cell") << 5 << 2 << "";
    }

    void sampleCellsDescribed() {
        SKIP_WITHOUT_PORT_21();
        QFETCH(int, col);
        QFETCH(int, row);
        QFETCH(QString, text);
        LineServer server(21, std::vector<LineServer::Script>{LineServer::Reply(SampleBytes())});
        QVERIFY2(server.ok(), server.error().c_str());
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        TStringGrid* grid = form->StringGrid1;
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QTRY_COMPARE(grid->Cell(0, 0), std::string("REF_I12"));

        // Some cell current, a range selected: nothing of that may move.
        QTest::mouseClick(grid, Qt::LeftButton, {}, grid->CellRect(2, 1).center());
        QTest::mouseClick(grid, Qt::LeftButton, Qt::ShiftModifier, grid->CellRect(3, 1).center());
        const QString explained = form->Edit1->text();

        // The window is wide enough for every line here: no wrapping.
        QCOMPARE(ToolTipOver(grid, col, row).replace(u'\n', u'|'), text);
        QCOMPARE(AccessibleDescription(grid, col, row).replace(u'\n', u'|'), text);
        QCOMPARE(grid->ToolTipText(col, row).replace(u'\n', u'|'), text);
        const std::string value = grid->Cell(col, row);
        QAccessibleInterface* cell =
            QAccessible::queryAccessibleInterface(grid)->tableInterface()->cellAt(row, col);
        QCOMPARE(cell->text(QAccessible::Name).toStdString(), value);

        QCOMPARE(QPoint(grid->Col(), grid->Row()), QPoint(2, 1));
        QCOMPARE(QPoint(grid->AnchorCol(), grid->AnchorRow()), QPoint(3, 1));
        QCOMPARE(form->Edit1->text(), explained);
        QToolTip::hideText();
    }

    // \X escapes name bytes of the line's own encoding, for the tooltip and
    // the screen reader alike.
    void hexEscapesInTheLinesEncoding_data() {
        QTest::addColumn<QByteArray>("declaration");
        QTest::addColumn<QString>("family");
        // An escape holds bytes in hexadecimal. In ISO-8859-1 a byte is one character, so E9 is é
        // and C3A9 gives the two characters Ã and ©.
        QTest::newRow("ISO-8859-1") << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>")
                                    << QString::fromUtf8("caf\u00e9 \u00c3\u00a9");
        // In UTF-8 the byte E9 alone is an unfinished sequence, so that escape stays as written,
        // while C3 A9 together make one é.
        QTest::newRow("UTF-8") << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>")
                               << QString::fromUtf8("caf\\XE9\\ \u00e9");
    }

    void hexEscapesInTheLinesEncoding() {
        SKIP_WITHOUT_PORT_21();
        QFETCH(QByteArray, declaration);
        QFETCH(QString, family);
        // No MSH.2 is sent, so the backslash has to work as the escape character without being
        // declared. PID is the second segment, hence row 2, and PID.5 its first field, hence
        // column 1.
        const std::string line = declaration.toStdString() +
                                 "<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1></MSH><PID>"
                                 "<PID.5>caf\\XE9\\ \\XC3A9\\</PID.5></PID></REF_I12></HL7XML>\n";
        LineServer server(21, std::vector<LineServer::Script>{LineServer::Reply(line)});
        QVERIFY2(server.ok(), server.error().c_str());
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        TStringGrid* grid = form->StringGrid1;
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QTRY_COMPARE(grid->Cell(0, 0), std::string("REF_I12"));
        const QString text = QStringLiteral("PID-5 Patient Name (XPN)|Family Name: ") + family;
        QCOMPARE(grid->ToolTipText(1, 2).replace(u'\n', u'|'), text);
        QCOMPARE(AccessibleDescription(grid, 1, 2).replace(u'\n', u'|'), text);
    }

    // Ctrl+Shift+C copies the current cell's tooltip text; Ctrl+C still the raw
    // values; neither moves the selection.
    void copyKeys() {
        SKIP_WITHOUT_PORT_21();
        LineServer server(21, std::vector<LineServer::Script>{LineServer::Reply(SampleBytes())});
        QVERIFY2(server.ok(), server.error().c_str());
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        TStringGrid* grid = form->StringGrid1;
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QTRY_COMPARE(grid->Cell(4, 4), std::string("SV"));
        QTest::mouseClick(grid, Qt::LeftButton, {}, grid->CellRect(4, 4).center());
        QCOMPARE(form->Edit1->text(), QStringLiteral("AL1-4 Allergy severity code"));

        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("AL1-4 Allergy Severity Code (CE)\nIdentifier: SV = Severe"));
        QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("SV"));

        // A cell with nothing to say leaves the clipboard alone.
        QTest::mouseClick(grid, Qt::LeftButton, {}, grid->CellRect(8, 4).center());
        QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("SV"));
        QCOMPARE(QPoint(grid->Col(), grid->Row()), QPoint(8, 4));
        QCOMPARE(form->Edit1->text(), QString());
    }

    // A document that departs from the expected form: a comment before MSH
    // shifts every segment down a row, so the fixed explanations no longer fit,
    // and the tooltips say so; a field named otherwise shows its segment.
    void shiftedDocument() {
        SKIP_WITHOUT_PORT_21();
        const std::string line =
            "<HL7XML><REF_I12><!--x--><MSH><MSH.1>#</MSH.1><MSH.2>$*!@</MSH.2>"
            "<MSH.12>2.3</MSH.12></MSH><PID><PID.5>Doe$Jane*Roe$Ann</PID.5><PIDX>x</PIDX></PID>"
            "</REF_I12></HL7XML>\n";
        LineServer server(21, std::vector<LineServer::Script>{LineServer::Reply(line)});
        QVERIFY2(server.ok(), server.error().c_str());
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        TStringGrid* grid = form->StringGrid1;
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QTRY_COMPARE(grid->Cell(0, 3), std::string("PID"));
        // Read as 2.3, with the message's own delimiters.
        QCOMPARE(
            grid->ToolTipText(1, 2),
            QStringLiteral("MSH-1 Field Separator (ST)\nThe box below explains this place as "
                           "PID-5 Patient name; the server sent MSH-1 here.\n# field separator"));
        // PID-5 may not repeat in 2.3: the cell says so first.
        QCOMPARE(grid->ToolTipText(1, 3),
                 QStringLiteral("Error: PID-5 Patient Name: may not repeat, but is sent 2 times\n"
                                "PID-5 Patient Name (XPN)\nThe box below explains this place as "
                                "OBX-5 Observation value; the server sent PID-5 here.\n"
                                "Repetition 1:\n  Family Name: Doe\n  Given Name: Jane\n"
                                "Repetition 2:\n  Family Name: Roe\n  Given Name: Ann"));
        QCOMPARE(
            grid->ToolTipText(3, 2),
            QStringLiteral("MSH-12 Version ID (ID)\n"
                           "The box below explains this place as PID-3 Patient identifier list; "
                           "the server sent MSH-12 here.\n2.3 = Release 2.3"));
        QCOMPARE(grid->ToolTipText(2, 3), QStringLiteral("PID Patient Identification"));
    }
};

REFERRAL_QTEST_MAIN(CellDescriptionTest)
#include "cell_description_test.moc"
