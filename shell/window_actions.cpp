// SPDX-License-Identifier: Apache-2.0
#include "shell/window_actions.h"

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QEvent>
#include <QKeyEvent>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "shell/guarded.h"

namespace {

// Holds the one table of commands with their keys, names and places, and turns it into actions,
// key texts and the tooltips' line of keys. A window's actions carry their shortcuts; a control's
// actions do not, and the control triggers them. A single event filter on the application, made on
// first use, applies three rules in a fixed order: input to a window on hold is swallowed, drags
// go to a window's drop handler, and a window action gets its key before the focused control can
// claim it. Entries in the filter last until their owner is destroyed.
constexpr QKeyCombination kNoKey{};

// Each row gives the command, up to two keys with kNoKey filling an unused slot, the action's
// name, the place where the key works, and the words for the tooltip line or nullptr to stay out
// of it. The order matters, as Commands() and ToolTipKeysLine() follow it. A key may stand in
// several rows when their places differ: Escape stops a Connect, closes the find field or closes
// the list of keys.
constexpr TCommandInfo kCommands[] = {
    {TCommand::ShowKeys,
     {Qt::Key_F1, kNoKey},
     "Show the list of keys",
     TPlace::MainMessageAndReferralWindow,
     nullptr},
    {TCommand::ShowMessage,
     {Qt::CTRL | Qt::Key_U, kNoKey},
     "Show the whole message in the Message window",
     TPlace::MainWindow,
     "shows the whole message and its problems"},
    {TCommand::ShowReferral,
     {Qt::CTRL | Qt::Key_R, kNoKey},
     "Show the referral as a letter in the Referral window",
     TPlace::MainWindow,
     "shows it as a letter"},
    {TCommand::SaveReferralPdf,
     {Qt::CTRL | Qt::Key_E, kNoKey},
     "Save the referral letter as PDF",
     TPlace::ReferralWindow,
     nullptr},
    {TCommand::PrintReferral,
     {Qt::CTRL | Qt::Key_P, kNoKey},
     "Print the referral letter",
     TPlace::ReferralWindow,
     nullptr},
    {TCommand::SaveMessage,
     {Qt::CTRL | Qt::Key_S, kNoKey},
     "Save the message to a file",
     TPlace::MainMessageAndReferralWindow,
     "saves it"},
    {TCommand::OpenMessage,
     {Qt::CTRL | Qt::Key_O, kNoKey},
     "Open a saved message",
     TPlace::MainMessageAndReferralWindow,
     "opens a saved one"},
    {TCommand::CompareWith,
     {Qt::CTRL | Qt::Key_D, kNoKey},
     "Compare the message with a saved one",
     TPlace::MainMessageAndReferralWindow,
     nullptr},
    {TCommand::SaveMessageEr7,
     {Qt::CTRL | Qt::SHIFT | Qt::Key_E, kNoKey},
     "Save the message as pipe-delimited HL7",
     TPlace::MainMessageAndReferralWindow,
     nullptr},
    {TCommand::SaveDeidentified,
     {Qt::CTRL | Qt::SHIFT | Qt::Key_S, kNoKey},
     "Save a de-identified copy of the message",
     TPlace::MainMessageAndReferralWindow,
     nullptr},
    {TCommand::HidePatient,
     {Qt::CTRL | Qt::Key_H, kNoKey},
     "Hide the patient's identifying values, or show them again",
     TPlace::MainMessageAndReferralWindow,
     "hides the patient"},
    {TCommand::NextPane,
     {Qt::Key_F6, kNoKey},
     "Move to the next pane",
     TPlace::MainWindow,
     nullptr},
    {TCommand::PreviousPane,
     {Qt::SHIFT | Qt::Key_F6, kNoKey},
     "Move to the previous pane",
     TPlace::MainWindow,
     nullptr},
    {TCommand::StopConnect,
     {Qt::Key_Escape, kNoKey},
     "Stop a Connect that waits for its server",
     TPlace::MainWindow,
     nullptr},
    {TCommand::CopyCells,
     {Qt::CTRL | Qt::Key_C, Qt::CTRL | Qt::Key_Insert},
     "Copy the selected cells' whole values",
     TPlace::Grid,
     nullptr},
    {TCommand::CopyCellDescription,
     {Qt::CTRL | Qt::SHIFT | Qt::Key_C, kNoKey},
     "Copy the current cell's tooltip text",
     TPlace::Grid,
     nullptr},
    {TCommand::ShowCellToolTip,
     {Qt::CTRL | Qt::Key_F1, kNoKey},
     "Show the current cell's tooltip at the cell",
     TPlace::Grid,
     nullptr},
    {TCommand::Find,
     {Qt::CTRL | Qt::Key_F, kNoKey},
     "Find in the message",
     TPlace::MessageWindow,
     nullptr},
    {TCommand::FindNext,
     {Qt::Key_Return, Qt::Key_Enter},
     "Find the next row that matches",
     TPlace::FindField,
     nullptr},
    {TCommand::FindPrevious,
     {Qt::SHIFT | Qt::Key_Return, Qt::SHIFT | Qt::Key_Enter},
     "Find the previous row that matches",
     TPlace::FindField,
     nullptr},
    {TCommand::CloseFind,
     {Qt::Key_Escape, kNoKey},
     "Close the find field",
     TPlace::FindField,
     nullptr},
    {TCommand::CopyRowValue,
     {Qt::CTRL | Qt::Key_C, Qt::CTRL | Qt::Key_Insert},
     "Copy the current row's value",
     TPlace::MessageTree,
     nullptr},
    {TCommand::ShowRowToolTip,
     {Qt::CTRL | Qt::Key_F1, kNoKey},
     "Show the current row's tooltip at the row",
     TPlace::MessageTree,
     nullptr},
    {TCommand::ShowRowProblems,
     {Qt::Key_Return, Qt::Key_Enter},
     "Show the current row's problems in the list of problems",
     TPlace::MessageTree,
     nullptr},
    {TCommand::CloseKeys,
     {Qt::Key_Escape, kNoKey},
     "Close the list of keys",
     TPlace::KeysWindow,
     nullptr},
    {TCommand::CopyCompareRows,
     {Qt::CTRL | Qt::Key_C, Qt::CTRL | Qt::Key_Insert},
     "Copy the selected rows with a header row",
     TPlace::CompareTable,
     nullptr},
};

// A key as the README and the manual page spell it: Qt's short names for a few
// keys (Esc, Ins, Return) written out as the keyboard labels them.
QString KeyText(QKeyCombination key) {
    // Portable text reads the same on each platform and in each language. Only the last part is a
    // key name, the ones before it being modifiers, so Ctrl+Ins becomes Ctrl+Insert. Splitting at
    // the plus sign works as long as no command uses the plus key itself.
    QStringList parts = QKeySequence(key).toString(QKeySequence::PortableText).split(u'+');
    QString& name = parts.last();
    if (name == QLatin1String("Esc"))
        name = QStringLiteral("Escape");
    else if (name == QLatin1String("Ins"))
        name = QStringLiteral("Insert");
    else if (name == QLatin1String("Del"))
        name = QStringLiteral("Delete");
    else if (name == QLatin1String("Return"))
        name = QStringLiteral("Enter");
    return parts.join(u'+');
}

// What a user does to a window, as opposed to what the window system does to
// it (paint, expose, move, close).
bool IsInput(QEvent::Type type) {
    // An event type missing from this list passes the filter untouched, so a type that one of the
    // filter's rules needs must stand here.
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    // These two belong to the keyboard as much as KeyPress does: a shortcut is matched before the
    // key press is delivered, so holding back key presses alone would still let actions run.
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::InputMethod:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::NativeGesture:
    case QEvent::Gesture:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
    case QEvent::ToolTip:
    case QEvent::WhatsThis:
        return true;
    default:
        return false;
    }
}

