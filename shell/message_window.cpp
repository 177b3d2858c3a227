// SPDX-License-Identifier: Apache-2.0
#include "shell/message_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSplitter>
#include <QTimer>
#include <QToolTip>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <deque>
#include <utility>

#include "display/text_find.h"
#include "link/exception.h"
#include "shell/cell_tooltip.h"
#include "shell/guarded.h"
#include "shell/string_grid.h"
#include "shell/window_actions.h"
#include "shell/window_gone_watch.h"

namespace {

const QString kTitle = QStringLiteral("Message");
// A search gives the event loop back after this long, so that the window
// keeps painting and taking keys during a search through a large document.
constexpr int kSliceMs = 30;

// What a needle may hold (UTF-16 units, as the field counts): a search costs
// its length once, and the field takes no more (a longer paste is cut there).
constexpr int kMaxNeedle = 1000;
// Bytes of one text searched between looks at the clock: a few milliseconds.
constexpr std::size_t kSearchPiece = 256 * 1024;

} // namespace

// --- The tree -------------------------------------------------------------------

TMessageTree::TMessageTree(QWidget* parent) : QTreeView(parent) {
    copy_ = AddControlAction(*this, TCommand::CopyRowValue, [this] {
        QString value;
        if (CurrentValue(value))
            QGuiApplication::clipboard()->setText(value);
    });
    showToolTip_ = AddControlAction(*this, TCommand::ShowRowToolTip, [this] {
        ShowCurrentToolTip();
        keyToolTip_ = QToolTip::isVisible();
    });
    showProblems_ =
        AddControlAction(*this, TCommand::ShowRowProblems, [this] { emit ProblemsAsked(); });
}

bool TMessageTree::CurrentValue(QString& value) const {
    auto* model = qobject_cast<TMessageModel*>(this->model());
    const QModelIndex current = currentIndex();
    if (!model || !current.isValid())
        return false;
    const TMessageRow row = model->RowAt(current);
    if (!model->HasValue(row))
        return false;
    value = current.siblingAtColumn(TMessageModel::ValueColumn)
                .data(TMessageModel::RawValueRole)
                .toString();
    return true;
}

void TMessageTree::ShowCurrentToolTip() {
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return;
    // The value's tooltip; a row without one says what the node's says (the
    // element the walk stopped at).
    QModelIndex at = current.siblingAtColumn(TMessageModel::ValueColumn);
    QString text = at.data(Qt::ToolTipRole).toString();
    if (text.isEmpty()) {
        at = current.siblingAtColumn(TMessageModel::NodeColumn);
        text = at.data(Qt::ToolTipRole).toString();
    }
    if (text.isEmpty()) {
        QToolTip::hideText();
        return;
    }
    const QRect cell = visualRect(at);
    QToolTip::showText(viewport()->mapToGlobal(cell.bottomLeft()), text, viewport(), cell);
}

void TMessageTree::keyPressEvent(QKeyEvent* event) {
    // Ctrl+F1, the desktop's key for a focused control's tooltip, as in the
    // grid: the current row's tooltip, which the next key takes away.
    if (IsCommandKey(TCommand::ShowRowToolTip, event)) {
        event->accept();
        showToolTip_->trigger();
        return;
    }
    // Only on macOS does a key hide a tooltip by itself; a modifier alone
    // (Ctrl of Ctrl+C) leaves it.
    if (keyToolTip_ && (event->key() < Qt::Key_Shift || event->key() > Qt::Key_ScrollLock)) {
        keyToolTip_ = false;
        QToolTip::hideText();
    }
    if (event->matches(QKeySequence::Copy) || IsCommandKey(TCommand::CopyRowValue, event)) {
        event->accept();
        copy_->trigger();
        return;
    }
    if (IsCommandKey(TCommand::ShowRowProblems, event)) {
        event->accept();
        showProblems_->trigger();
        return;
    }
    QTreeView::keyPressEvent(event);
}

// --- Searching ------------------------------------------------------------------

