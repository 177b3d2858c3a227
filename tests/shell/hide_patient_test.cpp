// SPDX-License-Identifier: Apache-2.0
// Hiding the patient with Ctrl+H: every view shows the de-identified copy
// (the grid's cells, tooltips, accessible names and descriptions, copies,
// the Message window's values, its find), the original stays for Ctrl+S, and
// turning it on or off keeps the selection, the open rows and the scroll
// positions.
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <string>
#include <vector>

#include "display/patient_identifiers.h"
#include "shell/Client_unit.h"
#include "shell/compare_window.h"
#include "shell/guarded.h"
#include "shell/message_files.h"
#include "shell/message_window.h"
#include "shell/referral_window.h"
#include "tests/shell/form_test_support.h"
#include "tests/shell/shell_test_support.h"
#include "tests/support/line_server.h"
#include "tests/support/port21.h"
#include "tests/support/window_support.h"

namespace {

// Drives a real main window through Ctrl+H and reads back what its views hold, to check that the
// patient's data goes and comes back. The tests load a referral from a temporary file, over a
// connection or by handing it to the Compare window, then toggle with PressHide and compare
// snapshots taken by ReadGrid, TreeTexts or ViewOf. HoldsASecret is the common test for a leak,
// and it is paired with checks for the starred text, so that an empty view does not pass for a
// hidden one. The toggle acts on state held by the form, so tests press it from the main window or
// the Message window alike.
const std::string kReferral =
    "<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2><MSH.4>NORTHVALE GP</MSH.4>"
    "<MSH.10>RFC-9</MSH.10><MSH.12>2.5</MSH.12></MSH>"
    "<PID><PID.5>Quellmann^Ilse^Marta</PID.5><PID.8>F</PID.8>"
    "<PID.3>NV-0048213^^^NORTHVALE^MR</PID.3><PID.13>(555)555-0147</PID.13>"
    "<PID.7>19700315</PID.7><PID.11>12 High St^^Northvale^NV^^USA</PID.11></PID>"
    "<OBX><OBX.2>TX</OBX.2><OBX.5>Mrs Quellmann rings daily</OBX.5></OBX></REF_I12></HL7XML>";

// What must not show anywhere while the patient is hidden.
const char* const kSecrets[] = {"Quellmann", "Ilse", "0048213", "555-0147", "0315", "High St"};

// A plain, case-sensitive substring search. "0315" stands for the month and day of 19700315, as
// the year alone may still show. NORTHVALE is left out of the list because MSH.4 holds it too, in
// a row that hiding must not change.
bool HoldsASecret(const QString& text) {
    for (const char* secret : kSecrets)
        if (text.contains(QLatin1String(secret)))
            return true;
    return false;
}

// Returns an empty string when no tooltip is visible. sendEvent runs the grid's handler before it
// returns, so the text can be read at once. CellRect takes the column first, while the rows of
// ReadGrid are indexed row first.
QString ToolTipOver(TStringGrid* grid, int col, int row) {
    QToolTip::hideText();
    const QPoint at = grid->CellRect(col, row).center();
    QHelpEvent rest(QEvent::ToolTip, at, grid->mapToGlobal(at));
    QApplication::sendEvent(grid, &rest);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

// Null when the grid offers no table interface, so callers check the result before they read from
// it. The interface belongs to Qt's accessibility cache and must not be deleted here. Note the
// swapped order: cellAt takes the row first.
QAccessibleInterface* AccessibleCell(TStringGrid* grid, int col, int row) {
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(grid);
    return table && table->tableInterface() ? table->tableInterface()->cellAt(row, col) : nullptr;
}

// Every value the Message window's open rows show, in each column, with the
// rows' tooltips.
QStringList TreeTexts(TMessageWindow* window) {
    QStringList texts;
    QAbstractItemModel* model = window->Tree()->model();
    // A lambda cannot name itself, so it gets itself as `self`. The return type has to be written
    // out, because the recursive call comes before the compiler could deduce it.
    auto visit = [&](auto& self, const QModelIndex& parent) -> void {
        for (int r = 0; r < model->rowCount(parent); ++r) {
            for (int c = 0; c < model->columnCount(parent); ++c) {
                const QModelIndex index = model->index(r, c, parent);
                // Three strings go in for each cell: the displayed text, the tooltip and the raw
                // value. A leak in any one role is found even when the displayed text is starred.
                texts << index.data().toString() << index.data(Qt::ToolTipRole).toString()
                      << index.data(TMessageModel::RawValueRole).toString();
            }
            // Children and the open state belong to the index in the first column, so that one is
            // asked, whatever the number of columns.
            const QModelIndex first = model->index(r, 0, parent);
            if (window->Tree()->isExpanded(first))
                self(self, first);
        }
    };
    visit(visit, QModelIndex());
    return texts;
}

// The tree as the user sees it: the open rows, the current row and the
// scroll positions.
struct TreeView {
    // Paths of row numbers, as PathText writes them, in the order of the walk. Unlike a
    // QModelIndex they can still be compared after the model's contents have been replaced.
    QStringList open;
    QString current;
    int horizontal = 0, vertical = 0;
    bool operator==(const TreeView&) const = default;
};

// Walks up to the root and prepends each row number. The second component of PID.5 gives
// "0/0/1/0/1": HL7XML, REF_I12, PID as the second segment, PID.5 as its first field, then
// component row 1. An invalid index gives an empty string.
QString PathText(QModelIndex index) {
    QStringList rows;
    for (; index.isValid(); index = index.parent())
        rows.prepend(QString::number(index.row()));
    return rows.join(u'/');
}

TreeView ViewOf(TMessageWindow* window) {
    TreeView view;
    QTreeView* tree = window->Tree();
    QAbstractItemModel* model = tree->model();
    auto visit = [&](auto& self, const QModelIndex& parent) -> void {
        for (int r = 0; r < model->rowCount(parent); ++r) {
            const QModelIndex index = model->index(r, 0, parent);
            // A closed row ends the walk below it, so a row left open under a closed parent is not
            // recorded. Only what the user can see counts.
            if (!tree->isExpanded(index))
                continue;
            view.open << PathText(index);
            self(self, index);
        }
    };
    visit(visit, QModelIndex());
    view.current = PathText(tree->currentIndex());
    view.horizontal = tree->horizontalScrollBar()->value();
    view.vertical = tree->verticalScrollBar()->value();
    return view;
}

// The form must have a TMessageFiles among its descendants, as the pointer is used without a
// check. The reference lives no longer than the form.
TMessageFiles& FilesOf(TForm1& form) {
    return *form.findChild<TMessageFiles*>();
}

// The shortcut goes to the active window, so the window is activated first. A QVERIFY that fails
// here returns from this helper only, not from the test that called it. One press toggles: the
// same call hides and shows.
void PressHide(QWidget* window) {
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QTest::keyClick(window, Qt::Key_H, Qt::ControlModifier);
}

} // namespace

// Qt Test runs each private slot except init as a test of its own, and each test builds its own
// form. Only the temporary folder and the history outlive a test.
class HidePatientTest : public QObject {
    Q_OBJECT
private:
    // Several tests write an in.xml here, each before opening it, so none depends on the file
    // another one left. The folder is removed with the test object.
    QTemporaryDir dir_;

