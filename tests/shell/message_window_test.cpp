// SPDX-License-Identifier: Apache-2.0
// The Message window driven as a user drives it: Ctrl+U on the main window,
// the document of each load, find, copy, keys, closing with the main window.
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolTip>
#include <QTreeView>
#include <QTreeWidget>
#include <memory>
#include <string>

#include "shell/Client_unit.h"
#include "shell/message_window.h"
#include "tests/shell/form_test_support.h"
#include "tests/shell/shell_test_support.h"
#include "tests/support/line_server.h"
#include "tests/support/port21.h"

namespace {

// Checks the Message window through a real main form: each test makes its own form, shows it
// active so that focus and shortcuts work, opens the window with Ctrl+U and compares what its
// tree, title and find field then hold. Documents arrive either through Load, which skips the
// network, or, in followsAConnect, from a scripted server on port 21. The window's current row is
// the shared state most checks rest on: searches, grid clicks, marks and arrow keys move it, and
// CurrentNode and CurrentValue read it back. The sample below is one line, and several searches
// depend on which names and values repeat in it.
const char kSample[] =
    "<?xml version=\"1.0\"?><HL7XML><REF_I12><MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2>"
    "<MSH.9>REF^I12</MSH.9><MSH.12>2.5</MSH.12></MSH><PID><PID.5>Quellmann^Ilse^Marta</PID.5>"
    "<PID.8>F</PID.8></PID><!--note--><AL1><AL1.4>SV</AL1.4></AL1></REF_I12></HL7XML>";

// Looks the link up among the form's descendants, so tests need no accessor on the form; findChild
// gives null if there is none.
TMessageLink* LinkOf(TForm1& form) {
    return form.findChild<TMessageLink*>();
}

// Sends the key to the form itself, whatever control has the focus. The result is null when the
// form has no link, so callers that go on to use the window check it first or rely on an earlier
// test having done so.
TMessageWindow* OpenWith(TForm1& form) {
    QTest::keyClick(&form, Qt::Key_U, Qt::ControlModifier);
    TMessageLink* link = LinkOf(form);
    return link ? link->Window() : nullptr;
}

// Loads the document into the main window and walks it, as a receipt does;
// a walk that stops says so to the Message window before its error.
void Load(TForm1& form, const std::string& xml, const QString& source) {
    try {
        form.ShowLine(xml, source);
    } catch (const std::exception&) {
    }
}

QString CurrentNode(TMessageWindow& window) {
    return window.Tree()
        ->currentIndex()
        .siblingAtColumn(TMessageModel::NodeColumn)
        .data()
        .toString();
}

QString CurrentValue(TMessageWindow& window) {
    return window.Tree()
        ->currentIndex()
        .siblingAtColumn(TMessageModel::ValueColumn)
        .data()
        .toString();
}

// Types into the find field and presses Enter (Shift+Enter backwards), then
// waits for the search to end.
void Find(TMessageWindow& window, const QString& text, bool backwards = false) {
    QLineEdit* field = window.FindField();
    // Text that is already in the field is not typed again, so a repeated call sends Enter alone
    // and steps on to the next match. New text replaces the old because everything is selected
    // first.
    if (field->text() != text) {
        field->selectAll();
        QTest::keyClicks(field, text);
    }
    QTest::keyClick(field, Qt::Key_Return, backwards ? Qt::ShiftModifier : Qt::NoModifier);
    // The search may still be running when the key click returns, so the result is read only after
    // it ends. On a timeout this returns from Find alone: the failure is recorded, but the calling
    // test goes on to its next check.
    QTRY_VERIFY(!window.Searching());
}

// Accepts Ctrl+U's shortcut override, as a line edit under X does for its
// "delete the whole line".
class ClaimCtrlU : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Qt sends ShortcutOverride before it matches shortcuts; a widget that accepts it gets the
        // key as ordinary input and the shortcut does not fire.
        if (event->type() == QEvent::ShortcutOverride) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // The modifiers are compared exactly, so Ctrl+Shift+U, for one, passes through
            // untouched.
            if (key->key() == Qt::Key_U && key->modifiers() == Qt::ControlModifier) {
                event->accept();
                // Returning true also keeps the event from the watched widget, so the accepted
                // state set here is the final answer.
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

class MessageWindowTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function, so the reset comes before that test makes its
    // form.
    void init() { ResetHistory(); }

    void opensAndRaises() {
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        QWidget* focusBefore = QApplication::focusWidget();
        TMessageWindow* window = OpenWith(*form);
        QVERIFY(window);
        QVERIFY(window->isVisible());
        QVERIFY(window->isWindow());
        QCOMPARE(window->windowTitle(), QStringLiteral("Message"));
        QVERIFY(!window->isModal());
        QVERIFY(window->minimumSize() != window->maximumSize());
        QVERIFY(window->Placeholder()->isVisible());
        QCOMPARE(window->Placeholder()->text(),
                 QStringLiteral("No message has been received yet."));
        // Once open, the key raises the same window.
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QCOMPARE(OpenWith(*form), window);
        int windows = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            windows += qobject_cast<TMessageWindow*>(w) ? 1 : 0;
        QCOMPARE(windows, 1);
        // The main window's own focus is where it was.
        QCOMPARE(form->focusWidget(), focusBefore);
    }

    // The address box's own Ctrl+U (delete the line) gives way to the window.
    void keyFromTheAddressBox() {
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        // Under X the box's line edit claims the key before any shortcut sees
        // it; the offscreen platform binds nothing to it, so the claim is made
        // here as the line edit makes it there.
        ClaimCtrlU claim;
        form->ComboBox1->installEventFilter(&claim);
        // The filter sits on both the box and its inner line edit, so the claim is made whichever
        // of the two receives the override event.
        form->ComboBox1->lineEdit()->installEventFilter(&claim);
        form->ComboBox1->setFocus();
        QTest::keyClick(form->ComboBox1, Qt::Key_U, Qt::ControlModifier);
        QVERIFY(LinkOf(*form)->Window());
        // Had the line edit acted on the key, the address would have been deleted; the unchanged
        // text shows that the window alone took it.
        QCOMPARE(form->ComboBox1->currentText(), QStringLiteral("127.0.0.1"));
    }

    void followsEachDocument() {
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        TMessageWindow* window = OpenWith(*form);
        QVERIFY(window);
        Load(*form, kSample, QStringLiteral("127.0.0.1"));
        QCOMPARE(window->windowTitle(), QStringLiteral("Message - 127.0.0.1"));
        QVERIFY(window->Tree()->isVisible());
        QVERIFY(!window->Placeholder()->isVisible());
        // The first two levels are open: HL7XML and REF_I12, not the segments.
        TMessageModel* model = window->Model();
        // Row 0 at the top is HL7XML and its row 0 is REF_I12. The sample's XML declaration gets
        // no row ahead of them.
        const QModelIndex root = model->index(0, 0);
        const QModelIndex message = model->index(0, 0, root);
        QVERIFY(window->Tree()->isExpanded(root));
        QVERIFY(window->Tree()->isExpanded(message));
        QVERIFY(!window->Tree()->isExpanded(model->index(0, 0, message)));

        Load(*form, "<HL7XML><REF_I12><OBX><OBX.5>second</OBX.5></OBX></REF_I12></HL7XML>",
             QStringLiteral("host.example"));
        QCOMPARE(window->windowTitle(), QStringLiteral("Message - host.example"));
        // The word occurs only as the value of OBX.5, so landing there shows that the search runs
        // over the second document, and that it reaches a row below a segment that starts closed.
        Find(*window, QStringLiteral("second"));
        QCOMPARE(CurrentNode(*window), QStringLiteral("OBX.5"));
    }

    // Opened after a load, it shows what is loaded.
    void opensOnTheLoadedDocument() {
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        Load(*form, kSample, QStringLiteral("127.0.0.1"));
        TMessageWindow* window = OpenWith(*form);
        QVERIFY(window);
        QCOMPARE(window->windowTitle(), QStringLiteral("Message - 127.0.0.1"));
        QCOMPARE(window->Model()->index(0, 0).data().toString(), QStringLiteral("HL7XML"));
    }

    // Ctrl+U opens at the node of the grid's current cell, and raising the
    // open window goes to the current cell's node again.
    void opensAtTheCurrentCell() {
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        Load(*form, kSample, QStringLiteral("127.0.0.1"));
        QTest::mouseClick(form->StringGrid1, Qt::LeftButton, {},
                          form->StringGrid1->CellRect(2, 2).center());
        TMessageWindow* window = OpenWith(*form);
        QVERIFY(window);
        QCOMPARE(CurrentNode(*window), QStringLiteral("PID.8"));
        QCOMPARE(CurrentValue(*window), QStringLiteral("F = Female"));
        QVERIFY(ShowActive(form.get()));
        QTest::mouseClick(form->StringGrid1, Qt::LeftButton, {},
                          form->StringGrid1->CellRect(1, 4).center());
        window->Tree()->setCurrentIndex(QModelIndex());
        QCOMPARE(OpenWith(*form), window);
        QCOMPARE(CurrentNode(*window), QStringLiteral("AL1.4"));

        // Opened after a walk that stopped: at the element that stopped it.
        auto failed = NewForm();
        QVERIFY(ShowActive(failed.get()));
        Load(*failed,
             "<HL7XML><REF_I12><PID><PID.5>a</PID.5><PID.8><b/></PID.8></PID></REF_I12></HL7XML>",
             QString());
        QTest::mouseClick(failed->StringGrid1, Qt::LeftButton, {},
                          failed->StringGrid1->CellRect(1, 1).center());
        TMessageWindow* stopped = OpenWith(*failed);
        QVERIFY(stopped);
        QCOMPARE(CurrentNode(*stopped), QStringLiteral("PID.8"));
    }

    void marksWhereTheWalkStopped() {
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        TMessageWindow* window = OpenWith(*form);
        Load(*form,
             "<HL7XML><REF_I12><PID><PID.5>a</PID.5><PID.8><b/></PID.8></PID></REF_I12></HL7XML>",
             QString());
        const IXMLNode& pid8 = form->XMLDocument1->ChildNodes()
                                   .Item(0)
                                   .ChildNodes()
                                   .Item(0)
                                   .ChildNodes()
                                   .Item(0)
                                   .ChildNodes()
                                   .Item(1);
        emit form->WalkStopped(&pid8);
        QCOMPARE(CurrentNode(*window), QStringLiteral("PID.8"));
        QCOMPARE(window->Tree()->currentIndex().data(Qt::AccessibleDescriptionRole).toString(),
                 QStringLiteral("The walk stopped at this element"));
        QVERIFY(window->Tree()->isExpanded(window->Tree()->currentIndex().parent()));
    }

    // Ctrl+F1 shows the current row's tooltip, as the mouse would: a long
    // value whole, the element the walk stopped at with its mark.
    void showsTheTooltipFromTheKeyboard() {
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        TMessageWindow* window = OpenWith(*form);
        QVERIFY(window && QTest::qWaitForWindowActive(window));
        const std::string longValue(300, 'q');
        Load(*form,
             "<HL7XML><REF_I12><PID><PID.5>" + longValue +
                 "z</PID.5><PID.8><b/></PID.8>"
                 "</PID></REF_I12></HL7XML>",
             QString());
        const IXMLNode& pid =
            form->XMLDocument1->ChildNodes().Item(0).ChildNodes().Item(0).ChildNodes().Item(0);
        QTreeView* tree = window->Tree();
        tree->setFocus();
        struct Case {
            const IXMLNode* node;
            const char* shown; // a text the tooltip holds
        };
        for (const Case& c :
             {Case{&pid.ChildNodes().Item(0), "qz"},
              Case{&pid.ChildNodes().Item(1), "The walk stopped at this element"}}) {
            QToolTip::hideText();
            if (c.node == &pid.ChildNodes().Item(1))
                window->MarkStop(c.node);
            else
                QVERIFY(window->SelectNode(c.node));
            QTest::keyClick(tree, Qt::Key_F1, Qt::ControlModifier);
            QTRY_VERIFY(QToolTip::isVisible());
            QVERIFY2(QToolTip::text().contains(QLatin1String(c.shown)),
                     qPrintable(QToolTip::text()));
        }
        // The next key takes it away.
        QTest::keyClick(tree, Qt::Key_Up);
        QTRY_VERIFY(!QToolTip::isVisible());
    }

    // Each Connect that loads a document shows it, also when its walk fails,
    // which then selects and marks the failing element; a grid cell selects
    // the node the walk wrote there.
    void followsAConnect() {
        SKIP_WITHOUT_PORT_21();
        const std::string failing = "<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1></MSH>"
                                    "<PID><PID.5>Cedar^Carl</PID.5><PID.8><x/></PID.8></PID>"
                                    "</REF_I12></HL7XML>";
        LineServer server(
            21, std::vector<LineServer::Script>{LineServer::Reply(std::string(kSample) + "\n"),
                                                {LineServer::Close()},
                                                LineServer::Reply(failing + "\n")});
        QVERIFY2(server.ok(), server.error().c_str());
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        TMessageWindow* window = OpenWith(*form);
        BoxWatcher watcher;
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QVERIFY(watcher.seen().empty());
        QCOMPARE(window->windowTitle(), QStringLiteral("Message - 127.0.0.1"));
        QCOMPARE(window->Model()->index(0, 0).data().toString(), QStringLiteral("HL7XML"));

        QTest::mouseClick(form->StringGrid1, Qt::LeftButton, {},
                          form->StringGrid1->CellRect(1, 2).center());
        QCOMPARE(CurrentNode(*window), QStringLiteral("PID.5"));
        QCOMPARE(CurrentValue(*window), QStringLiteral("Quellmann^Ilse^Marta"));
        QTest::mouseClick(form->StringGrid1, Qt::LeftButton, {},
                          form->StringGrid1->CellRect(0, 4).center());
        QCOMPARE(CurrentNode(*window), QStringLiteral("AL1"));
        QTest::mouseClick(form->StringGrid1, Qt::LeftButton, {},
                          form->StringGrid1->CellRect(0, 0).center());
        QCOMPARE(CurrentNode(*window), QStringLiteral("REF_I12"));
        // A cell the walk did not write selects nothing.
        QTest::mouseClick(form->StringGrid1, Qt::LeftButton, {},
                          form->StringGrid1->CellRect(8, 3).center());
        QVERIFY(window->Tree()->selectionModel()->selectedRows().isEmpty());

        // A receipt that loads nothing leaves the document shown.
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QCOMPARE(watcher.seen().size(), std::size_t{1});
        QCOMPARE(window->Model()->index(0, 0).data().toString(), QStringLiteral("HL7XML"));
        QTest::mouseClick(form->StringGrid1, Qt::LeftButton, {},
                          form->StringGrid1->CellRect(1, 2).center());
        QCOMPARE(CurrentNode(*window), QStringLiteral("PID.5"));

        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QCOMPARE(watcher.seen().size(), std::size_t{2});
        QCOMPARE(watcher.seen().back().text,
                 std::string("Element does not contain a single text node."));
        QCOMPARE(CurrentNode(*window), QStringLiteral("PID.8"));
        QCOMPARE(window->Tree()->currentIndex().data(Qt::AccessibleDescriptionRole).toString(),
                 QStringLiteral("The walk stopped at this element"));
        QVERIFY(window->Tree()->isExpanded(window->Tree()->currentIndex().parent()));
        QCOMPARE(window->Model()->RowAt(window->Tree()->currentIndex()).node,
                 form->FieldNode.get());
    }

    // The check runs with each load: its problems under the tree, headed by
    // their counts; a problem selects its node; Enter on a row with problems
    // takes the focus to them; a field's cell says its errors.
    void problems() {
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        TMessageWindow* window = OpenWith(*form);
        QVERIFY(window);
        QCOMPARE(window->ProblemList()->topLevelItemCount(), 0);
        Load(*form, kSample, QString());
        QVERIFY(QTest::qWaitForWindowActive(window));
        QCOMPARE(window->ProblemsHeading()->text(), QStringLiteral("Problems: 7 errors"));
        QCOMPARE(window->ProblemList()->accessibleDescription(),
                 QStringLiteral("Problems: 7 errors"));
        QTreeWidget* list = window->ProblemList();
        QStringList rows;
        for (int i = 0; i < list->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* item = list->topLevelItem(i);
            rows << item->text(0) + "|" + item->text(1) + "|" + item->text(2) + "|" + item->text(3);
        }
        QCOMPARE(rows, QStringList({
                           "Error|MSH-7|Date/Time Of Message|required but empty",
                           "Error|MSH-10|Message Control ID|required but empty",
                           "Error|MSH-11|Processing ID|required but empty",
                           "Error|PROVIDER_CONTACT|Provider contact|REF_I12 needs the group "
                           "PROVIDER_CONTACT; it is missing",
                           "Error|PID-3|Patient Identifier List|required but empty",
                           "Error|AL1-1|Set ID - AL1|required but empty",
                           "Error|AL1-3|Allergen Code/Mnemonic/Description|required but empty",
                       }));

        // A problem selects its node in the tree; the focus stays in the list.
        list->setFocus();
        list->setCurrentItem(list->topLevelItem(5));
        QCOMPARE(CurrentNode(*window), QStringLiteral("AL1"));
        QVERIFY(list->hasFocus());

        // Enter on a row with problems: the list, at that row's problems.
        window->Tree()->setFocus();
        const IXMLNode& pid = form->Reading().Messages()[0].element->ChildNodes().Item(1);
        QVERIFY(window->SelectNode(&pid));
        QCOMPARE(CurrentNode(*window), QStringLiteral("PID"));
        QTest::keyClick(window->Tree(), Qt::Key_Return);
        QVERIFY(list->hasFocus());
        QCOMPARE(list->currentItem(), list->topLevelItem(3));
        QCOMPARE(list->selectedItems().size(), 2);
        QVERIFY(list->topLevelItem(4)->isSelected());
        QCOMPARE(CurrentNode(*window), QStringLiteral("PID"));
        // A row without problems keeps the focus.
        window->Tree()->setFocus();
        QVERIFY(window->SelectNode(&pid.ChildNodes().Item(0))); // PID.5
        QTest::keyClick(window->Tree(), Qt::Key_Enter);
        QVERIFY(window->Tree()->hasFocus());

        // A clean document: no problems, and the heading says so.
        const std::string clean =
            "<HL7XML><REF_I12><MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2><MSH.7>20261221093015"
            "</MSH.7><MSH.9>REF^I12^REF_I12</MSH.9><MSH.10>1</MSH.10><MSH.11>P</MSH.11>"
            "<MSH.12>2.5</MSH.12></MSH><PRD><PRD.1>RP</PRD.1></PRD><PID><PID.3>1</PID.3>"
            "<PID.5>Q^I</PID.5><PID.8>X</PID.8></PID></REF_I12></HL7XML>";
        Load(*form, clean, QString());
        QCOMPARE(window->ProblemsHeading()->text(), QStringLiteral("Problems: 1 warning"));
        QCOMPARE(list->topLevelItemCount(), 1);
        // PID-8's cell (1, 4 in the grid's rows of PID) says its warning first.
        const IXMLNode* pid8 = form->Problems().All().front().field;
        QVERIFY(pid8);
        QCOMPARE(QString::fromStdString(pid8->NodeName()), QStringLiteral("PID.8"));
        TStringGrid* grid = form->StringGrid1;
        bool described = false;
        for (int row = 0; row < kGridRows; ++row) {
            for (int col = 1; col < kGridColumns; ++col) {
                if (form->Reading().CellNode(col, row) != pid8)
                    continue;
                QVERIFY(grid->ToolTipText(col, row).startsWith(
                    "Warning: PID-8 Administrative Sex: \"X\" is not a code of table 0001\n"));
                described = true;
            }
        }
        QVERIFY(described);
    }

    void find() {
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        TMessageWindow* window = OpenWith(*form);
        Load(*form, kSample, QString());
        QVERIFY(QTest::qWaitForWindowActive(window));
        QVERIFY(!window->FindField()->isVisible());
        QTest::keyClick(window->Tree(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(window->FindField()->isVisible());
        QVERIFY(window->FindField()->hasFocus());

        // Names and values, any case; on from the current row, round at the end.
        Find(*window, QStringLiteral("pid.8"));
        QCOMPARE(CurrentNode(*window), QStringLiteral("PID.8"));
        // The texts of a row's problems too: PID is where the missing
        // PROVIDER_CONTACT group of REF_I12 should have begun.
        Find(*window, QStringLiteral("i12"));
        QCOMPARE(CurrentNode(*window), QStringLiteral("REF_I12"));
        Find(*window, QStringLiteral("i12"));
        QCOMPARE(CurrentNode(*window), QStringLiteral("MSH.9"));
        Find(*window, QStringLiteral("i12"));
        QCOMPARE(CurrentNode(*window), QStringLiteral("PID"));
        Find(*window, QStringLiteral("i12"), true);
        QCOMPARE(CurrentNode(*window), QStringLiteral("MSH.9"));
        Find(*window, QStringLiteral("i12"), true);
        QCOMPARE(CurrentNode(*window), QStringLiteral("REF_I12"));
        Find(*window, QStringLiteral("required but empty"));
        QCOMPARE(CurrentNode(*window), QStringLiteral("MSH"));
        // Without a current row every row is looked at once, either way.
        window->Tree()->setCurrentIndex(QModelIndex());
        Find(*window, QStringLiteral("al1"));
        QCOMPARE(CurrentNode(*window), QStringLiteral("AL1"));
        window->Tree()->setCurrentIndex(QModelIndex());
        Find(*window, QStringLiteral("al1"), true);
        QCOMPARE(CurrentNode(*window), QStringLiteral("AL1.4"));
        window->Tree()->setCurrentIndex(QModelIndex());
        Find(*window, QStringLiteral("nowhere"), true);
        QCOMPARE(window->FindState()->text(), QStringLiteral("not found"));
        // The decoded texts the rows show: a code's meaning, alone or in a part.
        Find(*window, QStringLiteral("female"));
        QCOMPARE(CurrentNode(*window), QStringLiteral("PID.8"));
        QCOMPARE(CurrentValue(*window), QStringLiteral("F = Female"));
        Find(*window, QStringLiteral("severe"));
        QCOMPARE(CurrentNode(*window), QStringLiteral("AL1.4"));
        Find(*window, QStringLiteral("patient referral"));
        QCOMPARE(CurrentNode(*window), QStringLiteral("REF_I12"));
        Find(*window, QStringLiteral("patient referral"));
        QCOMPARE(CurrentNode(*window), QStringLiteral("MSH.9"));
        // A comment's text.
        Find(*window, QStringLiteral("NOTE"));
        QCOMPARE(CurrentNode(*window), QStringLiteral("#comment"));
        QVERIFY(!window->FindState()->isVisible());

        Find(*window, QStringLiteral("nowhere"));
        QCOMPARE(CurrentNode(*window), QStringLiteral("#comment"));
        QVERIFY(window->FindState()->isVisible());
        QCOMPARE(window->FindState()->text(), QStringLiteral("not found"));
        QCOMPARE(window->FindField()->accessibleDescription(), QStringLiteral("not found"));
        // Typing clears it; Escape closes the field and gives the tree the focus.
        QTest::keyClick(window->FindField(), Qt::Key_X);
        QVERIFY(!window->FindState()->isVisible());
        QTest::keyClick(window->FindField(), Qt::Key_Escape);
        QVERIFY(!window->FindField()->isVisible());
        QVERIFY(window->Tree()->hasFocus());
    }

    // A needle of 1,000 characters against a 32 MiB value of near misses (the
    // slowest shape for a naive search): the window keeps taking events
    // while the value is searched, Escape ends the search at once, and a
    // search left alone finds the needle past the value in another case.
    // The field takes no more than 1,000 characters.
    void findWithinALongValue() {
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        TMessageWindow* window = OpenWith(*form);
        std::string misses;
        misses.reserve(32u << 20);
        while (misses.size() < (32u << 20))
            misses += "\xC3\xA9"; // é
        const QString needle = QString(999, QChar(0xE9)) + QStringLiteral("!");
        Load(*form,
             "<HL7XML><REF_I12><OBX><OBX.5>" + misses + "</OBX.5></OBX><NTE><NTE.3>x" +
                 QString(999, QChar(0xC9)).toStdString() + "!</NTE.3></NTE></REF_I12></HL7XML>",
             QString());
        misses = std::string();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window->Tree(), Qt::Key_F, Qt::ControlModifier);
        QLineEdit* field = window->FindField();
        field->setText(needle);

        // Enter runs the first slice: it ends inside the value.
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY2(window->Searching(), "the value was searched whole within one slice");
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(!window->Searching());
        QVERIFY(!field->isVisible());
        QCOMPARE(CurrentNode(*window), QStringLiteral("HL7XML"));
        QTest::qWait(50);
        QCOMPARE(CurrentNode(*window), QStringLiteral("HL7XML"));

        // The longest time the event loop went without running a timer.
        QElapsedTimer clock;
        qint64 last = 0;
        qint64 longestGap = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, clock.elapsed() - last);
            last = clock.elapsed();
        });
        ticker.start(5);
        clock.start();
        QTest::keyClick(window->Tree(), Qt::Key_F, Qt::ControlModifier);
        QCOMPARE(field->text(), needle);
        last = clock.elapsed();
        longestGap = 0;
        const qint64 started = clock.elapsed();
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(!window->Searching(), 60000);
        qInfo("the search took %lld ms, the event loop waited at most %lld ms",
              clock.elapsed() - started, longestGap);
        QCOMPARE(CurrentNode(*window), QStringLiteral("NTE.3"));
        QVERIFY2(longestGap < 300, qPrintable(QString::number(longestGap)));

