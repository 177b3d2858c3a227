// SPDX-License-Identifier: Apache-2.0
// The Message window: the whole loaded document as a tree, beside the main
// window. It opens with Ctrl+U on the main window, follows every document the
// main window loads, and goes when the main window closes. Nothing about it
// is stored.
#pragma once

#include <QPointer>
#include <QTreeView>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "display/grid_shape.h"
#include "display/referral_problems.h"
#include "display/referral_reading.h"
#include "link/xml_document.h"
#include "shell/message_model.h"
#include "shell/window_actions.h"

class TWindowGoneWatch;

class QAction;
class QLabel;
class QLineEdit;
class QTimer;
class QTreeWidget;
class TStringGrid;

// The tree: Ctrl+C (and Ctrl+Insert) copy the current row's raw value,
// Ctrl+F1 shows its tooltip, Enter asks for its problems.
class TMessageTree : public QTreeView {
    Q_OBJECT
public:
    explicit TMessageTree(QWidget* parent = nullptr);
    // What copying puts on the clipboard; nothing when the row has no value.
    bool CurrentValue(QString& value) const;
    // Shows the current row's tooltip at the row (Ctrl+F1).
    void ShowCurrentToolTip();

signals:
    // Enter on the current row.
    void ProblemsAsked();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool keyToolTip_ = false; // the tooltip shown is Ctrl+F1's
    // The tree's own commands, which its keys trigger.
    QAction* copy_ = nullptr;
    QAction* showToolTip_ = nullptr;
    QAction* showProblems_ = nullptr;
};

class TMessageWindow : public QWidget {
    Q_OBJECT
public:
    explicit TMessageWindow(QWidget* parent = nullptr);
    ~TMessageWindow() override;

    // Shows the document `reading` read (null: none), from `source` (empty:
    // not known); the first two levels open. Its problems (null: none) go to
    // the list under the tree; both must outlive their showing.
    void ShowDocument(const TReferralReading* reading, const QString& source,
                      const TReferralProblems* problems = nullptr);
    // Selects, shows and marks the node that stopped the walk.
    void MarkStop(const IXMLNode* node);
    // Selects and shows the node's row; false when it is not in the document.
    bool SelectNode(const IXMLNode* node);

    TMessageTree* Tree() const { return tree_; }
    TMessageModel* Model() const { return model_; }
    QLineEdit* FindField() const { return find_; }
    QLabel* FindState() const { return findState_; }
    QLabel* Placeholder() const { return empty_; }
    // The list of problems under the tree, one row a problem (severity,
    // place, HL7 name, text), and its heading with their counts.
    QTreeWidget* ProblemList() const { return problemList_; }
    QLabel* ProblemsHeading() const { return problemsHeading_; }
    // Selects the current row's problems in the list and moves there; false
    // when the row has none.
    bool ShowRowProblems();
    // Starts a search for the find field's text after (before) the current row.
    void FindNext(bool backwards);
    bool Searching() const { return search_ != nullptr; }

private:
    struct Search;
    void OpenFind();
    void CloseFind();
    void SearchSlice(unsigned generation);
    void ShowFindState(const QString& text);
    void ShowProblems();
    bool eventFilter(QObject* watched, QEvent* event) override;

    TMessageModel* model_;
    TMessageTree* tree_;
    QLabel* empty_;
    QWidget* shown_; // the tree and the problems, while a document is shown
    QLabel* problemsHeading_;
    QTreeWidget* problemList_;
    const TReferralProblems* problems_ = nullptr;
    QWidget* findBar_;
    QLineEdit* find_;
    QLabel* findState_;
    std::unique_ptr<Search> search_;
    unsigned generation_ = 0;
};

// Ties the Message window to the main window: Open (Ctrl+U) opens or raises it
// at the node of the grid's current cell, each loaded document and walk error
// reach it, the grid's current cell selects the node the walk wrote there (as
// the reading recorded it), and it closes with the main window.
class TMessageLink : public QObject {
    Q_OBJECT
public:
    // `form` is the main window, `grid` its grid and `reading` its reading of
    // the document it loads each line into, `problems` that document's; the
    // main window owns the link and calls DocumentLoaded and WalkStopped on
    // its signals of those names.
    TMessageLink(QWidget& form, TStringGrid& grid, const TReferralReading& reading,
                 const TReferralProblems& problems);
    ~TMessageLink() override;

    // Opens the window (showing the current document) or raises it.
    void Open();
    // The main window's commands that work in this window too (Ctrl+S, ...),
    // given before it opens.
    void SetWindowCommands(TWindowCommands commands) { commands_ = std::move(commands); }
    TMessageWindow* Window() const { return window_; }

    // The main window loaded a non-empty document from `source`.
    void DocumentLoaded(const QString& source);
    // The walk of that document stopped at `node`.
    void WalkStopped(const IXMLNode* node);
    // A grid cell became current.
    void CellSelected(int col, int row);

private:
    bool eventFilter(QObject* watched, QEvent* event) override;

    QWidget& form_;
    TStringGrid& grid_;
    const TReferralReading& reading_;
    const TReferralProblems& problems_;
    QPointer<TMessageWindow> window_;
    TWindowCommands commands_;
    // Another X client may destroy the window's native window; the widget is
    // then let go, so that Ctrl+U makes a new one.
    std::unique_ptr<TWindowGoneWatch> windowGone_;
    bool loaded_ = false; // a document has been loaded since the link began
    QString source_;
    const IXMLNode* stop_ = nullptr;
};

// Installs the link on the main window; the window owns it.
TMessageLink* InstallMessageWindow(QWidget& form, TStringGrid& grid,
                                   const TReferralReading& reading,
                                   const TReferralProblems& problems);
