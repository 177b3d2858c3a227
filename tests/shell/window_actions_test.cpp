// SPDX-License-Identifier: Apache-2.0
// The client's commands: the window keys work from every control of their
// window, also from a control that would take the key for itself (as the
// address box's line edit takes Ctrl+U under X), and in the Message window
// where they make sense; F1 lists every command in the Keys window; while
// Connect waits, the keys do nothing; the grid's tooltips show also while the
// Message window is the active one.
#include <poll.h>

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <functional>
#include <set>
#include <string>

#include "link/cancel_signal.h"
#include "shell/Client_unit.h"
#include "shell/cell_tooltip.h"
#include "shell/exchange_wait.h"
#include "shell/keys_window.h"
#include "shell/message_files.h"
#include "shell/message_window.h"
#include "shell/referral_window.h"
#include "shell/window_actions.h"
#include "shell/window_errors.h"
#include "tests/shell/form_test_support.h"
#include "tests/shell/shell_test_support.h"
#include "tests/support/window_support.h"

namespace {

const char kSample[] =
    "<?xml version=\"1.0\"?><HL7XML><REF_I12><MSH><MSH.1>|</MSH.1><MSH.2>^~\\&amp;</MSH.2>"
    "<MSH.9>REF^I12</MSH.9><MSH.12>2.5</MSH.12></MSH><PID><PID.5>Quellmann^Ilse^Marta</PID.5>"
    "</PID></REF_I12></HL7XML>";

// A control that wants every key for itself: it claims each shortcut key
// before any shortcut sees it, as a line edit does for the keys it edits with.
class ClaimEveryKey : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

TMessageWindow* MessageWindowOf(TForm1& form) {
    return form.findChild<TMessageLink*>()->Window();
}

TKeysWindow* KeysWindowOf(TForm1& form) {
    return form.findChild<TKeysLink*>()->Window();
}

// The places a command of `place` reaches: a window command works in the
// controls of its window too.
std::set<TPlace> Reach(TPlace place) {
    switch (place) {
    case TPlace::MainWindow:
        return {TPlace::MainWindow, TPlace::Grid};
    case TPlace::MainAndMessageWindow:
        return {TPlace::MainWindow, TPlace::Grid, TPlace::MessageWindow, TPlace::MessageTree,
                TPlace::FindField};
    case TPlace::MainMessageAndReferralWindow:
        return {TPlace::MainWindow,  TPlace::Grid,      TPlace::MessageWindow,
                TPlace::MessageTree, TPlace::FindField, TPlace::ReferralWindow};
    case TPlace::MessageWindow:
        return {TPlace::MessageWindow, TPlace::MessageTree, TPlace::FindField};
    default:
        return {place};
    }
}

// What a key did: "message window", "keys window", a box's text, "file
// dialog", or the name of the control that took the focus.
using Effect = std::function<QString(TForm1& form, BoxWatcher& boxes)>;

QString Seen(BoxWatcher& boxes) {
    QStringList seen;
    for (const SeenBox& box : boxes.Take())
        seen << (box.messageBox ? QString::fromStdString(box.text)
                                : QStringLiteral("dialog ") + QString::fromStdString(box.title));
    return seen.join(u';');
}

QString Opened(TForm1& form, BoxWatcher& boxes) {
    QStringList opened;
    if (MessageWindowOf(form) && MessageWindowOf(form)->isVisible())
        opened << QStringLiteral("message window");
    if (KeysWindowOf(form) && KeysWindowOf(form)->isVisible())
        opened << QStringLiteral("keys window");
    const QString seen = Seen(boxes);
    if (!seen.isEmpty())
        opened << seen;
    return opened.join(u';');
}

QWidget* Control(TForm1& form, const QString& name) {
    if (name == QLatin1String("address box"))
        return form.ComboBox1->lineEdit();
    if (name == QLatin1String("grid"))
        return form.StringGrid1;
    if (name == QLatin1String("explanation"))
        return form.Edit1;
    return form.Button1;
}

QString FocusName(TForm1& form) {
    const QWidget* focus = QApplication::focusWidget();
    for (const char* name : {"Connect", "address box", "grid", "explanation"}) {
        const QWidget* control = Control(form, QString::fromLatin1(name));
        if (focus == control || (control != nullptr && control->isAncestorOf(focus)) ||
            (focus == form.ComboBox1 && control == form.ComboBox1->lineEdit()))
            return QString::fromLatin1(name);
    }
    return QStringLiteral("elsewhere");
}

// Waits at most five seconds for `cancel`: the receipt of a server that never
// answers.
void NeverAnswers(const TCancelSignal& cancel) {
    pollfd fd{cancel.Fd(), POLLIN, 0};
    poll(&fd, 1, 5000);
}

} // namespace

