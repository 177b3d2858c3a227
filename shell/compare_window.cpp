// SPDX-License-Identifier: Apache-2.0
#include "shell/compare_window.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QColor>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QStringList>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "link/parse_error_message.h"
#include "link/referral_file.h"
#include "shell/guarded.h"
#include "shell/message_boxes.h"
#include "shell/message_chooser.h"
#include "shell/message_files.h"
#include "shell/message_window.h"
#include "shell/window_actions.h"
#include "shell/window_gone_watch.h"

namespace {

// A cell shows at most this much of a value (a whole segment can be
// megabytes); copying takes the whole value.
constexpr qsizetype kShownChars = 2000;

// The size is passed along, so a NUL byte in the text does not end it early. Invalid UTF-8 turns
// into replacement characters.
QString FromBytes(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// A text of 2000 characters stays as it is; one of 2001 becomes its first 2000 and an ellipsis.
QString Cut(const QString& text) {
    if (text.size() <= kShownChars)
        return text;
    return text.left(kShownChars) + QChar(0x2026);
}

// Pale, so that the text stays readable; the kind column says the same in
// words for screen readers and grey print.
QColor KindColour(const TReferralDifference& d, bool expected) {
    using K = TReferralDifference::Kind;
    // An invalid colour, which data() turns into an empty QVariant, so the view keeps the theme's
    // own colours for the row.
    if (d.kind == K::Equal)
        return {};
    // Grey whatever the kind, so this test has to come before the switch.
    if (expected)
        return QColor(232, 232, 232);
    switch (d.kind) {
    case K::Changed:
        return QColor(255, 241, 184);
    case K::Removed:
        return QColor(255, 216, 216);
    case K::Added:
        return QColor(214, 244, 214);
    // Already returned above; listed so that the switch names each kind.
    case K::Equal:
        break;
    }
    return {};
}

// One name when the sides agree or only one has a name, else both: "A" and "B" give "A / B".
QString Names(const TReferralDifference& d) {
    const QString left = FromBytes(d.leftName), right = FromBytes(d.rightName);
    if (left.isEmpty())
        return right;
    if (right.isEmpty() || right == left)
        return left;
    return left + QStringLiteral(" / ") + right;
}

// As spreadsheets read a cell of tab-separated text.
QString TsvCell(const QString& text) {
    // Only a tab, a line break or a quote makes quoting necessary. Quotes inside are doubled, so
    // a"b becomes "a""b".
    if (!text.contains(u'\t') && !text.contains(u'\n') && !text.contains(u'\r') &&
        !text.contains(u'"'))
        return text;
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

} // namespace

// --- The model -----------------------------------------------------------------

void TCompareModel::SetComparison(TReferralComparison comparison) {
    // The entries in rows_ point into comparison_, so they must be dropped in the same reset that
    // replaces it. Refilter then fills the rows in a reset of its own.
    beginResetModel();
    comparison_ = std::move(comparison);
    rows_.clear();
    endResetModel();
    Refilter();
}

// An unchanged setting returns early, because a reset would cost the view its selection and
// current row.
void TCompareModel::SetOnlyDifferences(bool only) {
    if (only == only_)
        return;
    only_ = only;
    Refilter();
}

// Rebuilds rows_ as pointers to the entries in comparison_, without copying them. They stay valid
// only while those vectors are left alone, so any change to comparison_ needs a new call here.
void TCompareModel::Refilter() {
    beginResetModel();
    rows_.clear();
    const auto add = [this](const std::vector<TReferralDifference>& entries, bool expected) {
        for (const TReferralDifference& d : entries)
            if (!only_ || d.kind != TReferralDifference::Kind::Equal)
                rows_.push_back({&d, expected});
    };
    // Expected differences are listed after all the others, and each row remembers which list it
    // came from.
    add(comparison_.differences, false);
    add(comparison_.expected, true);
    endResetModel();
}

// Null for a row out of range, including the -1 of an invalid index, so callers can pass a current
// row unchecked.
const TReferralDifference* TCompareModel::At(int row) const {
    if (row < 0 || static_cast<std::size_t>(row) >= rows_.size())
        return nullptr;
    return rows_[static_cast<std::size_t>(row)].entry;
}

bool TCompareModel::IsExpected(int row) const {
    return At(row) != nullptr && rows_[static_cast<std::size_t>(row)].expected;
}

// The table is flat: a valid parent is a cell, and cells have no children.
int TCompareModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TCompareModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

// "equal" returns at once, so an equal entry from the expected list does not read as expected to
// differ.
QString TCompareModel::KindText(const TReferralDifference& d, bool expected) {
    using K = TReferralDifference::Kind;
    QString text;
    switch (d.kind) {
    case K::Equal:
        return QStringLiteral("equal");
    case K::Changed:
        text = QStringLiteral("changed");
        break;
    case K::Removed:
        text = QStringLiteral("only left");
        break;
    case K::Added:
        text = QStringLiteral("only right");
        break;
    }
    if (expected)
        text += QStringLiteral(", expected to differ");
    return text;
}

QVariant TCompareModel::data(const QModelIndex& index, int role) const {
    const TReferralDifference* d = At(index.row());
    if (d == nullptr || index.column() < 0 || index.column() >= ColumnCount)
        return {};
    const bool expected = IsExpected(index.row());
    // A lambda, so that the text is built only for the roles that use it; colour and tooltip
    // requests do not convert a value that may be megabytes long.
    const auto whole = [&]() -> QString {
        switch (index.column()) {
        case PlaceColumn:
            return FromBytes(d->place);
        case NameColumn:
            return Names(*d);
        case LeftColumn:
            return FromBytes(d->leftRaw);
        case RightColumn:
            return FromBytes(d->rightRaw);
        case KindColumn:
            return KindText(*d, expected);
        }
        return {};
    };
    switch (role) {
    case Qt::DisplayRole:
        return Cut(whole());
    // The uncut value, which SelectedRowsText copies.
    case RawValueRole:
        return whole();
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole: {
        // A value with escapes: what it reads as, which is what was compared.
        const bool left = index.column() == LeftColumn;
        if (!left && index.column() != RightColumn)
            return {};
        const std::string& raw = left ? d->leftRaw : d->rightRaw;
        const std::string& shown = left ? d->leftShown : d->rightShown;
        // Nothing to explain when the raw text already reads as what was compared.
        if (raw == shown)
            return {};
        return QStringLiteral("Reads as: ") + Cut(FromBytes(shown));
    }
    case Qt::BackgroundRole: {
        const QColor colour = KindColour(*d, expected);
        return colour.isValid() ? QVariant(colour) : QVariant();
    }
    case Qt::ForegroundRole:
        // Dark text on the pale colours, whatever the theme's text colour.
        return KindColour(*d, expected).isValid() ? QVariant(QColor(Qt::black)) : QVariant();
    default:
        return {};
    }
}

// Only the horizontal titles are defined here; other roles and the vertical header fall to the
// base class. SelectedRowsText takes its first line from these titles too.
QVariant TCompareModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case PlaceColumn:
        return QStringLiteral("Place");
    case NameColumn:
        return QStringLiteral("HL7 name");
    case LeftColumn:
        return QStringLiteral("Left");
    case RightColumn:
        return QStringLiteral("Right");
    case KindColumn:
        return QStringLiteral("Kind");
    }
    return {};
}