        field->selectAll();
        field->insert(QString(1500, QLatin1Char('a')));
        QCOMPARE(field->text().size(), 1000);
    }

    // Over the accessibility interfaces, as a screen reader reads it: the
    // selected row is the current row's place in the table (not within its
    // parent), and a cell knows that place. (Offscreen sends no accessibility
    // events; the test from outside reads the tree over AT-SPI.)
    void accessibleRowsAreTheTablesRows() {
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        TMessageWindow* window = OpenWith(*form);
        Load(*form, kSample, QString());
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTreeView* tree = window->Tree();
        tree->setFocus();
        // Down to PID, open it: PID.5 is the first row within PID, the fifth
        // of the table.
        for (int key : {Qt::Key_Down, Qt::Key_Down, Qt::Key_Down, Qt::Key_Right, Qt::Key_Down})
            QTest::keyClick(tree, Qt::Key(key));
        QCOMPARE(CurrentNode(*window), QStringLiteral("PID.5"));
        QCOMPARE(tree->currentIndex().row(), 0);

        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(tree);
        QVERIFY(iface != nullptr);
        QAccessibleTableInterface* table = iface->tableInterface();
        QVERIFY(table != nullptr);
        QCOMPARE(table->selectedRows(), QList<int>{4});
        QCOMPARE(table->selectedRowCount(), 1);
        QVERIFY(table->isRowSelected(4));
        QVERIFY(!table->isRowSelected(0));
        QCOMPARE(table->cellAt(4, 0)->text(QAccessible::Name), QStringLiteral("PID.5"));
        QCOMPARE(table->cellAt(4, 2)->text(QAccessible::Name),
                 QStringLiteral("Quellmann^Ilse^Marta"));
        QCOMPARE(table->cellAt(4, 0)->tableCellInterface()->rowIndex(), 4);
        QVERIFY(table->cellAt(4, 0)->state().selected);
        QVERIFY(table->cellAt(4, 0)->state().focused);
        QVERIFY(table->cellAt(3, 0)->state().expanded);
        QCOMPARE(table->selectedCellCount(), 3);
        // HL7XML, REF_I12, MSH, PID, PID.5, PID.8, the comment, AL1.
        QCOMPARE(table->rowCount(), 8);
        QCOMPARE(table->cellAt(0, 1)->tableCellInterface()->columnHeaderCells().value(0)->text(
                     QAccessible::Name),
                 QStringLiteral("HL7 name"));
        // A cell's number among the tree's children, and back.
        QAccessibleInterface* cell = table->cellAt(4, 2);
        QCOMPARE(iface->child(iface->indexOfChild(cell)), cell);
    }

    void copiesTheRawValue() {
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        TMessageWindow* window = OpenWith(*form);
        std::string value(500, 'x');
        Load(*form,
             "<HL7XML><REF_I12><OBX><OBX.5>" + value + "&amp;</OBX.5></OBX></REF_I12></HL7XML>",
             QString());
        QVERIFY(QTest::qWaitForWindowActive(window));
        window->Tree()->setFocus();
        QTest::keyClick(window->Tree(), Qt::Key_F, Qt::ControlModifier);
        Find(*window, QStringLiteral("obx.5"));
        QTest::keyClick(window->FindField(), Qt::Key_Escape);
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::keyClick(window->Tree(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromStdString(value + "&"));
        QVERIFY(CurrentValue(*window).size() < 300);
        // A row without a value leaves the clipboard as it was.
        QTest::keyClick(window->Tree(), Qt::Key_Left);
        QCOMPARE(CurrentNode(*window), QStringLiteral("OBX"));
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        QTest::keyClick(window->Tree(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    }

    // The standard tree keys open and close rows.
    void treeKeys() {
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        TMessageWindow* window = OpenWith(*form);
        Load(*form, kSample, QString());
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTreeView* tree = window->Tree();
        tree->setFocus();
        QCOMPARE(CurrentNode(*window), QStringLiteral("HL7XML"));
        QTest::keyClick(tree, Qt::Key_Down);
        // HL7XML and REF_I12 are open from the load, so two presses lead from the root to MSH, the
        // first closed row.
        QTest::keyClick(tree, Qt::Key_Down);
        QCOMPARE(CurrentNode(*window), QStringLiteral("MSH"));
        QVERIFY(!tree->isExpanded(tree->currentIndex()));
        QTest::keyClick(tree, Qt::Key_Right);
        QVERIFY(tree->isExpanded(tree->currentIndex()));
        QTest::keyClick(tree, Qt::Key_Down);
        QCOMPARE(CurrentNode(*window), QStringLiteral("MSH.1"));
        // Left does two things in turn: on the leaf MSH.1 it moves to the parent MSH, and on the
        // open MSH it closes the row without moving.
        QTest::keyClick(tree, Qt::Key_Left);
        QCOMPARE(CurrentNode(*window), QStringLiteral("MSH"));
        QTest::keyClick(tree, Qt::Key_Left);
        QVERIFY(!tree->isExpanded(tree->currentIndex()));
    }

    void closesWithTheMainWindow() {
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        // QPointer turns null when its object is destroyed, which lets the test tell the two
        // stages apart: closing the form only hides the window, and destroying the form deletes
        // it.
        QPointer<TMessageWindow> window = OpenWith(*form);
        QVERIFY(window && window->isVisible());
        form->close();
        QVERIFY(!window->isVisible());
        form.reset();
        QVERIFY(!window);
    }
};

REFERRAL_QTEST_MAIN(MessageWindowTest)
#include "message_window_test.moc"