    std::string Write(const std::string& name, const std::string& bytes) {
        const std::string path = dir_.filePath(QString::fromStdString(name)).toStdString();
        WriteBytes(path, bytes);
        return path;
    }

private slots:
    // Qt Test calls this before every test function, so the window under test is built after the
    // reset.
    void init() { ResetHistory(); }

    // Every view of the main window and the Message window shows the copy,
    // and shows the original again once hiding is off.
    void everyViewFollows() {
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        QVERIFY(!form->PatientHidden());
        FilesOf(*form).OpenLocalFile(Write("in.xml", kReferral));
        TStringGrid* grid = form->StringGrid1;
        const GridRows original = ReadGrid(*grid);
        // Columns follow the order of the elements in kReferral, not the field numbers: PID.5
        // comes first in PID and so is column 1, then PID.8, PID.3, PID.13, PID.7 and PID.11. Row
        // 2 is PID, after the message row and MSH.
        QCOMPARE(original.at(2).at(1), std::string("Quellmann^Ilse^Marta"));
        QTest::mouseClick(grid, Qt::LeftButton, {}, grid->CellRect(1, 2).center());
        QCOMPARE(grid->Col(), 1);
        QCOMPARE(grid->Row(), 2);
        // Created after the file is opened and before the first press, so it counts toggles only:
        // one signal after hiding, two after showing again.
        QSignalSpy changed(form.get(), &TForm1::PatientHiddenChanged);

        PressHide(form.get());
        QVERIFY(form->PatientHidden());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.at(0).at(0).toBool(), true);
        const GridRows hidden = ReadGrid(*grid);
        // One star per character with the separators kept: Quellmann gives 9, Ilse 4 and Marta 5.
        QCOMPARE(hidden.at(2).at(1), std::string("*********^****^*****"));
        QCOMPARE(hidden.at(2).at(2), std::string("F"));
        QCOMPARE(hidden.at(2).at(3), std::string("**********^^^*********^**"));
        // 19700315 keeps its year only.
        QCOMPARE(hidden.at(2).at(5), std::string("1970"));
        // The address keeps its state and country, components 4 and 6. "12 High St" becomes 10
        // stars, its spaces included, and "Northvale" 9.
        QCOMPARE(hidden.at(2).at(6), std::string("**********^^*********^NV^^USA"));
        QCOMPARE(hidden.at(1), original.at(1)); // the header stays
        // The selection stays where it was.
        QCOMPARE(grid->Col(), 1);
        QCOMPARE(grid->Row(), 2);
        for (int row = 0; row < int(hidden.size()); ++row) {
            for (int col = 0; col < int(hidden[row].size()); ++col) {
                QVERIFY2(!HoldsASecret(QString::fromStdString(hidden[row][col])),
                         hidden[row][col].c_str());
                const QString tip = ToolTipOver(grid, col, row);
                QVERIFY2(!HoldsASecret(tip), qPrintable(tip));
                QAccessibleInterface* cell = AccessibleCell(grid, col, row);
                QVERIFY(cell);
                QVERIFY(!HoldsASecret(cell->text(QAccessible::Name)));
                QVERIFY(!HoldsASecret(cell->text(QAccessible::Description)));
            }
        }
        // The loop above would also pass with no tooltips at all, since ToolTipOver then returns
        // an empty string. This proves that a tooltip shows and that it holds the starred name.
        QVERIFY(ToolTipOver(grid, 1, 2).contains(QStringLiteral("Family Name: *********")));
        QCOMPARE(AccessibleCell(grid, 1, 2)->text(QAccessible::Name),
                 QStringLiteral("*********^****^*****"));