// --- The table -----------------------------------------------------------------

TCompareTable::TCompareTable(QWidget* parent) : QTableView(parent) {
    // Kept in copy_ so that keyPressEvent can trigger the same action. With no row selected the
    // clipboard keeps what it had.
    copy_ = AddControlAction(*this, TCommand::CopyCompareRows, [this] {
        const QString text = SelectedRowsText();
        if (!text.isEmpty())
            QGuiApplication::clipboard()->setText(text);
    });
}

// A title line, then one line for each selected row, with tabs between the cells. Empty when no
// whole row is selected or the model is not a TCompareModel.
QString TCompareTable::SelectedRowsText() const {
    auto* m = qobject_cast<TCompareModel*>(model());
    if (m == nullptr || selectionModel() == nullptr)
        return {};
    QList<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        rows << index.row();
    if (rows.isEmpty())
        return {};
    // The selection model lists rows in the order of its ranges; sorted, the copy follows the
    // table from top to bottom.
    std::sort(rows.begin(), rows.end());
    QStringList lines;
    QStringList header;
    for (int c = 0; c < TCompareModel::ColumnCount; ++c)
        header << m->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    lines << header.join(u'\t');
    for (int r : rows) {
        QStringList cells;
        for (int c = 0; c < TCompareModel::ColumnCount; ++c)
            cells << TsvCell(m->index(r, c).data(TCompareModel::RawValueRole).toString());
        lines << cells.join(u'\t');
    }
    return lines.join(u'\n') + u'\n';
}

