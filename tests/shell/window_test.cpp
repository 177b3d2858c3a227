// SPDX-License-Identifier: Apache-2.0
// The main window as built: geometry, texts, fonts, colours, flags, focus, the
// keyboard on the button and the combo box, completion, and the memo's bytes.
#include <QAccessible>
#include <QClipboard>
#include <QFontDatabase>
#include <QFontInfo>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QToolTip>
#include <memory>

#include "display/referral_walk.h"
#include "shell/Client_unit.h"
#include "shell/cell_tooltip.h"
#include "shell/window_errors.h"
#include "tests/shell/form_test_support.h"
#include "tests/shell/shell_test_support.h"

namespace {

// Keeps the button's own keyboard behaviour observable without connecting.
void DetachConnect(TForm1& form) {
    // Null receiver and null slot match every connection of this signal, a QSignalSpy included, so
    // call this before attaching a spy to clicked.
    QObject::disconnect(form.Button1, &QPushButton::clicked, nullptr, nullptr);
}

} // namespace

// Qt Test runs each private slot as a test; a slot named like another with _data appended supplies
// the rows for it. Each test builds its own form through NewForm() and drops it on return, so no
// widget state passes from one row to the next. A failed QCOMPARE or QVERIFY returns from the slot
// at once, which later lines rely on when they index or dereference what was just checked. The moc
// output is included at the end because this Q_OBJECT class is defined in a source file.
class WindowTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before every test and before each data row, so a history written for one
    // row does not reach the next form. It has to come before NewForm(), because the form reads
    // the history while it is built.
    void init() { ResetHistory(); }

    void window() {
        auto form = NewForm();
        // Form1 is a global that points to the live form; the end of this test checks that it is
        // null again once the form is destroyed.
        QCOMPARE(Form1, form.get());
        QCOMPARE(form->windowTitle(), QStringLiteral("Client"));
        QCOMPARE(form->size(), QSize(898, 349));
        // Equal minimum and maximum sizes are what keep the user from resizing the window.
        QCOMPARE(form->minimumSize(), QSize(898, 349));
        QCOMPARE(form->maximumSize(), QSize(898, 349));
        const Qt::WindowFlags flags = form->windowFlags();
        QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));
        // The colour is checked as a relation between two palette roles, so the test does not
        // depend on the desktop's theme.
        QCOMPARE(form->palette().color(QPalette::Window), form->palette().color(QPalette::Button));
        QVERIFY(form->autoFillBackground());
        form.reset();
        QCOMPARE(Form1, nullptr);
    }

    // Both font sizes resolve to the substitute at the same pixel heights.
    void fonts_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("pixels");
        // An empty control name stands for the form itself, since findChild() with an empty name
        // would return some arbitrary child.
        QTest::newRow("window") << "" << 11;
        QTest::newRow("Button1") << "Button1" << 11;
        QTest::newRow("ComboBox1") << "ComboBox1" << 11;
        QTest::newRow("StringGrid1") << "StringGrid1" << 11;
        QTest::newRow("Label1") << "Label1" << 16;
        QTest::newRow("Edit1") << "Edit1" << 16;
    }
    void fonts() {
        QFETCH(QString, control);
        QFETCH(int, pixels);
        auto form = NewForm();
        QWidget* w = control.isEmpty() ? form.get() : form->findChild<QWidget*>(control);
        QVERIFY(w != nullptr);
        // family() and pixelSize() give what was requested, not what was found, so these checks
        // hold on a machine without the substitute font.
        QCOMPARE(w->font().family(), QStringLiteral("MS Sans Serif"));
        QCOMPARE(w->font().pixelSize(), pixels);
        QVERIFY(!w->font().bold() && !w->font().italic() && !w->font().underline());
        // The skip comes after the checks on the request, so only the resolved font goes untested
        // where the substitute is missing.
        if (!QFontDatabase::families().contains(QStringLiteral("Liberation Sans"))) {
            QSKIP("Liberation Sans is not installed (Debian fonts-liberation2)");
        }
        // QFontInfo describes the font actually used for drawing, which shows whether the
        // substitution took effect.
        const QFontInfo info(w->font());
        QCOMPARE(info.family(), QStringLiteral("Liberation Sans"));
        QCOMPARE(info.pixelSize(), pixels);
    }

    // Label1 and ComboBox1 have no row here because their size depends on the font; sizedByFont()
    // covers them.
    void geometry_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QRect>("rect");
        QTest::newRow("StringGrid1") << "StringGrid1" << QRect(16, 64, 873, 137);
        QTest::newRow("Button1") << "Button1" << QRect(24, 8, 89, 33);
        QTest::newRow("Memo1") << "Memo1" << QRect(496, 16, 129, 33);
        QTest::newRow("Edit1") << "Edit1" << QRect(16, 296, 873, 28);
    }
    void geometry() {
        QFETCH(QString, control);
        QFETCH(QRect, rect);
        auto form = NewForm();
        QWidget* w = form->findChild<QWidget*>(control);
        QVERIFY(w != nullptr);
        QCOMPARE(w->geometry(), rect);
    }

    // The two controls whose size follows their font.
    void sizedByFont() {
        auto form = NewForm();
        QCOMPARE(form->Label1->pos(), QPoint(16, 264));
        // The expected size is measured with the label's own font and text, so this equality is
        // exact whatever font is in use. Only the comparison with the reference size below needs a
        // tolerance: widths of 300 to 320 and heights of 17 to 23 pass.
        const QSize text =
            QFontMetrics(form->Label1->font()).size(Qt::TextSingleLine, form->Label1->text());
        QCOMPARE(form->Label1->size(), text);
        // The reference size is 310 x 20 in the original font.
        QVERIFY2(std::abs(form->Label1->width() - 310) <= 10,
                 qPrintable(QString::number(form->Label1->width())));
        QVERIFY2(std::abs(form->Label1->height() - 20) <= 3,
                 qPrintable(QString::number(form->Label1->height())));
        QCOMPARE(form->ComboBox1->pos(), QPoint(136, 16));
        QCOMPARE(form->ComboBox1->width(), 145);
        // The height is compared with the size hint and not with a number, as it varies with style
        // and font.
        QCOMPARE(form->ComboBox1->height(), form->ComboBox1->sizeHint().height());
    }

    void controlsInOrderWithoutOverlap() {
        auto form = NewForm();
        QStringList order;
        QList<QWidget*> visible;
        for (QObject* child : form->children()) {
            auto* w = qobject_cast<QWidget*>(child);
            // The cast gives null for children that are not widgets, such as plain QObjects, and
            // unnamed widgets are left out too, so only the named controls are compared.
            if (w == nullptr || w->objectName().isEmpty()) {
                continue;
            }
            order << w->objectName();
            // isHidden() and not isVisible(): the form has not been shown, so isVisible() would be
            // false for every child, while isHidden() is true only for one hidden on its own
            // account.
            if (!w->isHidden()) {
                visible << w;
            }
        }
        QCOMPARE(order,
                 QStringList({"Label1", "StringGrid1", "Button1", "Memo1", "ComboBox1", "Edit1"}));
        // Six controls are named and Memo1 is hidden, which leaves five.
        QCOMPARE(visible.size(), 5);
        // Starting j at i + 1 compares each pair once, 10 pairs for five controls, and never a
        // control with itself.
        for (int i = 0; i < visible.size(); ++i) {
            QVERIFY(QRect(QPoint(0, 0), form->size()).contains(visible[i]->geometry()));
            QVERIFY(visible[i]->isEnabled());
            for (int j = i + 1; j < visible.size(); ++j) {
                QVERIFY2(!visible[i]->geometry().intersects(visible[j]->geometry()),
                         qPrintable(visible[i]->objectName() + " / " + visible[j]->objectName()));
            }
        }
    }

    void initialState() {
        auto form = NewForm();
        QCOMPARE(form->Button1->text(), QStringLiteral("Connect"));
        QVERIFY(!form->Button1->isDefault());
        QVERIFY(!form->Button1->autoDefault());

        QCOMPARE(form->Label1->text(),
                 QStringLiteral("Click the above cells to see what they mean:"));
        QCOMPARE(form->Label1->focusPolicy(), Qt::NoFocus);

        QVERIFY(form->Memo1->isHidden());
        QVERIFY(form->Memo1->isReadOnly());
        // Text() gives the stored bytes and toPlainText() the displayed characters; both must
        // start from the same content.
        QCOMPARE(form->Memo1->Text(), std::string("Memo1"));
        QCOMPARE(form->Memo1->toPlainText(), QStringLiteral("Memo1"));
        QCOMPARE(form->Memo1->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(form->Memo1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(form->Memo1->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

        QVERIFY(form->ComboBox1->isEditable());
        QCOMPARE(form->ComboBox1->currentText(), QStringLiteral("127.0.0.1"));
        QCOMPARE(form->ComboBox1->count(), 0);
        QCOMPARE(form->ComboBox1->maxVisibleItems(), 8);
        QCOMPARE(form->ComboBox1->insertPolicy(), QComboBox::NoInsert);
        // QLineEdit cuts its text at 32767 characters by default, so 100000 characters show that
        // the limit has been raised.
        const std::string longText(100000, 'h');
        form->ComboBox1->SetText(longText);
        QCOMPARE(form->ComboBox1->Text(), longText);
        // The item is one character longer than the text, so the two cannot be mistaken for each
        // other: the list must hold 100001 characters while the text stays at 100000.
        form->ComboBox1->SetItems({longText + "x"});
        QCOMPARE(form->ComboBox1->itemText(0).size(), 100001);
        QCOMPARE(form->ComboBox1->Text(), longText);

        QVERIFY(form->Edit1->isReadOnly());
        QVERIFY(form->Edit1->hasFrame());
        QCOMPARE(form->Edit1->text(), QString());
        QCOMPARE(form->Edit1->palette().color(QPalette::Base), QColor(166, 202, 240));

        // The design's nine columns and five rows, the shape the walk writes into.
        const std::vector<int> widths{64, 160, 53, 198, 163, 57, 88, 40, 36};
        // The widths add up to 859 and the heights to 129, which fits inside the 873 by 137 grid
        // checked in geometry().
        const std::vector<int> heights{24, 30, 24, 27, 24};
        // Comparing the counts first keeps the loops below from indexing past the two vectors, as
        // a mismatch ends the test here.
        QCOMPARE(std::size_t{kGridColumns}, widths.size());
        QCOMPARE(std::size_t{kGridRows}, heights.size());
        QCOMPARE(form->StringGrid1->ColCount(), kGridColumns);
        QCOMPARE(form->StringGrid1->RowCount(), kGridRows);
        for (int c = 0; c < kGridColumns; ++c) {
            QCOMPARE(form->StringGrid1->ColWidth(c), widths[c]);
        }
        for (int r = 0; r < kGridRows; ++r) {
            QCOMPARE(form->StringGrid1->RowHeight(r), heights[r]);
        }
        QCOMPARE(ReadGrid(*form->StringGrid1), EmptyGrid());
        QCOMPARE(form->StringGrid1->Col(), 0);
        QCOMPARE(form->StringGrid1->Row(), 0);

        QVERIFY(!form->XMLDocument1->Active());
        QVERIFY(!form->TCPClient->Connected());
        QCOMPARE(form->TCPClient->Port, 21);
        QCOMPARE(form->TCPClient->RecvBufferSize, std::size_t{1024});
        QVERIFY(form->HL7Node == nullptr && form->MessageNode == nullptr &&
                form->SegmentNode == nullptr && form->FieldNode == nullptr);
    }

    void accessibleNames() {
        auto form = NewForm();
        // The form is shown and made active before the accessibility interface is queried.
        QVERIFY(ShowActive(form.get()));
        for (QWidget* w :
             std::initializer_list<QWidget*>{form->StringGrid1, form->Button1, form->Memo1,
                                             form->ComboBox1, form->Label1, form->Edit1}) {
            QVERIFY2(!w->accessibleName().isEmpty(), qPrintable(w->objectName()));
        }
        // Qt owns the returned interface, so the test must not delete it.
        QAccessibleInterface* button = QAccessible::queryAccessibleInterface(form->Button1);
        QVERIFY(button != nullptr);
        QCOMPARE(button->text(QAccessible::Name), QStringLiteral("Connect"));
    }

    // The tab ring has just two stops, Button1 and ComboBox1, so two Tabs or two Backtabs return
    // to the start. The grid and the explanation box are not part of it.
    void focusAndTabOrder() {
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        QCOMPARE(QApplication::focusWidget(), form->Button1);
        // The key goes to whichever widget has the focus at that moment, as a real key press
        // would, so each step continues from the result of the one before.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form->ComboBox1);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), form->Button1);
        // Qt reports Shift+Tab as Key_Backtab with the Shift modifier, not as Key_Tab.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), form->ComboBox1);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(QApplication::focusWidget(), form->Button1);
        // Clicking the explanation box focuses it; Tab then leads back to a tab stop.
        QTest::mouseClick(form->Edit1, Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), form->Edit1);
        QTest::keyClick(form->Edit1, Qt::Key_Tab);
        // Either stop is accepted: the rule is only that Tab leaves the box for a control in the
        // ring.
        const QWidget* next = QApplication::focusWidget();
        QVERIFY(next == form->Button1 || next == form->ComboBox1);
    }

    // Enter presses the focused button, only without Shift, Ctrl or Alt; Space
    // does too; Escape and Enter elsewhere press nothing.
    void buttonKeys_data() {
        // Key and modifiers travel as int because the columns are declared that way; buttonKeys()
        // turns them back into Qt types. onButton chooses the widget that gets the key, and clicks
        // is the number of clicked signals expected from Button1 in either case.
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("onButton");
        QTest::addColumn<int>("clicks");
        QTest::newRow("Return") << int(Qt::Key_Return) << 0 << true << 1;
        // The keypad's Enter arrives with KeypadModifier set, so a rule that accepts Enter only
        // when there are no modifiers at all would wrongly refuse it.
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true << 1;
        QTest::newRow("Space") << int(Qt::Key_Space) << 0 << true << 1;
        QTest::newRow("Shift+Return") << int(Qt::Key_Return) << int(Qt::ShiftModifier) << true << 0;
        QTest::newRow("Ctrl+Return")
            << int(Qt::Key_Return) << int(Qt::ControlModifier) << true << 0;
        QTest::newRow("Alt+Return") << int(Qt::Key_Return) << int(Qt::AltModifier) << true << 0;
        QTest::newRow("Escape") << int(Qt::Key_Escape) << 0 << true << 0;
        // With the focus in the combo box the button must stay silent, that is, it must not act as
        // the window's default button.
        QTest::newRow("Return in combo box") << int(Qt::Key_Return) << 0 << false << 0;
        QTest::newRow("Escape in combo box") << int(Qt::Key_Escape) << 0 << false << 0;
    }
    void buttonKeys() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, onButton);
        QFETCH(int, clicks);
        auto form = NewForm();
        DetachConnect(*form);
        QVERIFY(ShowActive(form.get()));
        // The cast gives both branches a common type, as the conditional operator cannot find one
        // for two unrelated widget pointers.
        QWidget* target = onButton ? static_cast<QWidget*>(form->Button1) : form->ComboBox1;
        // The focus is set after the form is active, because focusWidget() reports a widget only
        // in the active window.
        target->setFocus();
        QCOMPARE(QApplication::focusWidget(), target);
        QSignalSpy clicked(form->Button1, &QPushButton::clicked);
        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(clicked.count(), clicks);
    }

    // Enter in the combo box leaves its text and list exactly as they were,
    // also when the text equals an item but for case.
    void enterInComboBox_data() {
        QTest::addColumn<QString>("typed");
        QTest::newRow("new address") << "10.1.2.3";
        // Differs from the item localhost only in case; a case-insensitive lookup on Enter would
        // replace the typed text with the item.
        QTest::newRow("item in other case") << "LOCALHOST";
        QTest::newRow("empty") << "";
    }
    void enterInComboBox() {
        QFETCH(QString, typed);
        auto form = NewForm();
        DetachConnect(*form);
        form->ComboBox1->addItems({"localhost", "127.0.0.1"});
        // The text is set after the items: in a QComboBox, filling an empty list makes item 0
        // current and puts its text in the edit field, which would overwrite text set earlier.
        form->ComboBox1->setEditText(typed);
        QVERIFY(ShowActive(form.get()));
        form->ComboBox1->setFocus();
        QSignalSpy clicked(form->Button1, &QPushButton::clicked);
        QTest::keyClick(form->ComboBox1, Qt::Key_Return);
        // Both Enter keys are pressed before the checks, so the second must also leave alone what
        // the first left.
        QTest::keyClick(form->ComboBox1, Qt::Key_Enter, Qt::KeypadModifier);
        QCOMPARE(form->ComboBox1->currentText(), typed);
        QCOMPARE(form->ComboBox1->count(), 2);
        QCOMPARE(form->ComboBox1->itemText(0), QStringLiteral("localhost"));
        QCOMPARE(form->ComboBox1->itemText(1), QStringLiteral("127.0.0.1"));
        QCOMPARE(clicked.count(), 0);
    }

    void completion_data() {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("selected");
        // Two items begin with loc when case is ignored, and the one that comes first in the list
        // wins. The column selected holds the part that completion added after the typed
        // characters: loc gives localhost.lan with alhost.lan selected.
        const QStringList items{"alpha.example", "localhost.lan", "Localhost", "10.0.0.7"};
        QTest::newRow("first in list order") << items << "loc"
                                             << "localhost.lan"
                                             << "alhost.lan";
        QTest::newRow("typed case kept") << items << "LOC"
                                         << "LOCalhost.lan"
                                         << "alhost.lan";
        // Localhost would match the typed text in full, yet the earlier localhost.lan is still
        // chosen, so list order counts for more than an exact length.
        QTest::newRow("longer typed text") << items << "localhost"
                                           << "localhost.lan"
                                           << ".lan";
        // Nothing is left to add, so nothing is selected and the typed capitals stay.
        QTest::newRow("whole item typed") << items << "Localhost.LAN"
                                          << "Localhost.LAN"
                                          << "";
        QTest::newRow("digits") << items << "10"
                                << "10.0.0.7"
                                << ".0.0.7";
        QTest::newRow("no match") << items << "x"
                                  << "x"
                                  << "";
        // With no items there is nothing to search, and the text stays as typed.
        QTest::newRow("empty list") << QStringList() << "loc"
                                    << "loc"
                                    << "";
    }
    void completion() {
        QFETCH(QStringList, items);
        QFETCH(QString, typed);
        QFETCH(QString, text);
        QFETCH(QString, selected);
        auto form = NewForm();
        DetachConnect(*form);
        form->ComboBox1->addItems(items);
        QVERIFY(ShowActive(form.get()));
        form->ComboBox1->setFocus();
        // Filling the list may have put the first item's text in the field, so it is cleared
        // before typing starts.
        form->ComboBox1->lineEdit()->clear();
        // keyClicks() sends one key event per character, so completion runs after each one. Typing
        // l already selects a completed rest, which o then replaces before the search runs again
        // with lo.
        QTest::keyClicks(form->ComboBox1, typed);
        QCOMPARE(form->ComboBox1->currentText(), text);
        QCOMPARE(form->ComboBox1->lineEdit()->selectedText(), selected);
        // Completion happens inside the edit field; the drop-down list must stay closed.
        QVERIFY(!form->ComboBox1->view()->isVisible());
        // Backspace takes the completed rest away, or else the last character.
        QTest::keyClick(form->ComboBox1, Qt::Key_Backspace);
        // For loc the selected alhost.lan goes and loc remains, without being completed again at
        // once. For x nothing is selected, so x itself goes and the field is empty.
        QCOMPARE(form->ComboBox1->currentText(), selected.isEmpty() ? typed.chopped(1) : typed);
        // The next character replaces the selection instead of following it.
        QTest::keyClicks(form->ComboBox1, "a");
        // Only the beginning is compared, because the new character can trigger completion itself.
        // In the row typed x, Backspace leaves an empty field, and a then matches alpha.example.
        QVERIFY(form->ComboBox1->currentText().startsWith(
            (selected.isEmpty() ? typed.chopped(1) : typed) + "a"));
        // Neither typing nor completing may add an item to the list.
        QCOMPARE(form->ComboBox1->count(), items.size());
    }

    void pickedItemBecomesText() {
        auto form = NewForm();
        form->ComboBox1->addItems({"first.example", "second.example"});
        form->ComboBox1->setEditText("127.0.0.1");
        // The current index is set from code in place of a mouse pick; the item must replace the
        // earlier address in what Text() returns.
        form->ComboBox1->setCurrentIndex(1);
        QCOMPARE(form->ComboBox1->Text(), std::string("second.example"));
    }

    // The memo hands back the bytes it was given, up to a NUL, whatever their
    // encoding, and never re-encodes them.
    void memoKeepsBytes_data() {
        // The Latin-1 row holds the single byte E9, which is not valid UTF-8 and would be lost in
        // a decode and encode as UTF-8. The UTF-8 row holds C3 A9, which would grow to four bytes
        // if read as Latin-1 and written as UTF-8.
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("readBack");
        QTest::newRow("Latin-1")
            << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xe9</a>")
            << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xe9</a>");
        QTest::newRow("UTF-8") << QByteArray("<a>\xc3\xa9</a>") << QByteArray("<a>\xc3\xa9</a>");
        // A text document turns a CR into a line break, so the bytes cannot be recovered from the
        // displayed text.
        QTest::newRow("CR kept") << QByteArray("<a/>\r") << QByteArray("<a/>\r");
        // The length is given because the constructor would otherwise stop at the NUL: 4 bytes,
        // the NUL and 4 more make 9, of which the first 4 are read back.
        QTest::newRow("cut at NUL") << QByteArray("<a/>\0<b/>", 9) << QByteArray("<a/>");
        QTest::newRow("empty") << QByteArray("") << QByteArray("");
    }
    void memoKeepsBytes() {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, readBack);
        auto form = NewForm();
        form->Memo1->SetText(bytes.toStdString());
        QCOMPARE(QByteArray::fromStdString(form->Memo1->Text()), readBack);
    }

    // A click selects the cell and shows its explanation, whatever the cell
    // holds; a cell without one empties the box.
    void cellClickExplains_data() {
        // Cells are given as column, then row, both from zero, so (1,2) is the second column of
        // the third row.
        QTest::addColumn<int>("col");
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("text");
        QTest::newRow("(0,0) before any message") << 0 << 0 << "Patient Referral";
        QTest::newRow("(1,2)") << 1 << 2 << "PID-5 Patient name";
        QTest::newRow("(3,1)") << 3 << 1 << "MSH-4 Sending facility";
        QTest::newRow("(4,4) last entry") << 4 << 4 << "AL1-4 Allergy severity code";
        QTest::newRow("(5,2) holds a value, no entry") << 5 << 2 << "";
        QTest::newRow("(8,0) no entry") << 8 << 0 << "";
        QTest::newRow("(0,1) long text")
            << 0 << 1
            << "The MSH segment defines the intent, source, destination, and some specifics "
               "of the syntax of a message.";
    }
    void cellClickExplains() {
        QFETCH(int, col);
        QFETCH(int, row);
        QFETCH(QString, text);
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        QCOMPARE(form->Edit1->text(), QString());
        // Gives the row for (5,2) a cell that has a value but no explanation; the other rows are
        // not affected.
        form->StringGrid1->SetCell(5, 2, "written");
        QCOMPARE(form->Edit1->text(), QString()); // writing cells explains nothing
        // Start from a cell with an explanation so that emptying shows.
        QTest::mouseClick(form->StringGrid1, Qt::LeftButton, {},
                          form->StringGrid1->CellRect(2, 1).center());
        QCOMPARE(form->Edit1->text(), QStringLiteral("MSH-2 Encoding characters"));
        // A click in the middle of the cell's rectangle stays clear of the grid lines at its
        // edges.
        QTest::mouseClick(form->StringGrid1, Qt::LeftButton, {},
                          form->StringGrid1->CellRect(col, row).center());
        QCOMPARE(form->Edit1->text(), text);
        // QLineEdit leaves the cursor at the end after setText(), which would scroll a long text
        // to its tail; position 0 shows its beginning.
        QCOMPARE(form->Edit1->cursorPosition(), 0);
        // The handler never refuses a cell.
        QCOMPARE(form->StringGrid1->Col(), col);
        QCOMPARE(form->StringGrid1->Row(), row);
        // Clicking the current cell again explains it again.
        form->Edit1->setText("stale");
        QTest::mouseClick(form->StringGrid1, Qt::LeftButton, {},
                          form->StringGrid1->CellRect(col, row).center());
        // The box was overwritten with other text, so this passes only if the click on the already
        // current cell ran the explanation again.
        QCOMPARE(form->Edit1->text(), text);
    }

    // Start-up makes sure the history file exists and fills the list from it;
    // the box's text is always the design's.
    void historyAtStartup_data() {
        // present tells a missing file from an empty one, which the content alone cannot do.
        QTest::addColumn<bool>("present");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("items");
        QTest::newRow("no file") << false << QByteArray() << QStringList();
        QTest::newRow("empty file") << true << QByteArray("") << QStringList();
        QTest::newRow("CR LF") << true << QByteArray("10.0.0.1\r\nserver.example\r\n")
                               << QStringList({"10.0.0.1", "server.example"});
        // The last line counts even without a line end, whereas a final line end adds no empty
        // item, as the CR LF row shows.
        QTest::newRow("LF, no final line end")
            << true << QByteArray("a\nb") << QStringList({"a", "b"});
        // The empty line between the two x entries becomes an item of its own, and the repeated x
        // is not merged.
        QTest::newRow("empty line and duplicates")
            << true << QByteArray("x\r\n\r\nx\r\n") << QStringList({"x", "", "x"});
        QTest::newRow("file order, not sorted")
            << true << QByteArray("zeta\r\nalpha\r\n") << QStringList({"zeta", "alpha"});
    }
    void historyAtStartup() {
        QFETCH(bool, present);
        QFETCH(QByteArray, content);
        QFETCH(QStringList, items);
        // nullopt leaves no file at all, while an empty string makes an empty file.
        ResetHistory(present ? std::optional<std::string>(content.toStdString()) : std::nullopt);
        // The watcher is created before the form, because a message box could appear while the
        // form is being built.
        BoxWatcher watcher;
        auto form = NewForm();
        QVERIFY(watcher.seen().empty());
        QCOMPARE(ItemsOf(form->ComboBox1), items);
        QCOMPARE(form->ComboBox1->currentText(), QStringLiteral("127.0.0.1"));
        // Start-up only reads: the file is created when absent, never rewritten.
        QCOMPARE(HistoryBytes(),
                 std::optional<std::string>(present ? content.toStdString() : std::string()));
    }

    // A history that cannot be read is reported once; the window is built all
    // the same, with an empty list.
    void unreadableHistoryAtStartup() {
        ResetHistory();
        // A folder where the file should be.
        QVERIFY(QDir().mkpath(QString::fromStdString(HistoryPath())));
        // Has to exist before NewForm(), since the error is reported during construction.
        BoxWatcher watcher;
        auto form = NewForm();
        // The count is checked first, as front() on an empty list would be undefined.
        QCOMPARE(watcher.seen().size(), std::size_t{1});
        QCOMPARE(watcher.seen().front().text, "Cannot open file " + HistoryPath() + ".");
        QCOMPARE(watcher.seen().front().icon, QMessageBox::Critical);
        QCOMPARE(form->ComboBox1->count(), 0);
        QCOMPARE(form->ComboBox1->currentText(), QStringLiteral("127.0.0.1"));
        QVERIFY(form->StringGrid1 != nullptr && form->Edit1 != nullptr);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        ResetHistory();
    }

    // Refilling the list leaves the text alone, whether or not it is an item.
    void refillKeepsText_data() {
        // The rows cover text outside the list, text equal to an item and no text. The new list
        // repeats first, so the test also shows that duplicates are kept in order.
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QString>("text");
        QTest::newRow("empty list, text not an item") << QStringList() << "typed.host";
        QTest::newRow("text is an item") << QStringList({"a", "b"}) << "b";
        QTest::newRow("empty text") << QStringList({"a"}) << "";
    }
    void refillKeepsText() {
        QFETCH(QStringList, before);
        QFETCH(QString, text);
        auto form = NewForm();
        form->ComboBox1->addItems(before);
        form->ComboBox1->setEditText(text);
        form->ComboBox1->SetItems({"first", "b", "first"});
        QCOMPARE(ItemsOf(form->ComboBox1), QStringList({"first", "b", "first"}));
        QCOMPARE(form->ComboBox1->currentText(), text);
    }

    void refusedItem() {
        auto form = NewForm();
        form->ComboBox1->setEditText("kept");
        // With room for two items, the third one in the call below cannot be inserted and
        // SetItems() throws.
        form->ComboBox1->setMaxCount(2);
        try {
            form->ComboBox1->SetItems({"a", "b", "c"});
            // QFAIL returns from the test, so a call that does not throw cannot reach the checks
            // below.
            QFAIL("no error");
        } catch (const EOutOfResources& e) {
            QCOMPARE(e.Message(), std::string("Unable to insert a line"));
        }
        // Items added before the failure stay; the list is not rolled back, but the text is still
        // as it was.
        QCOMPARE(ItemsOf(form->ComboBox1), QStringList({"a", "b"}));
        QCOMPARE(form->ComboBox1->currentText(), QStringLiteral("kept"));
    }

    // A value the grid cuts is read in its tooltip and copied whole; neither
    // explains another cell.
    void valuesReadAndCopied() {
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        TStringGrid* grid = form->StringGrid1;
        // Far longer than the 160 pixels of column 1 can show, so the grid has to cut it.
        const QString observation = QStringLiteral(
            "Referred to cardiology: exertional chest pain for 3 weeks, ECG normal at rest");
        grid->SetCell(0, 3, "OBX");
        grid->SetCell(1, 3, observation.toStdString());
        grid->SetCell(0, 4, "AL1");
        grid->SetCell(1, 4, "1");
        QTest::mouseClick(grid, Qt::LeftButton, {}, grid->CellRect(0, 3).center());
        // Shift extends the selection from (0,3) to (1,4), a block of two columns and two rows.
        // The current cell stays (0,3), so its explanation stays too.
        QTest::mouseClick(grid, Qt::LeftButton, Qt::ShiftModifier, grid->CellRect(1, 4).center());
        QCOMPARE(form->Edit1->text(), QStringLiteral("OBX - observation/result segment"));

        const QPoint over = grid->CellRect(1, 3).center();
        // Sending the help event directly avoids waiting for the hover delay. It needs the point
        // both in grid and in screen coordinates.
        QHelpEvent rest(QEvent::ToolTip, over, grid->mapToGlobal(over));
        QApplication::sendEvent(grid, &rest);
        QVERIFY(QToolTip::isVisible());
        QTextDocument tip;
        // The tip's text is HTML, so it goes through a text document to get the plain characters
        // back.
        tip.setHtml(QToolTip::text());
        // Line breaks are turned into spaces so that the comparison does not depend on where the
        // tip breaks its lines.
        QCOMPARE(tip.toPlainText().replace(u'\n', u' '),
                 observation + u' ' + QString::fromUtf8(kCellToolTipKeys).replace(u'\n', u' '));

        for (const int key : {int(Qt::Key_C), int(Qt::Key_Insert)}) {
            // Cleared in each round, so Ctrl+Insert cannot pass on what Ctrl+C left behind.
            QGuiApplication::clipboard()->clear();
            QTest::keyClick(grid, Qt::Key(key), Qt::ControlModifier);
            // A tab separates cells and a line feed separates rows, with none after the last row;
            // the long value is copied in full.
            QCOMPARE(QGuiApplication::clipboard()->text(),
                     QStringLiteral("OBX\t") + observation + QStringLiteral("\nAL1\t1"));
        }
        QCOMPARE(form->Edit1->text(), QStringLiteral("OBX - observation/result segment"));
        QCOMPARE(QPoint(grid->Col(), grid->Row()), QPoint(0, 3));
        QToolTip::hideText();
    }

    // Centred on the first show only; afterwards it stays where it was moved.
    void centredOnFirstShow() {
        auto form = NewForm();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        // Centring concerns the outer frame, so frameGeometry() is used, which includes the title
        // bar and borders.
        const QRect screen = form->screen()->geometry();
        const QRect frame = form->frameGeometry();
        // The lower bound of 0 matters on a small screen: a frame 898 wide on a screen 800 wide
        // would start at -49, out of reach on the left.
        QCOMPARE(frame.left(), std::max(0, (screen.width() - frame.width()) / 2));
        QCOMPARE(frame.top(), std::max(0, (screen.height() - frame.height()) / 2));
        form->move(10, 20);
        form->hide();
        form->show();
        // Leaves time for a late move after the second show, which would otherwise go unnoticed.
        QTest::qWait(100);
        QCOMPARE(form->pos(), QPoint(10, 20));
    }
};

REFERRAL_QTEST_MAIN(WindowTest)
#include "window_test.moc"