bool IsDrag(QEvent::Type type) {
    // These three arrive as a QDropEvent or a class derived from it, which the cast in
    // eventFilter() needs. DragLeave does not, so it must not be added here.
    return type == QEvent::DragEnter || type == QEvent::DragMove || type == QEvent::Drop;
}

QKeyCombination Pressed(const QKeyEvent* event) {
    // The keypad's Enter comes with the keypad modifier set, while the table lists Qt::Key_Enter
    // without it; unless the modifier is removed the two never compare equal.
    return QKeyCombination(event->modifiers() & ~Qt::KeypadModifier, Qt::Key(event->key()));
}

// Whether one of the window's own actions has the key: the control with the
// focus is then not asked whether it wants the key, the action takes it.
bool WindowActionHas(const QWidget& window, const QKeyEvent* event) {
    const QKeySequence pressed(Pressed(event));
    for (const QAction* action : window.actions()) {
        // A disabled action cannot take the key, so the focused control may have it. Actions with
        // another shortcut context don't claim keys for the whole window.
        if (!action->isEnabled() || action->shortcutContext() != Qt::WindowShortcut)
            continue;
        const QList<QKeySequence> keys = action->shortcuts();
        if (std::find(keys.begin(), keys.end(), pressed) != keys.end())
            return true;
    }
    return false;
}

