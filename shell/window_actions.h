// SPDX-License-Identifier: Apache-2.0
// The client's commands and their keys, in one list: the windows make their
// actions from it, the Keys window (F1) shows it, and a cell's tooltip takes
// its last line from it. Also the one rule for which window an event belongs
// to, which decides where a window's keys work, where input is held off
// while a Connect waits, and where a dropped file lands.
#pragma once

#include <QKeyCombination>
#include <QKeySequence>
#include <QList>
#include <QString>
#include <array>
#include <functional>
#include <span>
#include <utility>
#include <vector>

class QAction;
class QDropEvent;
class QKeyEvent;
class QObject;
class QWidget;

enum class TCommand {
    ShowKeys,
    ShowMessage,
    ShowReferral,
    SaveReferralPdf,
    PrintReferral,
    SaveMessage,
    OpenMessage,
    CompareWith,
    SaveMessageEr7,
    SaveDeidentified,
    HidePatient,
    NextPane,
    PreviousPane,
    StopConnect,
    CopyCells,
    CopyCellDescription,
    ShowCellToolTip,
    Find,
    FindNext,
    FindPrevious,
    CloseFind,
    CopyRowValue,
    ShowRowToolTip,
    ShowRowProblems,
    CloseKeys,
    CopyCompareRows,
};

// Where a command works: a whole window (its keys from every control in it) or
// one control.
enum class TPlace {
    MainWindow,
    Grid,
    MainAndMessageWindow,
    MainMessageAndReferralWindow,
    MessageWindow,
    ReferralWindow,
    MessageTree,
    FindField,
    KeysWindow,
    CompareTable,
};

struct TCommandInfo {
    TCommand command;
    // One or two keys; the first is the one texts name.
    std::array<QKeyCombination, 2> keys;
    const char* name; // as the Keys window lists it
    TPlace place;
    // Its words on the last line of a cell's tooltip ("saves it"), or none.
    const char* toolTipWords;
};

// Every command, in the order the Keys window lists them.
std::span<const TCommandInfo> Commands();
const TCommandInfo& CommandInfo(TCommand command);
QList<QKeySequence> CommandKeys(TCommand command);
// The keys as the user reads them: "Ctrl+C or Ctrl+Insert".
QString CommandKeyText(TCommand command);
// How the Keys window names a place: "Main window", "Grid", ...
QString PlaceName(TPlace place);
// Whether `event` is one of the command's keys (the keypad's own modifier aside).
bool IsCommandKey(TCommand command, const QKeyEvent* event);

// The last line of every cell's tooltip: "Ctrl+U shows the whole message, ...".
QString ToolTipKeysLine();

// The top-level window `object` belongs to: a widget's window, the window of
// the widget a shortcut or action belongs to, the widget window of a native
// window; null for anything else.
QWidget* WindowOf(QObject* object);

// Makes the command an action of `window`: its keys run `run` (under the
// error guard) from every control of the window, also from a control that
// would take the key for itself (under X the address box's line edit takes
// Ctrl+U to delete its line).
QAction* AddWindowAction(QWidget& window, TCommand command, std::function<void()> run);
// Makes the command an action of one control, which triggers it from its own
// key handling: such keys belong to the control while it has the focus, ahead
// of any window key, so the action binds no key of its own.
QAction* AddControlAction(QWidget& control, TCommand command, std::function<void()> run);

using TWindowCommands = std::vector<std::pair<TCommand, std::function<void()>>>;
void AddWindowActions(QWidget& window, const TWindowCommands& commands);

// While `holding()` is true, every input event to `window` (keys, shortcuts,
// the mouse, touch, drops, tooltips) is dropped; Escape pressed there runs
// `escape`. Painting, moving and closing go on. For the life of `owner`.
void HoldInputWhile(QObject& owner, QWidget& window, std::function<bool()> holding,
                    std::function<void()> escape);

// Drag and drop events meant for any control of `window` go to `drop` first,
// which returns whether it took the event. For the life of `owner`.
void TakeDropsOn(QObject& owner, QWidget& window, std::function<bool(QDropEvent* event)> drop);