// A search walks the rows in document order from where it starts, wrapping
// once, and looks at each row's node name, HL7 name and value. The parts of a
// field's text are not visited on their own: the field's value holds them.
struct TMessageWindow::Search {
    struct Level {
        TMessageRow row;
        int position; // of the row being looked at, among its parent's children
        int count;
    };
    TTextFind matcher;
    bool backwards = false;
    std::vector<Level> stack; // from the top level down to the row being looked at
    TMessageRow start;
    // Within the row being looked at, when a slice ended inside it: which of
    // its texts, and where in that text.
    bool inRow = false;
    std::size_t text = 0;
    TFindCursor cursor;

    explicit Search(const QString& text) : matcher(text.toStdU32String()) {}

    TMessageRow Current() const { return stack.empty() ? TMessageRow{} : stack.back().row; }
    std::vector<int> Path() const {
        std::vector<int> path;
        for (const Level& l : stack)
            path.push_back(l.position);
        return path;
    }
};

TMessageWindow::TMessageWindow(QWidget* parent)
    : QWidget(parent, Qt::Window), model_(new TMessageModel(this)), tree_(new TMessageTree(this)),
      empty_(new QLabel(QStringLiteral("No message has been received yet."), this)),
      shown_(new QSplitter(Qt::Vertical, this)), problemsHeading_(new QLabel(this)),
      problemList_(new QTreeWidget(this)), findBar_(new QWidget(this)),
      find_(new QLineEdit(findBar_)), findState_(new QLabel(find_)) {
    setObjectName(QStringLiteral("MessageWindow"));
    setWindowTitle(kTitle);
    setAttribute(Qt::WA_QuitOnClose, false);
    resize(760, 520);

    tree_->setObjectName(QStringLiteral("MessageTree"));
    tree_->setAccessibleName(QStringLiteral("Message"));
    tree_->setModel(model_);
    tree_->setUniformRowHeights(true);
    tree_->setAllColumnsShowFocus(true);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->header()->setStretchLastSection(true);
    tree_->header()->resizeSection(TMessageModel::NodeColumn, 190);
    tree_->header()->resizeSection(TMessageModel::Hl7NameColumn, 250);

    // The problems under the tree: a heading with their counts, then the list.
    auto* problemsPanel = new QWidget(shown_);
    problemsHeading_->setObjectName(QStringLiteral("MessageProblemsHeading"));
    problemsHeading_->setTextFormat(Qt::PlainText);
    problemsHeading_->setBuddy(problemList_);
    problemList_->setObjectName(QStringLiteral("MessageProblems"));
    problemList_->setAccessibleName(QStringLiteral("Problems"));
    problemList_->setColumnCount(4);
    problemList_->setHeaderLabels({QStringLiteral("Severity"), QStringLiteral("Place"),
                                   QStringLiteral("HL7 name"), QStringLiteral("Problem")});
    problemList_->setRootIsDecorated(false);
    problemList_->setUniformRowHeights(true);
    problemList_->setAllColumnsShowFocus(true);
    problemList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    problemList_->setSelectionBehavior(QAbstractItemView::SelectRows);
    problemList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    problemList_->header()->setStretchLastSection(true);
    problemList_->header()->resizeSection(0, 80);
    problemList_->header()->resizeSection(1, 130);
    problemList_->header()->resizeSection(2, 200);
    // Its node in the tree follows the list's current problem.
    connect(problemList_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        Guarded([&] {
            if (!item || !problems_)
                return;
            const auto i = item->data(0, Qt::UserRole).toULongLong();
            if (i < problems_->All().size())
                SelectNode(problems_->All()[std::size_t(i)].node);
        });
    });
    auto* problemsLayout = new QVBoxLayout(problemsPanel);
    problemsLayout->setContentsMargins(0, 4, 0, 0);
    problemsLayout->addWidget(problemsHeading_);
    problemsLayout->addWidget(problemList_, 1);
    auto* splitter = static_cast<QSplitter*>(shown_);
    splitter->setObjectName(QStringLiteral("MessageSplitter"));
    splitter->setChildrenCollapsible(false);
    splitter->addWidget(tree_);
    splitter->addWidget(problemsPanel);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);
    // The tree first in the focus chain, as it was made first, then the list.
    QWidget::setTabOrder(tree_, problemList_);
    shown_->setVisible(false);
    connect(tree_, &TMessageTree::ProblemsAsked, this, [this] { ShowRowProblems(); });

    empty_->setObjectName(QStringLiteral("MessagePlaceholder"));
    empty_->setAlignment(Qt::AlignCenter);
    empty_->setTextFormat(Qt::PlainText);
    empty_->setFocusPolicy(Qt::StrongFocus);
    empty_->setAccessibleName(empty_->text());

    auto* findLabel = new QLabel(QStringLiteral("&Find:"), findBar_);
    findLabel->setBuddy(find_);
    find_->setObjectName(QStringLiteral("MessageFind"));
    find_->setAccessibleName(QStringLiteral("Find"));
    find_->setClearButtonEnabled(false);
    find_->setMaxLength(kMaxNeedle);
    find_->installEventFilter(this);
    findState_->setObjectName(QStringLiteral("MessageFindState"));
    findState_->setTextFormat(Qt::PlainText);
    findState_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Inside the field it takes the field's text colour unless told otherwise.
    findState_->setStyleSheet(QStringLiteral("color: #b00000"));
    findState_->hide();
    connect(find_, &QLineEdit::textEdited, this, [this] {
        ++generation_;
        search_.reset();
        ShowFindState(QString());
    });
    auto* findLayout = new QHBoxLayout(findBar_);
    findLayout->setContentsMargins(0, 0, 0, 0);
    findLayout->addWidget(findLabel);
    findLayout->addWidget(find_, 1);
    findBar_->setVisible(false);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(empty_, 1);
    layout->addWidget(shown_, 1);
    layout->addWidget(findBar_);
    setFocusProxy(empty_);

    AddWindowAction(*this, TCommand::Find, [this] { OpenFind(); });
}