        // Copies: the value and the tooltip text.
        grid->setFocus(Qt::OtherFocusReason);
        QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
        // The copied cell is the one clicked before hiding, column 1 of row 2, so this also relies
        // on the selection having stayed.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("*********^****^*****"));
        QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        const QString copied = QGuiApplication::clipboard()->text();
        // The heading names the field and its type, not the patient, so it stays readable in the
        // copied text.
        QVERIFY2(copied.startsWith(QStringLiteral("PID-5 Patient Name (XPN)")), qPrintable(copied));
        QVERIFY2(!HoldsASecret(copied), qPrintable(copied));

        // The Message window, opened while hidden: its title, values and find.
        QTest::keyClick(form.get(), Qt::Key_U, Qt::ControlModifier);
        TMessageWindow* window = form->findChild<TMessageLink*>()->Window();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        QCOMPARE(window->windowTitle(), QStringLiteral("Message - in.xml (patient hidden)"));
        const QStringList texts = TreeTexts(window);
        QVERIFY(texts.contains(QStringLiteral("*********^****^*****")));
        for (const QString& text : texts)
            QVERIFY2(!HoldsASecret(text), qPrintable(text));
        // The check's problems quote the shown values: hidden ones.
        const QTreeWidget* problems = window->ProblemList();
        for (int i = 0; i < problems->topLevelItemCount(); ++i)
            for (int c = 0; c < problems->columnCount(); ++c)
                QVERIFY2(!HoldsASecret(problems->topLevelItem(i)->text(c)),
                         qPrintable(problems->topLevelItem(i)->text(c)));
        QTest::keyClick(window->Tree(), Qt::Key_F, Qt::ControlModifier);
        QTest::keyClicks(window->FindField(), QStringLiteral("Quellmann"));
        QTest::keyClick(window->FindField(), Qt::Key_Return);
        // Keeps the event loop running until the text matches or the time runs out, as the find
        // may answer later than the key press.
        QTRY_COMPARE(window->FindState()->text(), QStringLiteral("not found"));
        QTest::keyClick(window->FindField(), Qt::Key_Escape);

        // Ctrl+S keeps the original.
        QCOMPARE(FilesOf(*form).Kept(), std::optional<std::string>(kReferral));