// The one application-wide filter for the rules above: input held off while
// a Connect waits, drops, and window keys before a control takes them.
class TWindowInput : public QObject {
public:
    static TWindowInput& Instance() {
        // The filter is a child of the application and goes with it; the QPointer then turns null,
        // so a later application gets a filter of its own. The application must exist before the
        // first call.
        static QPointer<TWindowInput> instance;
        if (!instance) {
            instance = new TWindowInput(qApp);
            qApp->installEventFilter(instance);
        }
        return *instance;
    }

    struct Hold {
        // Serves only to find the entry again when the owner is destroyed.
        QObject* owner;
        QPointer<QWidget> window;
        std::function<bool()> holding;
        std::function<void()> escape;
    };
    struct Drops {
        QObject* owner;
        QPointer<QWidget> window;
        // Gets the enter, move and drop events alike; its result decides whether the event stops
        // here.
        std::function<bool(QDropEvent*)> take;
    };

    void Add(Hold hold) {
        // From here on the entry is tied to its owner: the callbacks may refer to it, so they must
        // not be called once it is gone.
        Watch(hold.owner);
        holds_.push_back(std::move(hold));
    }
    void Add(Drops drops) {
        Watch(drops.owner);
        drops_.push_back(std::move(drops));
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        // The filter sees each event of the application, so paint, timer and similar events leave
        // after this one cheap test.
        if (!IsInput(type))
            return false;
        // Found at most once, and only when a rule needs it.
        QWidget* window = nullptr;
        // A flag of its own, because null is a valid answer for an object that belongs to no
        // window and should not be looked up again.
        bool found = false;
        auto windowOf = [&] {
            if (!found) {
                window = WindowOf(watched);
                found = true;
            }
            return window;
        };
        for (const Hold& hold : holds_) {
            // The window is looked up last, so that while nothing is on hold an event costs only
            // the call to holding().
            if (!hold.window || !hold.holding() || windowOf() != hold.window)
                continue;
            // Escape with any modifier, as the wait has always taken it.
            if (type == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() ==
                                                CommandInfo(TCommand::StopConnect).keys[0].key())
                hold.escape();
            // The event ends here and neither the drop rule nor the shortcut rule sees it, so a
            // window on hold takes no drops and runs no window action.
            return true;
        }
        // Drops as the controls get them: the native window's copy of the same
        // drag is left to Qt, which hands it on to the control under the pointer.
        if (IsDrag(type)) {
            if (!watched->isWidgetType())
                return false;
            for (const Drops& drops : drops_) {
                // The first entry for the window decides alone, even when it declines the event.
                if (drops.window && windowOf() == drops.window)
                    return drops.take(static_cast<QDropEvent*>(event));
            }
            return false;
        }
        // The call to windowOf() is also what fills `window`, so it must come before the
        // dereference in the next condition.
        if (type == QEvent::ShortcutOverride && windowOf() != nullptr &&
            WindowActionHas(*window, static_cast<QKeyEvent*>(event))) {
            // Left unclaimed, so that the shortcut map hands it to the action.
            event->ignore();
            // Ends the delivery, so the focused control never gets the chance to accept the key
            // for itself.
            return true;
        }
        return false;
    }

private:
    using QObject::QObject;

