// SPDX-License-Identifier: Apache-2.0
// The Compare window (Ctrl+D): the shown referral (left) compared field by
// field with a saved one (right), or with the referral shown before it in this
// run, as a table of place, HL7 name, both values and the kind of difference
// in words. Not modal; one at a time; it goes when the main window closes.
// Nothing about it is stored.
#pragma once

#include <QAbstractTableModel>
#include <QPointer>
#include <QString>
#include <QTableView>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "display/referral_compare.h"
#include "display/referral_reading.h"
#include "link/xml_document.h"

class QCheckBox;
class QLabel;
class TMessageFiles;
class TMessageLink;
class TWindowGoneWatch;

// One side of a comparison: a reading of its document, which keeps the
// document's nodes alive for as long as the window shows them, and the name
// the title gives it (the server, or the file's name).
struct TCompareSide {
    std::shared_ptr<const TXMLDocument> document; // null when the reading's is kept elsewhere
    std::shared_ptr<const TReferralReading> reading;
    QString name;
};

// The rows: every difference, then the fields expected to differ (MSH-7,
// MSH-10); with "only differences" off, every field, the equal ones too.
class TCompareModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { PlaceColumn, NameColumn, LeftColumn, RightColumn, KindColumn, ColumnCount };
    // A cell's value as written, whole (DisplayRole may be cut).
    static constexpr int RawValueRole = Qt::UserRole + 1;

    using QAbstractTableModel::QAbstractTableModel;
    void SetComparison(TReferralComparison comparison);
    void SetOnlyDifferences(bool only);
    bool OnlyDifferences() const { return only_; }
    const TReferralComparison& Comparison() const { return comparison_; }
    // The entry a row shows; null outside the rows.
    const TReferralDifference* At(int row) const;
    bool IsExpected(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // The kind as the table says it: "changed", "only left", "only right",
    // "equal", with ", expected to differ" for MSH-7 and MSH-10.
    static QString KindText(const TReferralDifference& d, bool expected);

private:
    void Refilter();
    struct Row {
        const TReferralDifference* entry;
        bool expected;
    };
    TReferralComparison comparison_;
    std::vector<Row> rows_;
    bool only_ = true;
};

// The table: Ctrl+C (and Ctrl+Insert) copy the selected rows.
class TCompareTable : public QTableView {
    Q_OBJECT
public:
    explicit TCompareTable(QWidget* parent = nullptr);
    // The selected rows as tab-separated text, a header row first; a value
    // holding a tab, a line break or a quote in quotes (its quotes doubled).
    QString SelectedRowsText() const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QAction* copy_ = nullptr;
};

class TCompareWindow : public QWidget {
    Q_OBJECT
public:
    explicit TCompareWindow(QWidget* parent = nullptr);
    ~TCompareWindow() override;

    // The one way in: compares `left` with `right` and shows the result,
    // titled "Compare - <left> - <right>". A view that shows documents
    // otherwise (hidden patient data) feeds its own readings here.
    void ShowComparison(TCompareSide left, TCompareSide right);

    TCompareTable* Table() const { return table_; }
    TCompareModel* Model() const { return model_; }
    QCheckBox* OnlyDifferences() const { return only_; }
    QLabel* Summary() const { return summary_; }
    const TCompareSide& Left() const { return left_; }
    const TCompareSide& Right() const { return right_; }

    // A row became current: its entry (null when none).
    std::function<void(const TReferralDifference*)> OnRowSelected;

private:
    void ShowSummary();

    TCompareModel* model_;
    TCompareTable* table_;
    QCheckBox* only_;
    QLabel* summary_;
    TCompareSide left_, right_;
};

// Ties the Compare window to the main window: Ctrl+D asks for a file with
// the dialog Ctrl+O shows and compares the shown referral with it; without a
// file picked, offers the referral shown before in this run. Selecting a row
// selects its field in the Message window while the left side is the
// referral shown there.
class TCompareLink : public QObject {
    Q_OBJECT
public:
    // Loads a line into a document as the main window loads its own (on the
    // wait, Escape ending it); throws what the load throws.
    using TLoad = std::function<void(const std::string& line, TXMLDocument& into)>;
    // The line the shown document was loaded from.
    using TShownLine = std::function<std::string()>;
    using TExchanging = std::function<bool()>;

    // `reading` is the main window's reading of the referral it shows.
    TCompareLink(QWidget& form, const TReferralReading& reading, TMessageFiles& files,
                 TMessageLink& message, TLoad load, TShownLine shownLine, TExchanging exchanging);
    ~TCompareLink() override;

    // Ctrl+D.
    void Open();
    // Opens (or raises) the window with this comparison, each side through
    // the presenter first.
    void Compare(TCompareSide left, TCompareSide right);
    // What each side passes through before the window shows it: a view that
    // shows documents otherwise (the hidden patient) gives a reading of its
    // own document here. None: each side as loaded. Present() shows the
    // window's comparison again through the presenter now set.
    using TPresenter = std::function<TCompareSide(const TCompareSide& side)>;
    void SetPresenter(TPresenter presenter) { presenter_ = std::move(presenter); }
    void Present();
    // The main window loaded a non-empty document from `source`.
    void DocumentLoaded(const QString& source);

    TCompareWindow* Window() const { return window_; }

private:
    bool eventFilter(QObject* watched, QEvent* event) override;
    TCompareSide Shown() const;
    TCompareSide Loaded(const std::string& line, const QString& name) const;
    void RowSelected(const TReferralDifference* d);

    QWidget& form_;
    const TReferralReading& reading_;
    TMessageFiles& files_;
    TMessageLink& message_;
    TLoad load_;
    TShownLine shownLine_;
    TExchanging exchanging_;
    QPointer<TCompareWindow> window_;
    std::unique_ptr<TWindowGoneWatch> windowGone_;
    TPresenter presenter_;
    // The sides of the comparison shown, as they were before the presenter.
    TCompareSide left_, right_;
    // The lines of the referral shown now and of the one before it, by their
    // bytes: a document is loaded again only when it is compared.
    struct Earlier {
        std::string line;
        QString source;
    };
    std::optional<Earlier> current_, previous_;
};

// The texts the user sees.
inline constexpr char kNothingToCompare[] = "There is no referral shown to compare.";
inline constexpr char kCompareWithEarlier[] =
    "No file was picked. Compare with the referral shown before, %1?";