class WindowActionsTest : public QObject {
    Q_OBJECT

private slots:
    void init() { ResetHistory(); }

    // The last line of every cell's tooltip, as users have known it.
    void toolTipKeysLine() {
        QCOMPARE(ToolTipKeysLine(),
                 QStringLiteral("Ctrl+U shows the whole message and its problems, Ctrl+R shows it "
                                "as a letter,\nCtrl+S saves it, Ctrl+O opens a saved one, Ctrl+H "
                                "hides the patient"));
    }

    // The README and the manual page list the commands as the Keys window
    // does, each once, in its order.
    void documented() {
        QStringList listed;
        for (const TCommandInfo& info : Commands())
            listed << CommandKeyText(info.command) + u'|' + QString::fromUtf8(info.name) + u'|' +
                          PlaceName(info.place);

        QFile readme(QStringLiteral(REFERRAL_SOURCE_DIR "/README.md"));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        const QStringList readmeLines = QString::fromUtf8(readme.readAll()).split(u'\n');
        const qsizetype header = readmeLines.indexOf(QStringLiteral("| Key | Command | Where |"));
        QVERIFY(header >= 0);
        QStringList inReadme;
        for (qsizetype i = header + 2; i < readmeLines.size() && readmeLines[i].startsWith(u'|');
             ++i)
            inReadme << readmeLines[i]
                            .mid(2, readmeLines[i].size() - 4)
                            .replace(QStringLiteral(" | "), QStringLiteral("|"));
        QCOMPARE(inReadme, listed);

        QFile man(QStringLiteral(REFERRAL_SOURCE_DIR "/data/referral-client.1"));
        QVERIFY(man.open(QIODevice::ReadOnly));
        const QStringList manLines = QString::fromUtf8(man.readAll()).split(u'\n');
        QStringList inMan;
        for (qsizetype i = manLines.indexOf(QStringLiteral(".SH KEYS"));
             i >= 0 && i + 2 < manLines.size() &&
             !manLines[i + 1].startsWith(QStringLiteral(".SH"));
             ++i) {
            if (manLines[i] != QLatin1String(".TP"))
                continue;
            // ".B key" or ".BR key \" or \" key", then "Command (Where)."
            const QString key = manLines[i + 1].section(u' ', 1).remove(u'"').replace(
                QStringLiteral("  "), QStringLiteral(" "));
            const QString text = manLines[i + 2];
            QVERIFY2(text.endsWith(QStringLiteral(").")), qPrintable(text));
            const qsizetype open = text.lastIndexOf(QStringLiteral(" ("));
            inMan << key + u'|' + text.left(open) + u'|' +
                         text.mid(open + 2, text.size() - open - 4);
        }
        QCOMPARE(inMan, listed);
    }

    // No key runs two commands in one place.
    void noKeyTwiceInOnePlace() {
        const auto commands = Commands();
        for (std::size_t a = 0; a < commands.size(); ++a) {
            for (std::size_t b = a + 1; b < commands.size(); ++b) {
                std::set<TPlace> both;
                for (TPlace p : Reach(commands[a].place))
                    if (Reach(commands[b].place).count(p))
                        both.insert(p);
                if (both.empty())
                    continue;
                for (const QKeySequence& key : CommandKeys(commands[a].command)) {
                    QVERIFY2(!CommandKeys(commands[b].command).contains(key),
                             qPrintable(key.toString() + QStringLiteral(": ") +
                                        QString::fromUtf8(commands[a].name) +
                                        QStringLiteral(" / ") +
                                        QString::fromUtf8(commands[b].name)));
                }
            }
        }
    }