    void Forget(QObject* owner) {
        // Called while the owner is being destroyed, so the pointer is compared and never
        // dereferenced.
        std::erase_if(holds_, [owner](const Hold& h) { return h.owner == owner; });
        std::erase_if(drops_, [owner](const Drops& d) { return d.owner == owner; });
    }
    void Watch(QObject* owner) {
        // With the filter as context object, the connection also ends if the filter goes before
        // the owner.
        connect(owner, &QObject::destroyed, this, [this, owner] { Forget(owner); });
    }

    std::vector<Hold> holds_;
    std::vector<Drops> drops_;
};

} // namespace

std::span<const TCommandInfo> Commands() {
    // The table is a constant with static storage, so the span and references from CommandInfo()
    // stay valid for the whole run.
    return kCommands;
}

const TCommandInfo& CommandInfo(TCommand command) {
    for (const TCommandInfo& info : kCommands) {
        if (info.command == command)
            return info;
    }
    // Every command has its row; a missing one is a fault of this file.
    std::abort();
}

QList<QKeySequence> CommandKeys(TCommand command) {
    // Keeps the table's order, so the first key becomes the action's primary shortcut. CopyCells
    // gives Ctrl+C and Ctrl+Insert, StopConnect just Escape.
    QList<QKeySequence> keys;
    for (QKeyCombination key : CommandInfo(command).keys) {
        if (key != kNoKey)
            keys << QKeySequence(key);
    }
    return keys;
}

QString CommandKeyText(TCommand command) {
    // CopyCells reads "Ctrl+C or Ctrl+Insert". FindNext reads just "Enter", because KeyText()
    // spells Return as Enter too and the second one is dropped.
    QStringList texts;
    for (QKeyCombination key : CommandInfo(command).keys) {
        // Enter and the keypad's Enter read the same.
        if (key != kNoKey && !texts.contains(KeyText(key)))
            texts << KeyText(key);
    }
    return texts.join(QStringLiteral(" or "));
}

QString PlaceName(TPlace place) {
    // A place added to TPlace needs a case here; without one its name is empty.
    switch (place) {
    case TPlace::MainWindow:
        return QStringLiteral("Main window");
    case TPlace::Grid:
        return QStringLiteral("Grid");
    case TPlace::MainAndMessageWindow:
        return QStringLiteral("Main and Message window");
    case TPlace::MainMessageAndReferralWindow:
        return QStringLiteral("Main, Message and Referral window");
    case TPlace::MessageWindow:
        return QStringLiteral("Message window");
    case TPlace::ReferralWindow:
        return QStringLiteral("Referral window");
    case TPlace::MessageTree:
        return QStringLiteral("Message tree");
    case TPlace::FindField:
        return QStringLiteral("Find field");
    case TPlace::KeysWindow:
        return QStringLiteral("Keys window");
    case TPlace::CompareTable:
        return QStringLiteral("Compare table");
    }
    return {};
}

bool IsCommandKey(TCommand command, const QKeyEvent* event) {
    const QKeyCombination pressed = Pressed(event);
    for (QKeyCombination key : CommandInfo(command).keys) {
        // Modifiers must match exactly, which keeps Enter for FindNext apart from Shift+Enter for
        // FindPrevious. Without the test for kNoKey, a press that equals the empty combination
        // would match a command with an unused slot.
        if (key != kNoKey && key == pressed)
            return true;
    }
    return false;
}