        // Off again, from the Message window: the original everywhere.
        PressHide(window);
        QVERIFY(!form->PatientHidden());
        QCOMPARE(changed.size(), 2);
        // The whole grid is compared with the snapshot taken before hiding, so a cell left starred
        // in any row fails here.
        QCOMPARE(ReadGrid(*grid), original);
        QCOMPARE(window->windowTitle(), QStringLiteral("Message - in.xml"));
        QVERIFY(TreeTexts(window).contains(QStringLiteral("Quellmann^Ilse^Marta")));
        QVERIFY(ToolTipOver(grid, 1, 2).contains(QStringLiteral("Family Name: Quellmann")));
    }

    // The Message window's open rows, current row and scroll positions stay
    // as they were, both ways.
    void theTreeKeepsItsPlace() {
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        FilesOf(*form).OpenLocalFile(Write("in.xml", kReferral));
        QTest::keyClick(form.get(), Qt::Key_U, Qt::ControlModifier);
        TMessageWindow* window = form->findChild<TMessageLink*>()->Window();
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        // Small enough that the opened rows overflow both ways. Without scroll ranges there would
        // be no positions to keep; the checks for values above zero below make sure of it.
        window->resize(300, 160);
        QTreeView* tree = window->Tree();
        QAbstractItemModel* model = tree->model();
        // HL7XML > REF_I12 > PID > PID.5 opened to its components, its second
        // component current, MSH closed, scrolled down and right.
        const QModelIndex message = model->index(0, 0, model->index(0, 0));
        const QModelIndex msh = model->index(0, 0, message);
        const QModelIndex pid = model->index(1, 0, message);
        // MSH closed beside an open PID is a mixed state, so a rebuild that opens or closes all
        // rows alike does not match it.
        tree->collapse(msh);
        tree->expand(pid);
        const QModelIndex pid5 = model->index(0, 0, pid);
        tree->expand(pid5);
        QVERIFY(model->rowCount(pid5) >= 3);
        // Set before the scroll bars, because making a row current can scroll the tree to it and
        // undo the positions.
        tree->setCurrentIndex(model->index(1, 0, pid5));
        // Lets the view lay out the newly opened rows, so that the scroll bars' maximums are up to
        // date when they are read.
        QApplication::processEvents();
        // Somewhere past the middle: a maximum of 10 gives 6, and a maximum of 1 still gives 1.
        // With a maximum of 0 the bar stays at 0 and the check below fails.
        tree->verticalScrollBar()->setValue(tree->verticalScrollBar()->maximum() / 2 + 1);
        tree->horizontalScrollBar()->setValue(tree->horizontalScrollBar()->maximum());
        const TreeView before = ViewOf(window);
        QVERIFY(before.vertical > 0);
        QVERIFY(before.horizontal > 0);
        QCOMPARE(before.current, QStringLiteral("0/0/1/0/1"));

        PressHide(window);
        QVERIFY(form->PatientHidden());
        QApplication::processEvents();
        QCOMPARE(ViewOf(window), before);
        // The same row is current, but its value is now the copy's: four stars for Ilse.
        QCOMPARE(tree->currentIndex().data(TMessageModel::RawValueRole).toString(),
                 QStringLiteral("****"));

        PressHide(window);
        QVERIFY(!form->PatientHidden());
        QApplication::processEvents();
        QCOMPARE(ViewOf(window), before);
        QCOMPARE(tree->currentIndex().data(TMessageModel::RawValueRole).toString(),
                 QStringLiteral("Ilse"));
    }