TMessageWindow::~TMessageWindow() = default;

void TMessageWindow::ShowDocument(const TReferralReading* reading, const QString& source,
                                  const TReferralProblems* problems) {
    ++generation_;
    search_.reset();
    ShowFindState(QString());
    setWindowTitle(source.isEmpty() ? kTitle : kTitle + QStringLiteral(" - ") + source);
    const bool hadFocus = tree_->hasFocus() || empty_->hasFocus();
    model_->SetDocument(reading);
    const bool shown = model_->HasDocument();
    problems_ = shown ? problems : nullptr;
    model_->SetProblems(problems_);
    ShowProblems();
    shown_->setVisible(shown);
    empty_->setVisible(!shown);
    setFocusProxy(shown ? static_cast<QWidget*>(tree_) : empty_);
    if (!shown)
        return;
    // The first two levels open: expanded one by one, never by the view's
    // expand-to-depth, which would lay out every row the document has.
    const QModelIndex root;
    for (int r = 0; r < model_->rowCount(root); ++r) {
        const QModelIndex first = model_->index(r, 0, root);
        tree_->expand(first);
        for (int c = 0; c < model_->rowCount(first); ++c) {
            const QModelIndex second = model_->index(c, 0, first);
            if (model_->hasChildren(second))
                tree_->expand(second);
        }
    }
    tree_->setCurrentIndex(model_->index(0, 0, root));
    if (hadFocus)
        tree_->setFocus(Qt::OtherFocusReason);
}

bool TMessageWindow::SelectNode(const IXMLNode* node) {
    const QModelIndex index = model_->IndexForPath(model_->PathOf(node));
    if (!index.isValid())
        return false;
    tree_->setCurrentIndex(index);
    tree_->scrollTo(index, QAbstractItemView::PositionAtCenter);
    return true;
}