QString ToolTipKeysLine() {
    // Made once: every tooltip ends with it.
    static const QString line = [] {
        // Broken after a comma before it grows past what fits beside a cell
        // on an 800-pixel screen.
        constexpr qsizetype kMostChars = 91;
        QString keys, row;
        for (const TCommandInfo& info : kCommands) {
            // Only rows with tooltip words take part, each with its first key alone.
            if (info.toolTipWords == nullptr)
                continue;
            const QString part =
                KeyText(info.keys[0]) + u' ' + QString::fromUtf8(info.toolTipWords);
            if (row.isEmpty()) {
                // Ctrl+U's part has 47 characters and Ctrl+R's 27, so together with ", " they make
                // 76. Ctrl+S's 15 would bring that to 93, more than 91, so a new row starts there;
                // Ctrl+O and Ctrl+H then join it for 67 characters.
                row = part;
            } else if (row.size() + 2 + part.size() > kMostChars) {
                keys += row + QStringLiteral(",\n");
                row = part;
            } else {
                row += QStringLiteral(", ") + part;
            }
        }
        // The last row is added without a comma or line feed, so a caller has to supply its own
        // separator if more text follows.
        return keys + row;
    }();
    return line;
}

QWidget* WindowOf(QObject* object) {
    if (auto* native = qobject_cast<QWindow*>(object)) {
        // A native window has no link to its widget here, so the top-level widgets are searched
        // for the one that owns it. Key presses reach the native window first, and this lookup
        // lets a hold catch them there.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->windowHandle() == native)
                return top;
        }
        return nullptr;
    }
    // A shortcut's or an action's event goes to the QShortcut or QAction itself,
    // which belongs to a widget.
    while (object != nullptr && !object->isWidgetType())
        object = object->parent();
    // Null when no widget is found among the object and its parents, as for a timer owned by the
    // application.
    return object != nullptr ? static_cast<QWidget*>(object)->window() : nullptr;
}

QAction* AddWindowAction(QWidget& window, TCommand command, std::function<void()> run) {
    const TCommandInfo& info = CommandInfo(command);
    // Owned by the window, so the returned pointer is good for as long as the window lives.
    auto* action = new QAction(QString::fromUtf8(info.name), &window);
    action->setShortcuts(CommandKeys(command));
    // WindowActionHas() looks for exactly this context; with another one a focused control could
    // claim the key first.
    action->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(action, &QAction::triggered, &window,
                     [run = std::move(run)] { Guarded([&] { run(); }); });
    // Needed twice over: a shortcut works only for an action added to a widget, and the filter
    // finds the action through the window's list.
    window.addAction(action);
    // Makes sure the filter that lets the action have its keys is in place.
    (void)TWindowInput::Instance();
    return action;
}

QAction* AddControlAction(QWidget& control, TCommand command, std::function<void()> run) {
    // Sets no shortcut, so the table's keys do nothing by themselves: the control compares its key
    // events, for instance with IsCommandKey(), and triggers the action. The control owns it.
    auto* action = new QAction(QString::fromUtf8(CommandInfo(command).name), &control);
    QObject::connect(action, &QAction::triggered, &control,
                     [run = std::move(run)] { Guarded([&] { run(); }); });
    control.addAction(action);
    return action;
}

void AddWindowActions(QWidget& window, const TWindowCommands& commands) {
    // Each action gets its own copy of `run`, so the caller's list need not outlive this call.
    for (const auto& [command, run] : commands)
        AddWindowAction(window, command, run);
}

void HoldInputWhile(QObject& owner, QWidget& window, std::function<bool()> holding,
                    std::function<void()> escape) {
    // `holding` may be called for any input event in the application, not just the window's, so it
    // should be quick. The hold cannot be taken back; it ends with `owner`, and is skipped once
    // the window is gone.
    TWindowInput& input = TWindowInput::Instance();
    input.Add(TWindowInput::Hold{&owner, &window, std::move(holding), std::move(escape)});
}

void TakeDropsOn(QObject& owner, QWidget& window, std::function<bool(QDropEvent* event)> drop) {
    // `drop` is called for drag enter, drag move and the drop itself and has to tell them apart by
    // the event's type. Returning false lets the control under the pointer have the event.
    TWindowInput& input = TWindowInput::Instance();
    input.Add(TWindowInput::Drops{&owner, &window, std::move(drop)});
}