// Handled before the base class, whose own copy key would put just the current cell's displayed
// text, cut by Cut, on the clipboard.
void TCompareTable::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Copy) || IsCommandKey(TCommand::CopyCompareRows, event)) {
        event->accept();
        copy_->trigger();
        return;
    }
    QTableView::keyPressEvent(event);
}

// --- The window ----------------------------------------------------------------

TCompareWindow::TCompareWindow(QWidget* parent)
    : QWidget(parent, Qt::Window), model_(new TCompareModel(this)), table_(new TCompareTable(this)),
      only_(new QCheckBox(QStringLiteral("&Only differences"), this)), summary_(new QLabel(this)) {
    setObjectName(QStringLiteral("CompareWindow"));
    setWindowTitle(QStringLiteral("Compare"));
    // Without this an open compare window would keep the application running after the main window
    // has closed.
    setAttribute(Qt::WA_QuitOnClose, false);

    summary_->setObjectName(QStringLiteral("CompareSummary"));
    // The summary contains the comparison's notes, which must not be taken as markup.
    summary_->setTextFormat(Qt::PlainText);
    summary_->setWordWrap(true);
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    only_->setObjectName(QStringLiteral("OnlyDifferences"));
    only_->setAccessibleName(QStringLiteral("Only differences"));
    // Set before `toggled` is connected below, so this call does not reach the model: the model's
    // own starting value has to agree with it.
    only_->setChecked(true);

    table_->setObjectName(QStringLiteral("CompareTable"));
    table_->setAccessibleName(QStringLiteral("Differences"));
    // Must come before the column widths and the selectionModel() connection below: the columns
    // exist only once there is a model, and setModel creates a new selection model.
    table_->setModel(model_);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Tab moves on to the next control instead of going from cell to cell.
    table_->setTabKeyNavigation(false);
    table_->setWordWrap(false);
    table_->verticalHeader()->setVisible(false);
    table_->horizontalHeader()->setStretchLastSection(true);
    // Four widths for five columns: the last, the kind, stretches over what is left.
    const int widths[] = {120, 220, 240, 240};
    for (int c = 0; c < 4; ++c)
        table_->setColumnWidth(c, widths[c]);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(summary_);
    layout->addWidget(only_);
    layout->addWidget(table_, 1);
    setFocusProxy(table_);
    resize(1000, 480);

    connect(only_, &QCheckBox::toggled, this, [this](bool only) {
        Guarded([&] {
            // The row the user was on stays current where it is still listed.
            const TReferralDifference* was = model_->At(table_->currentIndex().row());
            // Refiltering leaves the comparison's entries where they are, so `was` stays valid and
            // can be found again by its address. An equal row that is now hidden is not found, and
            // no row is made current.
            model_->SetOnlyDifferences(only);
            for (int r = 0; was != nullptr && r < model_->rowCount(); ++r) {
                if (model_->At(r) == was) {
                    table_->setCurrentIndex(model_->index(r, 0));
                    break;
                }
            }
        });
    });
    // An invalid `current` has row -1, for which At gives null, so OnRowSelected must accept null.
    connect(table_->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                Guarded([&] {
                    if (OnRowSelected)
                        OnRowSelected(model_->At(current.row()));
                });
            });
}

TCompareWindow::~TCompareWindow() = default;

void TCompareWindow::ShowComparison(TCompareSide left, TCompareSide right) {
    TReferralComparison comparison;
    if (left.reading && right.reading)
        comparison = CompareReferrals(*left.reading, *right.reading, {.withEqual = true});
    // The model's entries point into both documents: the old ones go after it
    // has let go of them.
    model_->SetComparison(std::move(comparison));
    left_ = std::move(left);
    right_ = std::move(right);
    setWindowTitle(QStringLiteral("Compare - ") + left_.name + QStringLiteral(" - ") + right_.name);
    ShowSummary();
    // Comes last, because making a row current calls OnRowSelected, and TCompareLink::RowSelected
    // then reads this window's left side, which must already be the new one.
    if (model_->rowCount() > 0)
        table_->setCurrentIndex(model_->index(0, 0));
}