    // A referral with every identifying field of the rule filled: hidden,
    // no word of any of them shows in the Message window, opened whole.
    void everyIdentifyingField() {
        std::string segments;
        QStringList words;
        std::string_view open;
        for (const THl7IdentifyingField& f : Hl7IdentifyingFields()) {
            // Consecutive fields of one segment go into one element; a change of segment closes
            // the element and opens the next. `open` is only a view and is read once more after
            // the loop for the last closing tag, so the characters of the segment names must
            // outlive the loop.
            if (f.segment != open) {
                if (!open.empty())
                    segments += "</" + std::string(open) + ">";
                open = f.segment;
                segments += "<" + std::string(open) + ">";
                // OBX-2 gives the type of the value in OBX-5, so it is written ahead of the
                // segment's identifying fields.
                if (open == "OBX")
                    segments += "<OBX.2>FT</OBX.2>";
            }
            const std::string tag = std::string(f.segment) + "." + std::to_string(f.number);
            // A word of its own for each field, such as SecPID5 for PID.5, so a failure tells
            // which field leaked.
            const std::string word = "Sec" + std::string(f.segment) + std::to_string(f.number);
            // An address keeps its state and country (components 4 and 6).
            const std::string value =
                f.kind == THl7IdentifierKind::Date ? "1970" + std::to_string(1000 + f.number)
                : f.kind == THl7IdentifierKind::Address
                    ? word + "^" + word + "&amp;x^" + word + "^NV^" + word + "^USA"
                    : word + "^" + word + "&amp;x^^" + word;
            // The part of the value that must disappear. Field 7 as a date is written 19701007:
            // the year 1970 may stay, so 1007 is looked for. Other kinds repeat their word in
            // several components and before a subcomponent separator, and one word covers them
            // all.
            words << (f.kind == THl7IdentifierKind::Date ? QString::number(1000 + f.number)
                                                         : QString::fromStdString(word));
            segments += "<" + tag + ">" + value + "</" + tag + ">";
        }
        segments += "</" + std::string(open) + ">";
        const std::string referral = "<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;"
                                     "</MSH.2></MSH>" +
                                     segments + "</REF_I12></HL7XML>";
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        FilesOf(*form).OpenLocalFile(Write("full.xml", referral));
        PressHide(form.get());
        QVERIFY(form->PatientHidden());
        QTest::keyClick(form.get(), Qt::Key_U, Qt::ControlModifier);
        TMessageWindow* window = form->findChild<TMessageLink*>()->Window();
        QVERIFY(window);
        // TreeTexts reads open rows only, so every row is opened before the texts are taken.
        window->Tree()->expandAll();
        const QStringList texts = TreeTexts(window);
        // Guards against a walk that found next to nothing. With three strings a cell, more than
        // 400 strings means at least 134 cells.
        QVERIFY(texts.size() > 400);
        for (const QString& text : texts)
            for (const QString& word : words)
                QVERIFY2(!text.contains(word), qPrintable(word + QStringLiteral(" in ") + text));
        // Shown again, every word is there.
        PressHide(window);
        // The counterpart of the loop above: the words can be found in the same tree once hiding
        // is off, so it was hiding that removed them. It needs the rows to have stayed open across
        // the toggle.
        const QString all = TreeTexts(window).join(u'\n');
        for (const QString& word : words)
            QVERIFY2(all.contains(word), qPrintable(word));
    }

    // The Compare window follows: both sides hidden while the patient is,
    // shown again after.
    void theCompareWindowFollows() {
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        const std::string shownPath = Write("in.xml", kReferral);
        FilesOf(*form).OpenLocalFile(shownPath);
        std::string other = kReferral;
        // "Quellmann^Ilse" is 14 characters and its replacement is as long. Equal lengths give
        // equal stars, so the names differ when shown and match when hidden.
        other.replace(other.find("Quellmann^Ilse"), 14, "Quellmann^Ilsa");
        other.replace(other.find("555-0147"), 8, "555-0148");
        // Builds one side straight from a string, so no second file has to be opened. The document
        // and its reading are shared pointers, which keeps both alive in the TCompareSide after
        // the lambda returns.
        const auto side = [](const std::string& line, const char* name) {
            auto document = std::make_shared<TXMLDocument>();
            document->LoadFromXML(line);
            auto reading = std::make_shared<TReferralReading>();
            reading->SetDocument(*document);
            return TCompareSide{document, reading, QString::fromLatin1(name), line};
        };
        TCompareLink* link = form->findChild<TCompareLink*>();
        QVERIFY(link);
        link->Compare(side(kReferral, "in.xml"), side(other, "other.xml"));
        TCompareWindow* window = link->Window();
        QVERIFY(window);
        // Every field, the equal ones too: hidden, the two names are equal.
        window->OnlyDifferences()->setChecked(false);
        // Asks the window for its model on each call, so the same lambda reads the rows as they
        // are before, during and after hiding.
        const auto texts = [&] {
            QStringList all;
            QAbstractItemModel* model = window->Model();
            for (int r = 0; r < model->rowCount(); ++r)
                for (int c = 0; c < model->columnCount(); ++c) {
                    all << model->index(r, c).data().toString()
                        << model->index(r, c).data(TCompareModel::RawValueRole).toString();
                }
            return all.join(u'\n');
        };
        QVERIFY(texts().contains(QStringLiteral("Ilsa")));

        PressHide(form.get());
        QVERIFY(form->PatientHidden());
        const QString hidden = texts();
        // "555-014" is the common start of both telephone numbers, 0147 and 0148, so one entry
        // covers the two sides.
        for (const char* secret : {"Quellmann", "Ilse", "Ilsa", "555-014"})
            QVERIFY2(!hidden.contains(QLatin1String(secret)), secret);
        QVERIFY(hidden.contains(QStringLiteral("****")));

        PressHide(form.get());
        QVERIFY(!form->PatientHidden());
        // Ilsa stands only in the second side and Ilse only in the first, so these two lines prove
        // that both sides came back.
        QVERIFY(texts().contains(QStringLiteral("Ilsa")));
        QVERIFY(texts().contains(QStringLiteral("Ilse")));
    }