void TMessageWindow::ShowProblems() {
    const QSignalBlocker quiet(problemList_);
    problemList_->clear();
    if (!problems_) {
        problemsHeading_->setText(QStringLiteral("Problems: none checked"));
        problemList_->setAccessibleDescription(problemsHeading_->text());
        return;
    }
    const TReferralCheck& check = problems_->Result();
    QString heading = QStringLiteral("Problems: ") + QString::fromStdString(check.Summary());
    if (check.more)
        heading += QStringLiteral(" (the first %1 listed)").arg(check.problems.size());
    problemsHeading_->setText(heading);
    problemList_->setAccessibleDescription(heading);
    QList<QTreeWidgetItem*> items;
    items.reserve(qsizetype(check.problems.size()));
    for (std::size_t i = 0; i < check.problems.size(); ++i) {
        const TReferralProblem& p = check.problems[i];
        QString severity = QString::fromUtf8(ProblemSeverityName(p.severity));
        if (!severity.isEmpty())
            severity[0] = severity[0].toUpper();
        auto* item =
            new QTreeWidgetItem({severity, QString::fromStdString(p.place),
                                 QString::fromStdString(p.name), QString::fromStdString(p.text)});
        item->setData(0, Qt::UserRole, qulonglong(i));
        item->setToolTip(3, item->text(3));
        items.push_back(item);
    }
    problemList_->addTopLevelItems(items);
    // Current from the start, unselected: the view would otherwise make its
    // first row current as it takes the focus, which would move the tree.
    if (!items.isEmpty())
        problemList_->setCurrentItem(items.front(), 0, QItemSelectionModel::NoUpdate);
}

bool TMessageWindow::ShowRowProblems() {
    if (!problems_)
        return false;
    const TMessageRow row = model_->RowAt(tree_->currentIndex());
    if (row.kind == TMessageRow::Kind::None || !row.node)
        return false;
    const std::span<const std::uint32_t> found = problems_->Within(row.node);
    if (found.empty())
        return false;
    QItemSelection selection;
    for (const std::uint32_t i : found) {
        const QModelIndex first = problemList_->model()->index(int(i), 0);
        const QModelIndex last = problemList_->model()->index(int(i), 3);
        if (first.isValid())
            selection.select(first, last);
    }
    {
        // The tree stays at the row asked about.
        const QSignalBlocker quiet(problemList_);
        problemList_->setCurrentItem(problemList_->topLevelItem(int(found.front())));
    }
    problemList_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    problemList_->scrollToItem(problemList_->topLevelItem(int(found.front())));
    problemList_->setFocus(Qt::OtherFocusReason);
    return true;
}

void TMessageWindow::MarkStop(const IXMLNode* node) {
    if (!SelectNode(node))
        return;
    model_->SetMarked({TMessageRow::Kind::Node, node, 0});
}

void TMessageWindow::OpenFind() {
    findBar_->setVisible(true);
    find_->setFocus(Qt::ShortcutFocusReason);
    find_->selectAll();
}

void TMessageWindow::CloseFind() {
    ++generation_;
    search_.reset();
    ShowFindState(QString());
    findBar_->setVisible(false);
    focusProxy()->setFocus(Qt::OtherFocusReason);
}

void TMessageWindow::ShowFindState(const QString& text) {
    findState_->setText(text);
    find_->setAccessibleDescription(text);
    if (text.isEmpty()) {
        findState_->hide();
        find_->setTextMargins(0, 0, 0, 0);
        return;
    }
    findState_->adjustSize();
    const int width = findState_->width();
    find_->setTextMargins(0, 0, width + 8, 0);
    findState_->move(find_->width() - width - 6, (find_->height() - findState_->height()) / 2);
    findState_->show();
}

bool TMessageWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == find_ && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            FindNext(key->modifiers().testFlag(Qt::ShiftModifier));
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            CloseFind();
            return true;
        }
    }
    if (watched == find_ && event->type() == QEvent::Resize && findState_->isVisible())
        ShowFindState(findState_->text());
    return QWidget::eventFilter(watched, event);
}