// Reads the comparison rather than the rows, so the "Only differences" box does not change the
// numbers.
void TCompareWindow::ShowSummary() {
    const TReferralComparison& c = model_->Comparison();
    const std::size_t n = c.Count();
    QString text = n == 0   ? QStringLiteral("No differences")
                   : n == 1 ? QStringLiteral("1 difference")
                            : QString::number(n) + QStringLiteral(" differences");
    // The comparison is made with equal entries included, so these have to be left out: three
    // expected entries of which one is equal count as 2.
    const auto expected = static_cast<std::size_t>(
        std::count_if(c.expected.begin(), c.expected.end(), [](const TReferralDifference& d) {
            return d.kind != TReferralDifference::Kind::Equal;
        }));
    if (expected > 0)
        text += QStringLiteral("; ") + QString::number(expected) +
                QStringLiteral(" more expected to differ (MSH-7, MSH-10)");
    for (const std::string& note : c.notes)
        text += u'\n' + FromBytes(note);
    summary_->setText(text);
    summary_->setAccessibleName(text);
}

// --- The link to the main window -----------------------------------------------

TCompareLink::TCompareLink(QWidget& form, const TReferralReading& reading, TMessageFiles& files,
                           TMessageLink& message, TLoad load, TShownLine shownLine,
                           TExchanging exchanging)
    : QObject(&form), form_(form), reading_(reading), files_(files), message_(message),
      load_(std::move(load)), shownLine_(std::move(shownLine)), exchanging_(std::move(exchanging)) {
    // Lets eventFilter see the main window's close event.
    form.installEventFilter(this);
}

// The watch goes first, as it refers to the window. Deleting the window runs the `destroyed`
// handler set in Compare, which still finds this object's members alive. When the window is
// already gone, data() is null and the delete does nothing.
TCompareLink::~TCompareLink() {
    windowGone_.reset();
    delete window_.data();
}

// Keeps the last two documents: after A and then B, current_ is B and previous_ is A, the one Open
// offers when no file is picked. After the first load previous_ is still empty.
void TCompareLink::DocumentLoaded(const QString& source) {
    previous_ = std::move(current_);
    current_ = Earlier{shownLine_(), source};
}

// The reading is copied, so the side keeps its own when the grid's reading_ is later set to
// another document. The source and line are empty until DocumentLoaded has been called.
TCompareSide TCompareLink::Shown() const {
    // The grid's own reading, not the document component's: a load that failed
    // left the component empty while the grid still shows its referral.
    auto reading = std::make_shared<TReferralReading>(reading_);
    return {nullptr, std::move(reading), current_ ? current_->source : QString(),
            current_ ? current_->line : std::string()};
}

// Parses into a document of its own, apart from the one the main window shows. The side returned
// holds the document together with its reading, so the two live equally long. Throws when the load
// leaves the document empty.
TCompareSide TCompareLink::Loaded(const std::string& line, const QString& name) const {
    auto document = std::make_shared<TXMLDocument>();
    load_(line, *document);
    if (document->IsEmptyDoc())
        throw Exception("Load XML Document from file failed!");
    auto reading = std::make_shared<TReferralReading>();
    reading->SetDocument(*document);
    return {std::move(document), std::move(reading), name, line};
}