    void windowKeysFromEveryControl_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QString>("expected");
        const QString noLine = QString::fromLatin1(kNothingToSave);
        const struct {
            const char* name;
            int key;
            int modifiers;
            QString expected;
        } keys[] = {
            {"Ctrl+U", Qt::Key_U, Qt::ControlModifier, QStringLiteral("message window")},
            {"F1", Qt::Key_F1, 0, QStringLiteral("keys window")},
            {"Ctrl+S", Qt::Key_S, Qt::ControlModifier, noLine},
            {"Ctrl+O", Qt::Key_O, Qt::ControlModifier, QStringLiteral("dialog Open Message")},
        };
        for (const char* control : {"Connect", "address box", "grid", "explanation"}) {
            for (const auto& k : keys) {
                QTest::addRow("%s in %s", k.name, control)
                    << QString::fromLatin1(control) << k.key << k.modifiers << k.expected;
            }
        }
        // F6 and Shift+F6 go round the panes from wherever the focus is.
        QTest::addRow("F6 in address box") << "address box" << int(Qt::Key_F6) << 0 << "grid";
        QTest::addRow("F6 in grid") << "grid" << int(Qt::Key_F6) << 0 << "Connect";
        QTest::addRow("F6 in explanation") << "explanation" << int(Qt::Key_F6) << 0 << "Connect";
        QTest::addRow("Shift+F6 in Connect")
            << "Connect" << int(Qt::Key_F6) << int(Qt::ShiftModifier) << "grid";
        QTest::addRow("Shift+F6 in address box")
            << "address box" << int(Qt::Key_F6) << int(Qt::ShiftModifier) << "Connect";
    }

    // Each window key does its command from every control of the main window,
    // also when the control claims every key for itself.
    void windowKeysFromEveryControl() {
        QFETCH(QString, control);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QString, expected);
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        QWidget* target = Control(*form, control);
        target->setFocus(Qt::OtherFocusReason);
        QCOMPARE(FocusName(*form), control);
        ClaimEveryKey claim;
        target->installEventFilter(&claim);
        if (target == form->ComboBox1->lineEdit())
            form->ComboBox1->installEventFilter(&claim);
        BoxWatcher boxes;

        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

        if (key == Qt::Key_F6)
            QCOMPARE(FocusName(*form), expected);
        else
            QCOMPARE(Opened(*form, boxes), expected);
        // What the control would have done with the key instead did not happen.
        QCOMPARE(form->ComboBox1->currentText(), QStringLiteral("127.0.0.1"));
    }

    void messageWindowKeys_data() {
        QTest::addColumn<bool>("inFindField");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("expected");
        for (bool find : {false, true}) {
            const char* where = find ? "find field" : "tree";
            QTest::addRow("Ctrl+S in %s", where)
                << find << int(Qt::Key_S) << QString::fromLatin1(kNothingToSave);
            QTest::addRow("Ctrl+O in %s", where)
                << find << int(Qt::Key_O) << QStringLiteral("dialog Open Message");
            QTest::addRow("F1 in %s", where)
                << find << int(Qt::Key_F1) << QStringLiteral("keys window");
        }
    }

    // Saving, opening and the list of keys work in the Message window too.
    void messageWindowKeys() {
        QFETCH(bool, inFindField);
        QFETCH(int, key);
        QFETCH(QString, expected);
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        form->XMLDocument1->LoadFromXML(kSample);
        emit form->DocumentLoaded(QStringLiteral("127.0.0.1"));
        QTest::keyClick(form.get(), Qt::Key_U, Qt::ControlModifier);
        TMessageWindow* window = MessageWindowOf(*form);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        QWidget* target = window->Tree();
        if (inFindField) {
            QTest::keyClick(window->Tree(), Qt::Key_F, Qt::ControlModifier);
            target = window->FindField();
            QCOMPARE(QApplication::focusWidget(), target);
        }
        window->Tree()->setFocus(Qt::OtherFocusReason);
        target->setFocus(Qt::OtherFocusReason);
        ClaimEveryKey claim;
        target->installEventFilter(&claim);
        BoxWatcher boxes;

        const Qt::KeyboardModifiers mods = key == Qt::Key_F1 ? Qt::NoModifier : Qt::ControlModifier;
        QTest::keyClick(target, Qt::Key(key), mods);

        QString opened = Seen(boxes);
        if (KeysWindowOf(*form) && KeysWindowOf(*form)->isVisible())
            opened = QStringLiteral("keys window");
        QCOMPARE(opened, expected);
    }

    // Ctrl+F opens the find field from the tree.
    void findFromTheTree() {
        TMessageWindow window;
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QVERIFY(!window.FindField()->isVisible());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(window.FindField()->isVisible());
        QCOMPARE(QApplication::focusWidget(), window.FindField());
    }

    // F1 shows every command with its keys and where it works, in a plain
    // window that stays beside the others; Escape closes it.
    void keysWindow() {
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        QTest::keyClick(form->Button1, Qt::Key_F1);
        TKeysWindow* keys = KeysWindowOf(*form);
        QVERIFY(keys);
        QVERIFY(keys->isWindow());
        QVERIFY(!keys->isModal());
        QCOMPARE(keys->windowTitle(), QStringLiteral("Keys"));
        QVERIFY(QTest::qWaitForWindowActive(keys));

        QTableWidget* table = keys->Table();
        QCOMPARE(table->accessibleName(), QStringLiteral("Keys"));
        QCOMPARE(table->horizontalHeaderItem(0)->text(), QStringLiteral("Key"));
        QCOMPARE(table->horizontalHeaderItem(1)->text(), QStringLiteral("Command"));
        QCOMPARE(table->horizontalHeaderItem(2)->text(), QStringLiteral("Where"));
        QStringList rows;
        for (int r = 0; r < table->rowCount(); ++r) {
            rows << table->item(r, 0)->text() + u'|' + table->item(r, 1)->text() + u'|' +
                        table->item(r, 2)->text();
            for (int c = 0; c < 3; ++c)
                QVERIFY(!(table->item(r, c)->flags() & Qt::ItemIsEditable));
        }
        // A few as users look them up.
        for (const char* row : {"F1|Show the list of keys|Main, Message and Referral window",
                                "Ctrl+U|Show the whole message in the Message window|Main window",
                                "Ctrl+C or Ctrl+Insert|Copy the selected cells' whole values|Grid",
                                "Ctrl+Shift+C|Copy the current cell's tooltip text|Grid",
                                "Escape|Stop a Connect that waits for its server|Main window",
                                "Ctrl+F|Find in the message|Message window"})
            QVERIFY2(rows.contains(QString::fromUtf8(row)), row);
        // Every key the windows bind is listed under its own command.
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QTest::keyClick(form.get(), Qt::Key_U, Qt::ControlModifier);
        TMessageWindow* message = MessageWindowOf(*form);
        QVERIFY(message);
        for (QWidget* window :
             {static_cast<QWidget*>(form.get()), static_cast<QWidget*>(message)}) {
            for (const QAction* action : window->actions()) {
                // Listed under its name with the keys it has, in the order it has them.
                bool listed = false;
                for (const QString& r : rows) {
                    const QStringList cells = r.split(u'|');
                    if (cells.at(1) != action->text())
                        continue;
                    const QStringList named = cells.at(0).split(QStringLiteral(" or "));
                    bool same = named.size() == action->shortcuts().size();
                    for (int k = 0; same && k < named.size(); ++k)
                        same = QKeySequence::fromString(named.at(k), QKeySequence::PortableText) ==
                               action->shortcuts().at(k);
                    listed = listed || same;
                }
                QVERIFY2(listed, qPrintable(action->text()));
            }
        }
        // The controls' own commands are listed where they work.
        const struct {
            QWidget* control;
            const char* place;
        } controls[] = {{form->StringGrid1, "Grid"}, {message->Tree(), "Message tree"}};
        for (const auto& c : controls) {
            QVERIFY(!c.control->actions().isEmpty());
            for (const QAction* action : c.control->actions()) {
                bool listed = false;
                for (const QString& r : rows)
                    listed = listed || r.endsWith(u'|' + action->text() + u'|' +
                                                  QString::fromLatin1(c.place));
                QVERIFY2(listed, qPrintable(action->text()));
            }
        }

        // F1 again raises the same window; Escape closes it.
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QTest::keyClick(form->Button1, Qt::Key_F1);
        QCOMPARE(KeysWindowOf(*form), keys);
        int shown = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            shown += qobject_cast<TKeysWindow*>(w) && w->isVisible() ? 1 : 0;
        QCOMPARE(shown, 1);
        QVERIFY(QTest::qWaitForWindowActive(keys));
        QTest::keyClick(table, Qt::Key_Escape);
        QVERIFY(!keys->isVisible());

        // Closing the main window closes it too.
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QTest::keyClick(form->Button1, Qt::Key_F1);
        QVERIFY(keys->isVisible());
        form->close();
        QVERIFY(!keys->isVisible());
    }

    // Each window's keys are listed where they work, and each window command
    // listed for a window works there: the Keys window's Where column is true.
    void windowKeysListedWhereTheyWork() {
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        QVERIFY(form->ShowLine(kSample, QStringLiteral("127.0.0.1")));
        QTest::keyClick(form.get(), Qt::Key_U, Qt::ControlModifier);
        TMessageWindow* message = MessageWindowOf(*form);
        QVERIFY(message);
        form->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QTest::keyClick(form.get(), Qt::Key_R, Qt::ControlModifier);
        TReferralWindow* referral = form->findChild<TReferralLink*>()->Window();
        QVERIFY(referral);
        const struct {
            QWidget* window;
            TPlace place;
        } windows[] = {{form.get(), TPlace::MainWindow},
                       {message, TPlace::MessageWindow},
                       {referral, TPlace::ReferralWindow}};
        for (const auto& w : windows) {
            QStringList bound;
            for (const QAction* action : w.window->actions()) {
                if (action->shortcutContext() == Qt::WindowShortcut)
                    bound << action->text();
            }
            for (const TCommandInfo& info : Commands()) {
                const QString name = QString::fromUtf8(info.name);
                const bool listedHere = Reach(info.place).count(w.place) > 0;
                // Only whole-window commands: a control's own keys are its actions.
                const bool windowCommand =
                    info.place != TPlace::Grid && info.place != TPlace::MessageTree &&
                    info.place != TPlace::FindField && info.place != TPlace::CompareTable;
                // Escape during a Connect is the wait's, not an action.
                if (!windowCommand || info.command == TCommand::StopConnect)
                    continue;
                QVERIFY2(bound.contains(name) == listedHere,
                         qPrintable(name + QStringLiteral(" in ") + PlaceName(w.place) +
                                    QStringLiteral(": listed for ") + PlaceName(info.place)));
            }
        }
    }

    // While Connect waits, the window keys do nothing, from any control;
    // Escape ends the wait, and the keys work again.
    void keysHeldWhileConnectWaits() {
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        auto* wait = form->findChild<TExchangeWait*>();
        QVERIFY(wait);
        BoxWatcher boxes;
        QString during;
        QTimer::singleShot(100, form.get(), [&] {
            for (QWidget* control : {static_cast<QWidget*>(form->Button1),
                                     static_cast<QWidget*>(form->ComboBox1->lineEdit())}) {
                control->setFocus(Qt::OtherFocusReason);
                QTest::keyClick(control, Qt::Key_F1);
                QTest::keyClick(control, Qt::Key_U, Qt::ControlModifier);
                QTest::keyClick(control, Qt::Key_S, Qt::ControlModifier);
                QTest::keyClick(control, Qt::Key_O, Qt::ControlModifier);
            }
        });
        QTimer::singleShot(400, form.get(), [&] {
            during = Opened(*form, boxes);
            QTest::keyClick(form->Button1, Qt::Key_Escape);
        });
        bool aborted = false;
        try {
            wait->RunJob(NeverAnswers);
        } catch (const EAbort&) {
            aborted = true;
        }
        QVERIFY(aborted);
        QCOMPARE(during, QString());
        QCOMPARE(Opened(*form, boxes), QString());

        QTest::keyClick(form->Button1, Qt::Key_F1);
        QCOMPARE(Opened(*form, boxes), QStringLiteral("keys window"));
    }

    // The grid's tooltip shows when the pointer rests on a cell also while the
    // Message window is the active window.
    void gridToolTipWhileMessageWindowActive() {
        auto form = NewForm();
        QVERIFY(ShowActive(form.get()));
        QVERIFY(form->ShowLine(kSample, QStringLiteral("127.0.0.1")));
        QTest::keyClick(form.get(), Qt::Key_U, Qt::ControlModifier);
        TMessageWindow* window = MessageWindowOf(*form);
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowActive(window));
        QVERIFY(!form->isActiveWindow());
        QToolTip::hideText();

        QTest::mouseMove(form->StringGrid1, form->StringGrid1->CellRect(1, 2).center());
        QTRY_VERIFY_WITH_TIMEOUT(QToolTip::isVisible(), 5000);
        QVERIFY2(QToolTip::text().contains(QStringLiteral("PID-5 Patient Name")),
                 qPrintable(QToolTip::text()));
        QVERIFY(window->isActiveWindow());
    }
};

REFERRAL_QTEST_MAIN(WindowActionsTest)
#include "window_actions_test.moc"