void TMessageWindow::FindNext(bool backwards) {
    ++generation_;
    search_.reset();
    if (find_->text().isEmpty() || !model_->HasDocument()) {
        ShowFindState(find_->text().isEmpty() ? QString() : QStringLiteral("not found"));
        return;
    }
    search_ = std::make_unique<Search>(find_->text());
    search_->backwards = backwards;
    // From the current row; without one, as if from the last row (forwards)
    // or the first (backwards), so that every row is looked at once.
    std::vector<int> path;
    for (QModelIndex i = tree_->currentIndex(); i.isValid(); i = i.parent())
        path.insert(path.begin(), i.row());
    TMessageRow at;
    for (int position : path) {
        const TMessageRow child = model_->Child(at, position);
        search_->stack.push_back({child, position, model_->ChildCount(at)});
        at = child;
    }
    if (path.empty()) {
        const int top = model_->ChildCount(TMessageRow{});
        int position = backwards ? 0 : top - 1;
        search_->stack.push_back({model_->Child(TMessageRow{}, position), position, top});
        for (int children;
             !backwards && (children = model_->NodeChildCount(search_->Current())) > 0;) {
            position = children - 1;
            search_->stack.push_back(
                {model_->Child(search_->Current(), position), position, children});
        }
    }
    search_->start = search_->Current();
    ShowFindState(QStringLiteral("searching\u2026"));
    SearchSlice(generation_);
}

void TMessageWindow::SearchSlice(unsigned generation) {
    if (generation != generation_ || !search_)
        return;
    Search& s = *search_;
    const TMessageModel& m = *model_;
    QElapsedTimer clock;
    clock.start();
    // Searches the current row from where the last slice stopped in it; the
    // texts of a row are the model's (TMessageModel::RowTexts).
    auto matches = [&]() {
        std::deque<std::string> owned;
        std::vector<std::string_view> texts;
        m.RowTexts(s.Current(), owned, texts);
        for (; s.text < texts.size(); ++s.text, s.cursor = {}) {
            const TFindStep found = s.matcher.Search(texts[s.text], s.cursor, kSearchPiece);
            if (found != TFindStep::NotFound)
                return found;
        }
        return TFindStep::NotFound;
    };
    // One step in document order (or back), wrapping at either end.
    auto step = [&] {
        auto& st = s.stack;
        if (!s.backwards) {
            const TMessageRow here = s.Current();
            const int children = m.NodeChildCount(here);
            if (children > 0) {
                st.push_back({m.Child(here, 0), 0, children});
                return;
            }
            while (!st.empty() && st.back().position + 1 >= st.back().count)
                st.pop_back();
            if (st.empty()) {
                const int top = m.ChildCount(TMessageRow{});
                st.push_back({m.Child(TMessageRow{}, 0), 0, top});
                return;
            }
            Search::Level& l = st.back();
            ++l.position;
            const TMessageRow parent = st.size() > 1 ? st[st.size() - 2].row : TMessageRow{};
            l.row = m.Child(parent, l.position);
            return;
        }
        // Backwards: the previous sibling's last descendant, else the parent.
        auto descendLast = [&] {
            for (;;) {
                const TMessageRow here = s.Current();
                const int children = m.NodeChildCount(here);
                if (children == 0)
                    return;
                st.push_back({m.Child(here, children - 1), children - 1, children});
            }
        };
        if (st.empty() || (st.size() == 1 && st.back().position == 0)) {
            st.clear();
            const int top = m.ChildCount(TMessageRow{});
            st.push_back({m.Child(TMessageRow{}, top - 1), top - 1, top});
            descendLast();
            return;
        }
        Search::Level& l = st.back();
        if (l.position == 0) {
            st.pop_back();
            return;
        }
        --l.position;
        const TMessageRow parent = st.size() > 1 ? st[st.size() - 2].row : TMessageRow{};
        l.row = m.Child(parent, l.position);
        descendLast();
    };

    auto later = [&] {
        QTimer::singleShot(0, this, [this, generation] { SearchSlice(generation); });
    };
    for (int n = 0;; ++n) {
        if ((n & 255) == 255 && clock.elapsed() >= kSliceMs) {
            later();
            return;
        }
        if (!s.inRow) {
            step();
            s.inRow = true;
            s.text = 0;
            s.cursor = {};
        }
        const TMessageRow here = s.Current();
        const TFindStep found = matches();
        if (found == TFindStep::More) {
            // Within a long value, a slice ends as it does between rows.
            if (clock.elapsed() >= kSliceMs) {
                later();
                return;
            }
            continue;
        }
        s.inRow = false;
        const bool back = here == s.start;
        if (found == TFindStep::Found) {
            const QModelIndex index = model_->IndexForPath(s.Path());
            search_.reset();
            ShowFindState(QString());
            if (index.isValid()) {
                tree_->setCurrentIndex(index);
                tree_->scrollTo(index, QAbstractItemView::PositionAtCenter);
            }
            return;
        }
        // Around once with nothing found.
        if (back) {
            search_.reset();
            ShowFindState(QStringLiteral("not found"));
            return;
        }
    }
}