    // The Referral window's letter follows: written from the copy while the
    // patient is hidden.
    void theLetterFollows() {
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        FilesOf(*form).OpenLocalFile(Write("in.xml", kReferral));
        QTest::keyClick(form.get(), Qt::Key_R, Qt::ControlModifier);
        TReferralWindow* window = form->findChild<TReferralLink*>()->Window();
        QVERIFY(window);
        QVERIFY(window->Text()->toPlainText().contains(QStringLiteral("Quellmann")));
        PressHide(form.get());
        const QString hidden = window->Text()->toPlainText();
        QVERIFY2(!HoldsASecret(hidden), qPrintable(hidden));
        // Stars must be present, so a letter that had merely become empty would not pass.
        QVERIFY(hidden.contains(QStringLiteral("*********")));
        PressHide(form.get());
        QVERIFY(window->Text()->toPlainText().contains(QStringLiteral("Quellmann")));
    }

    // A Connect while the patient is hidden: the referral that arrives is
    // shown hidden, and a line that does not parse is not quoted.
    void aConnectWhileHidden() {
        SKIP_WITHOUT_PORT_21();
        // One script for each connection: the first click receives a good referral, the second a
        // line whose tags do not match.
        LineServer server(21, {LineServer::Reply(kReferral + "\n"),
                               LineServer::Reply("<PID><PID.5>Quellmann</PID.6></PID>\n")});
        QVERIFY2(server.ok(), server.error().c_str());
        BoxWatcher boxes;
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        PressHide(form.get());
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QCOMPARE(boxes.Take().size(), 0u);
        const GridRows shown = ReadGrid(*form->StringGrid1);
        QCOMPARE(shown.at(2).at(1), std::string("*********^****^*****"));
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        const std::vector<SeenBox> seen = boxes.Take();
        QCOMPARE(seen.size(), 1u);
        QVERIFY2(!HoldsASecret(QString::fromStdString(seen[0].text)), seen[0].text.c_str());
        QVERIFY(
            QString::fromStdString(seen[0].text)
                .endsWith(QStringLiteral("(The line is not quoted while the patient is hidden.)")));
        // The failed second exchange leaves the first referral in the grid, still hidden.
        QCOMPARE(ReadGrid(*form->StringGrid1), shown);
    }

    // The copy of a large document is made while the window stays alive;
    // Escape ends it, and nothing changes: hiding stays off, the grid as it
    // was, no box.
    void escapeEndsHiding() {
        // Many small elements, which take long to parse, in one element that
        // is no segment.
        const std::size_t end = kReferral.find("</REF_I12>");
        // The filler goes in just before the closing REF_I12 tag, so PID keeps its place in the
        // grid and can be checked as in the small referral.
        std::string line = kReferral.substr(0, end) + "<filler>";
        // Four bytes an element make about ten million elements. The size has to stay below the 64
        // MiB above which a file is refused.
        while (line.size() < 40'000'000)
            line += "<a/>";
        line += "</filler>" + kReferral.substr(end);
        BoxWatcher boxes;
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        FilesOf(*form).OpenLocalFile(Write("large.xml", line));
        const GridRows shown = ReadGrid(*form->StringGrid1);
        QCOMPARE(shown.at(2).at(1), std::string("Quellmann^Ilse^Marta"));
        bool pressed = false;
        QTimer poll;
        poll.setInterval(5);
        QObject::connect(&poll, &QTimer::timeout, form.get(), [&] {
            // Runs inside the event loop that turns while the copy is made. `pressed` limits it to
            // one Escape, and shows afterwards that there was a wait to interrupt.
            if (!pressed && form->Exchanging()) {
                pressed = true;
                QTest::keyClick(form->Button1, Qt::Key_Escape);
            }
        });
        // Started only after the file has been opened: loading a large file can make Exchanging()
        // true as well, and the Escape would then end the load instead of the hiding.
        poll.start();
        PressHide(form.get());
        poll.stop();
        QVERIFY2(pressed, "the copy was made without a wait");
        QVERIFY(!form->Exchanging());
        QVERIFY(!form->PatientHidden());
        QCOMPARE(ReadGrid(*form->StringGrid1), shown);
        QCOMPARE(boxes.Take().size(), 0u);
    }

