// SPDX-License-Identifier: Apache-2.0
// The main window: its controls, its two components, the node references of the
// last walk, and the three handlers that are all of the program's own work.
#pragma once

#include <QString>
#include <QWidget>
#include <exception>
#include <memory>
#include <optional>

#include "display/grid_omissions.h"
#include "display/referral_problems.h"
#include "display/referral_reading.h"
#include "link/arriving_load.h"
#include "link/history.h"
#include "link/tcp_client.h"
#include "link/xml_document.h"
#include "shell/compare_window.h"
#include "shell/controls.h"
#include "shell/string_grid.h"

class QLabel;
class QLineEdit;
class TExchangeWait;
class TMessageFiles;
class TForm1;
class TWindowGoneWatch;

// Sets Form1 to its window before anything else of the window is built, and
// resets it when the window goes, also when its construction fails.
class TFormRegistration {
public:
    explicit TFormRegistration(TForm1* form) noexcept;
    ~TFormRegistration();
    TFormRegistration(const TFormRegistration&) = delete;
    TFormRegistration& operator=(const TFormRegistration&) = delete;

private:
    TForm1* form_;
};

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // Builds the window with every control, then runs FormCreate under its own
    // guard. Not shown yet: the first show centres it.
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

private:
    TFormRegistration registration_; // first: Form1 is set before the rest exists

public:
    TStringGrid* StringGrid1;
    TButton* Button1;
    TMemo* Memo1;
    std::unique_ptr<TXMLDocument> XMLDocument1;
    std::unique_ptr<TIdTCPClient> TCPClient;
    TComboBox* ComboBox1;
    QLabel* Label1;
    QLineEdit* Edit1;
    IXMLNodePtr HL7Node;
    IXMLNodePtr MessageNode;
    IXMLNodePtr SegmentNode;
    IXMLNodePtr FieldNode;

    // The handlers throw; the window calls each of them inside a guard.
    void Button1Click(QObject* Sender);
    void FormCreate(QObject* Sender);
    void StringGrid1SelectCell(QObject* Sender, int ACol, int ARow, bool& CanSelect);

    // Whether a Connect (or a load) waits: for its server, the line's load or
    // the history's lock.
    bool Exchanging() const noexcept;

    // What follows a receipt, for a line received from `source` or opened from
    // the file `source` names: the memo, the load, and when a document loaded,
    // the grid cleared, DocumentLoaded and the walk. True once the walk has
    // completed; throws what the load and the walk throw, and EAbort when
    // Escape or a close ended the load (the document shown stays).
    bool ShowLine(std::string line, const QString& source);
    // Loads `text` into `into` as a received line loads: on the wait's worker,
    // Escape or a close ending it (EAbort) with `into` as it was.
    void LoadDocument(const std::string& text, TXMLDocument& into);

    // The shown document's reading and its problems (checked with each load),
    // for the views beside the grid.
    const TReferralReading& Reading() const { return reading_; }
    const TReferralProblems& Problems() const { return problems_; }
    // Hiding the patient (Ctrl+H), one switch for every view. While on, the
    // views show the de-identified copy of the document (the same elements
    // in the same places, each identifying value masked), and the reading
    // every view reads (the one given to InstallMessageWindow) reads the
    // copy; XMLDocument1 stays the original, for Ctrl+S and Ctrl+Shift+S.
    // Off at start. A window that follows the shown document reads that
    // reading again on DocumentLoaded and on PatientHiddenChanged (keeping
    // its own selection and scroll positions there: the shape is the same),
    // and asks PatientHidden() when it opens, for its title.
    bool PatientHidden() const noexcept { return hidden_; }
    // The document the views show: the copy while hidden, else XMLDocument1.
    const TXMLDocument& ShownDocument() const noexcept;
    // Turns hiding on or off and shows the document again, the grid's
    // selection kept. Turning it on makes the copy on the wait's worker
    // (Escape ends it, EAbort, nothing changed); a document the copy cannot
    // be made of throws EDeidentifyError and hiding stays off.
    void SetPatientHidden(bool hidden);

signals:
    // A received line loaded as a non-empty document, just before its walk:
    // `source` is the host the line came from, or the name of the file opened.
    void DocumentLoaded(const QString& source);
    // The walk failed at `node` (the field whose value could not be read); the
    // error is shown after the signal's receivers have run.
    void WalkStopped(const IXMLNode* node);
    // Hiding was turned on or off: the grid and the reading show the other
    // document already; `stop` is where its walk stopped (null: it did not).
    void PatientHiddenChanged(bool hidden, const IXMLNode* stop);

protected:
    void showEvent(QShowEvent* event) override;
    // Closing while a Connect or a load waits ends it, and the window closes.
    void closeEvent(QCloseEvent* event) override;

private:
    void CentreWhenFramed();
    // The receipt on a worker thread, while the window stays alive (see
    // TExchangeWait), and the line's load into `loaded` as it arrives: host in,
    // the line as sent and its load out, the connection closed in every case.
    // Throws the receipt's error, which wins over the load's.
    TArrivingLoad Receive(const std::string& host, TXMLDocument& loaded);
    // ShowLine's part after the load: the copy while the patient is hidden
    // (unless the load made it, or `hideError` says why it could not), the
    // grid, DocumentLoaded and the walk.
    bool ShowLoaded(const QString& source, std::exception_ptr hideError = nullptr);
    // A load's error; while the patient is hidden a parse error names its
    // line without quoting it.
    [[noreturn]] void RethrowLoadError(std::exception_ptr error) const;
    // Loads `text` into XMLDocument1 as the receipt waits, on the wait's
    // worker, and while the patient is hidden its copy too; returns why the
    // copy could not be made, if it could not.
    std::exception_ptr Load(const std::string& text);
    // Writes the shown document into the grid and the reading; a new one
    // (`reshow` false) is announced with DocumentLoaded and its walk error
    // thrown, one shown again keeps quiet.
    void Display(const QString& source, bool reshow);
    // The grid and the reading empty, announced as a document from `source`
    // that shows nothing.
    void ClearViews(const QString& source);
    // The de-identified copy of a document's bytes, made on the wait's worker
    // (EAbort when Escape ends it), and left loaded in `loaded` when given.
    // Throws EDeidentifyError.
    std::string DeidentifiedCopy(const std::string& bytes, TXMLDocument* loaded);
    // The bytes of the document shown, as Ctrl+S keeps them; EDeidentifyError
    // when none is.
    std::string KeptBytes() const;
    // A side of a comparison as the views show it: de-identified while the
    // patient is hidden, as loaded otherwise.
    TCompareSide PresentedSide(const TCompareSide& side);

    TAddressHistory history_;
    // The shown document read once: its messages, fields and which node each
    // cell holds; the tooltips and the Message window read it.
    TReferralReading reading_;
    // What the grid cannot show of it; made when first asked for after a walk.
    std::optional<TGridOmissions> omissions_;
    // Its check, made with each load: the Message window lists it, a cell's
    // tooltip and description say its field's errors and warnings.
    TReferralProblems problems_;
    TExchangeWait* wait_ = nullptr;
    TMessageFiles* files_ = nullptr;
    std::unique_ptr<TWindowGoneWatch> gone_;
    bool placed_ = false;
    bool hidden_ = false;
    // The copy the views show while hidden; null otherwise.
    std::unique_ptr<TXMLDocument> hiddenDocument_;
    int framePolls_ = 0;
};

// The one main window, while it exists.
extern TForm1* Form1;