// --- The link to the main window ------------------------------------------------

TMessageLink::TMessageLink(QWidget& form, TStringGrid& grid, const TReferralReading& reading,
                           const TReferralProblems& problems)
    : QObject(&form), form_(form), grid_(grid), reading_(reading), problems_(problems) {
    form.installEventFilter(this);

    // The Message window follows the grid's current cell.
    connect(&grid, &TStringGrid::CurrentCellChanged, this,
            [this] { Guarded([this] { CellSelected(grid_.Col(), grid_.Row()); }); });
}

TMessageLink::~TMessageLink() {
    windowGone_.reset();
    delete window_.data();
}

void TMessageLink::Open() {
    const bool created = !window_;
    if (created) {
        window_ = new TMessageWindow();
        windowGone_ = std::make_unique<TWindowGoneWatch>(*window_, [this] {
            if (window_)
                window_->deleteLater();
        });
        AddWindowActions(*window_, commands_);
        window_->ShowDocument(loaded_ ? &reading_ : nullptr, source_, &problems_);
        if (stop_)
            window_->MarkStop(stop_);
        // A new window starts in its tree (or the placeholder), not in the
        // list of problems, which Qt's focus chain could give it first.
        window_->focusProxy()->setFocus(Qt::OtherFocusReason);
    }
    // At the node of the grid's current cell, where the walk wrote one; a new
    // window at the element that stopped the walk, when one did.
    if (loaded_ && !(created && stop_)) {
        if (const IXMLNode* node = reading_.CellNode(grid_.Col(), grid_.Row()))
            window_->SelectNode(node);
    }
    // Raised also from the task bar, where a minimised window waits.
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void TMessageLink::DocumentLoaded(const QString& source) {
    loaded_ = reading_.Top() != nullptr;
    source_ = source;
    stop_ = nullptr;
    if (window_)
        window_->ShowDocument(loaded_ ? &reading_ : nullptr, source_, &problems_);
}

void TMessageLink::WalkStopped(const IXMLNode* node) {
    stop_ = node;
    if (window_)
        window_->MarkStop(node);
}

void TMessageLink::CellSelected(int col, int row) {
    if (!window_ || !window_->isVisible() || !loaded_ || !InGrid(col, row))
        return;
    const IXMLNode* node = reading_.CellNode(col, row);
    if (!node || !window_->SelectNode(node))
        window_->Tree()->clearSelection();
}

bool TMessageLink::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &form_ && event->type() == QEvent::Close && window_)
        window_->close();
    return QObject::eventFilter(watched, event);
}

TMessageLink* InstallMessageWindow(QWidget& form, TStringGrid& grid,
                                   const TReferralReading& reading,
                                   const TReferralProblems& problems) {
    return new TMessageLink(form, grid, reading, problems);
}