    // Hiding is on before anything is shown: what comes is shown hidden, a
    // document that cannot be hidden is not shown at all, and turning hiding
    // on for one shown says why and leaves it off.
    void documentsThatComeWhileHidden() {
        BoxWatcher boxes;
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        PressHide(form.get());
        QVERIFY(form->PatientHidden());
        // With no document there is nothing to copy, so hiding turns on at once and without a box.
        QCOMPARE(boxes.Take().size(), 0u);

        FilesOf(*form).OpenLocalFile(Write("in.xml", kReferral));
        QCOMPARE(ReadGrid(*form->StringGrid1).at(2).at(1), std::string("*********^****^*****"));
        QCOMPARE(FilesOf(*form).Kept(), std::optional<std::string>(kReferral));

        // A line that does not parse: its error does not quote the line.
        const GridRows shown = ReadGrid(*form->StringGrid1);
        // The failing open runs through Guarded, and its error is then read from the box that was
        // seen.
        Guarded([&] {
            FilesOf(*form).OpenLocalFile(Write("bad.xml", "<PID><PID.5>Quellmann</PID.6></PID>"));
        });
        std::vector<SeenBox> bad = boxes.Take();
        QCOMPARE(bad.size(), 1u);
        // The whole text is compared: it may name the tags and the line number, but not the
        // field's value.
        QCOMPARE(QString::fromStdString(bad[0].text),
                 QStringLiteral("Opening and ending tag mismatch: PID.5 line 1 and PID.6\r\n"
                                "Line: 1\r\n(The line is not quoted while the patient is "
                                "hidden.)"));
        QCOMPARE(ReadGrid(*form->StringGrid1), shown);

        // The bytes are the same plain ASCII as before; only the declared encoding differs. The
        // document can therefore be read and shown, but no copy of it can be made.
        const std::string sjis = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>" + kReferral;
        const QString refusal = QStringLiteral(
            "A de-identified copy cannot be made of a document in Shift_JIS: only UTF-8, "
            "US-ASCII, ISO-8859 and windows-125x documents can be rewritten character for "
            "character.");
        Guarded([&] { FilesOf(*form).OpenLocalFile(Write("sjis.xml", sjis)); });
        std::vector<SeenBox> seen = boxes.Take();
        QCOMPARE(seen.size(), 1u);
        QCOMPARE(QString::fromStdString(seen[0].text), refusal);
        // Unlike the line that does not parse, which left the earlier grid in place, this document
        // has been taken in. The grid is emptied rather than left showing another message.
        QCOMPARE(ReadGrid(*form->StringGrid1), EmptyGrid());

        // Shown with hiding off, it cannot be hidden: it stays shown, and off.
        PressHide(form.get());
        // The press turns hiding off, which needs no copy, and the document held behind the empty
        // grid appears.
        QVERIFY(!form->PatientHidden());
        QCOMPARE(ReadGrid(*form->StringGrid1).at(2).at(1), std::string("Quellmann^Ilse^Marta"));
        PressHide(form.get());
        seen = boxes.Take();
        // One box for two presses: turning hiding off was silent, and only the attempt to turn it
        // on again was refused.
        QCOMPARE(seen.size(), 1u);
        QCOMPARE(QString::fromStdString(seen[0].text), refusal);
        QVERIFY(!form->PatientHidden());
        QCOMPARE(ReadGrid(*form->StringGrid1).at(2).at(1), std::string("Quellmann^Ilse^Marta"));
    }
};

// Supplies main for this test class. The moc output is included after it because a class with
// Q_OBJECT is defined in this .cpp and not in a header.
REFERRAL_QTEST_MAIN(HidePatientTest)

#include "hide_patient_test.moc"