// Compares the shown referral with a file the user picks or, when the file dialog gives none, with
// the document loaded before it. Does nothing during an exchange. Errors from reading and parsing
// pass to the caller as exceptions.
void TCompareLink::Open() {
    if (exchanging_())
        return;
    if (reading_.Top() == nullptr) {
        ShowMessage(kNothingToCompare);
        return;
    }
    if (const std::optional<std::string> path = files_.AskForFile(QStringLiteral("Compare With"))) {
        // Read as Ctrl+O reads it; of several documents, the one the user picks.
        std::vector<TFileDocument> documents = ReadReferralFile(*path);
        QString name = QFileInfo(QFile::decodeName(QByteArray::fromStdString(*path))).fileName();
        std::size_t chosen = 0;
        // A file with one document needs no chooser. Rows count from 0 and the name from 1: row 1
        // of three documents gives "name (2 of 3)".
        if (documents.size() > 1) {
            const std::optional<int> row = ChooseMessage(&form_, name, ChooserRows(documents));
            if (!row)
                return;
            chosen = static_cast<std::size_t>(*row);
            name += QStringLiteral(" (%1 of %2)").arg(chosen + 1).arg(documents.size());
        }
        TCompareSide right;
        // Loaded gets only the chosen document's bytes, so a parse error is thrown again with its
        // message adjusted by the line on which that document starts in the file.
        try {
            right = Loaded(documents[chosen].bytes, name);
        } catch (const EDOMParseError& e) {
            throw EDOMParseError(InFileLines(e.Message(), documents[chosen].firstLine));
        }
        // Shown() is taken after the load, so the left side is what the grid shows by then.
        Compare(Shown(), std::move(right));
        return;
    }
    // Reached only when the file dialog returned no path.
    if (!previous_)
        return;
    const QString question = QString::fromLatin1(kCompareWithEarlier).arg(previous_->source);
    if (!AskYesNo(question.toStdString()))
        return;
    // Copied: the load waits in an event loop, where another document may come.
    const Earlier earlier = *previous_;
    // Parsed afresh from the kept text, as the earlier document itself is not kept.
    TCompareSide right = Loaded(earlier.line, earlier.source);
    Compare(Shown(), std::move(right));
}

void TCompareLink::Compare(TCompareSide left, TCompareSide right) {
    // One window is reused for later comparisons. Once closed it is deleted and window_ is null,
    // so the next call builds and connects a new one.
    if (!window_) {
        // Created without a parent, so it is deleted on close or by this object's destructor.
        window_ = new TCompareWindow();
        windowGone_ = std::make_unique<TWindowGoneWatch>(*window_, [this] {
            if (window_)
                window_->deleteLater();
        });
        window_->OnRowSelected = [this](const TReferralDifference* d) { RowSelected(d); };
        // Closed, the window lets go of both documents.
        window_->setAttribute(Qt::WA_DeleteOnClose);
        // Clears only this object's members: by the time `destroyed` is emitted, the window's own
        // part is already torn down. With `this` as context, the connection ends when the link
        // does.
        connect(window_, &QObject::destroyed, this, [this] {
            windowGone_.reset();
            left_ = {};
            right_ = {};
        });
    }
    // Kept here as they came, so that Present can be run again and pass them through the presenter
    // anew.
    left_ = std::move(left);
    right_ = std::move(right);
    Present();
    // Clears only the minimized bit, so a maximized window comes back maximized.
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

// Hands the window both sides, each put through presenter_ if one is set. left_ and right_
// themselves stay unchanged, so presenting twice does not apply the presenter to its own result.
void TCompareLink::Present() {
    if (!window_)
        return;
    if (presenter_)
        window_->ShowComparison(presenter_(left_), presenter_(right_));
    else
        window_->ShowComparison(left_, right_);
}

// Follows the table's current row into the Message window. Skips a null entry, which means no
// current row, and an entry without an element on the left, as there is no node to select.
void TCompareLink::RowSelected(const TReferralDifference* d) {
    if (d == nullptr || d->leftElement == nullptr || !window_)
        return;
    // Only while the left side is the document the main window shows: the
    // Message window shows that one.
    const TCompareSide& left = window_->Left();
    // Compared by address: once the grid shows another document its top element is a different
    // one, and d->leftElement would not belong to the tree that the Message window shows.
    if (!left.reading || left.reading->Top() == nullptr || left.reading->Top() != reading_.Top())
        return;
    TMessageWindow* message = message_.Window();
    // An open Message window follows along; a hidden one is not brought up.
    if (message != nullptr && message->isVisible())
        message->SelectNode(d->leftElement);
}

// Closes the compare window along with the main window, since it has no parent that would do so.
// The event itself is passed on, so the form still handles its own closing.
bool TCompareLink::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &form_ && event->type() == QEvent::Close && window_)
        window_->close();
    return QObject::eventFilter(watched, event);
}
