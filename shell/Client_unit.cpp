// SPDX-License-Identifier: Apache-2.0
#include "shell/Client_unit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QTimer>
#include <QToolTip>
#include <QWindow>
#include <algorithm>
#include <exception>
#include <iterator>
#include <string>
#include <vector>

#include "display/cell_explanations.h"
#include "display/grid_omissions.h"
#include "display/grid_shape.h"
#include "display/referral_hide_copy.h"
#include "display/referral_walk.h"
#include "link/arriving_load.h"
#include "link/cancel_signal.h"
#include "link/exception.h"
#include "link/line_file.h"
#include "shell/compare_window.h"
#include "shell/exchange_wait.h"
#include "shell/grid_metrics.h"
#include "shell/guarded.h"
#include "shell/keys_window.h"
#include "shell/message_boxes.h"
#include "shell/message_files.h"
#include "shell/message_window.h"
#include "shell/pane_keys.h"
#include "shell/referral_window.h"
#include "shell/window_actions.h"
#include "shell/window_errors.h"
#include "shell/window_gone_watch.h"

TForm1* Form1 = nullptr;

namespace {

QFont WindowFont(int pixelHeight) {
    // "MS Sans Serif" is a Windows bitmap font; Liberation Sans has the same
    // character heights at the same pixel sizes.
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
    QFont font(QStringLiteral("MS Sans Serif"));
    font.setPixelSize(pixelHeight);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

// The walk writes into the window's grid, and tells the reading which element
// each cell came from.
class GridWriter : public ICellWriter {
public:
    GridWriter(TStringGrid& grid, TReferralReading& reading) : grid_(grid), reading_(reading) {}
    void SetCell(int col, int row, TextValue text) override {
        grid_.SetCell(col, row, std::move(text));
    }
    void SetCellNode(int col, int row, const IXMLNode& node) override {
        reading_.NoteCell(col, row, node);
    }

private:
    TStringGrid& grid_;
    TReferralReading& reading_;
};

// A parse error quotes the start of its line, which may name the patient; not
// while the patient is hidden.
std::string WithoutQuotedLine(const std::string& message) {
    const std::size_t line = message.find("\r\nLine: ");
    const std::size_t quoted = line == std::string::npos ? line : message.find("\r\n", line + 2);
    if (quoted == std::string::npos)
        return message;
    return message.substr(0, quoted) + "\r\n(The line is not quoted while the patient is hidden.)";
}

constexpr int kClientWidth = 898;
constexpr int kClientHeight = 349;
// How long the first show waits for the window manager's frame before it
// centres the window a second time, frame included.
constexpr int kFramePollMs = 20;
constexpr int kFramePollLimit = 50;

} // namespace

TFormRegistration::TFormRegistration(TForm1* form) noexcept : form_(form) {
    Form1 = form;
}

TFormRegistration::~TFormRegistration() {
    if (Form1 == form_) {
        Form1 = nullptr;
    }
}

TForm1::TForm1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      registration_(this), StringGrid1(nullptr), Button1(nullptr), Memo1(nullptr),
      XMLDocument1(std::make_unique<TXMLDocument>()), TCPClient(std::make_unique<TIdTCPClient>()),
      ComboBox1(nullptr), Label1(nullptr), Edit1(nullptr) {
    setWindowTitle(QStringLiteral("Client"));
    setFixedSize(kClientWidth, kClientHeight);
    setFont(WindowFont(11));
    QPalette windowPalette = palette();
    windowPalette.setColor(QPalette::Window, windowPalette.color(QPalette::Button));
    windowPalette.setColor(QPalette::WindowText, windowPalette.color(QPalette::Text));
    setPalette(windowPalette);
    setAutoFillBackground(true);

    // Created in the window's layout order, which is also their stacking order.
    Label1 = new QLabel(QStringLiteral("Click the above cells to see what they mean:"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setFont(WindowFont(16));
    Label1->setTextFormat(Qt::PlainText);
    Label1->setFocusPolicy(Qt::NoFocus);
    Label1->move(16, 264);
    Label1->adjustSize();
    Label1->setAccessibleName(Label1->text());

    StringGrid1 = new TStringGrid(this);
    StringGrid1->setObjectName(QStringLiteral("StringGrid1"));
    StringGrid1->SetColWidths(std::vector<int>(kGridColWidths.begin(), kGridColWidths.end()));
    StringGrid1->SetRowHeights(std::vector<int>(kGridRowHeights.begin(), kGridRowHeights.end()));
    StringGrid1->setGeometry(16, 64, 873, 137);
    StringGrid1->setFocusPolicy(Qt::ClickFocus);
    StringGrid1->setAccessibleName(QStringLiteral("Referral message"));

    Button1 = new TButton(this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setText(QStringLiteral("Connect"));
    Button1->setGeometry(24, 8, 89, 33);
    Button1->setFocusPolicy(Qt::StrongFocus);
    Button1->setAccessibleName(QStringLiteral("Connect"));

    Memo1 = new TMemo(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(496, 16, 129, 33);
    Memo1->setReadOnly(true);
    Memo1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo1->setFocusPolicy(Qt::ClickFocus);
    Memo1->setAccessibleName(QStringLiteral("Received line"));
    Memo1->setVisible(false);

    ComboBox1 = new TComboBox(this);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->SetText("127.0.0.1");
    // The height is the style's for this font, not the nominal 21 pixels.
    ComboBox1->setGeometry(136, 16, 145, ComboBox1->sizeHint().height());
    ComboBox1->setFocusPolicy(Qt::StrongFocus);
    ComboBox1->setAccessibleName(QStringLiteral("Server address"));

    Edit1 = new QLineEdit(this);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    Edit1->setFont(WindowFont(16));
    Edit1->setReadOnly(true);
    Edit1->setFrame(true);
    Edit1->setGeometry(16, 296, 873, 28);
    Edit1->setFocusPolicy(Qt::ClickFocus);
    QPalette editPalette = Edit1->palette();
    editPalette.setColor(QPalette::Base, QColor(166, 202, 240));
    editPalette.setColor(QPalette::Text, windowPalette.color(QPalette::WindowText));
    Edit1->setPalette(editPalette);
    Edit1->setAccessibleName(QStringLiteral("Cell explanation"));

    setTabOrder(Button1, ComboBox1);
    // Tab leaves the grid out; F6 and Shift+F6 reach it.
    InstallPaneKeys(*this, {Button1, ComboBox1, StringGrid1});
    Button1->setFocus(Qt::OtherFocusReason);

    connect(Button1, &QPushButton::clicked, this,
            [this] { Guarded([this] { Button1Click(Button1); }); });
    StringGrid1->OnSelectCell = [this](QObject* Sender, int ACol, int ARow, bool& CanSelect) {
        Guarded([&] { StringGrid1SelectCell(Sender, ACol, ARow, CanSelect); });
    };
    StringGrid1->OnCellDescription = [this](int col, int row, THl7TextBounds bounds) {
        // The field's errors and warnings first, so that no bound cuts them.
        // Column 0 holds segments and the message: their structure's problems
        // are the Message window's.
        std::vector<std::string> lines = problems_.FieldLines(
            col > 0 && InGrid(col, row) ? reading_.CellNode(col, row) : nullptr,
            std::min<std::size_t>(5, bounds.maxLines));
        for (const std::string& line : lines) {
            if (bounds.maxLines != std::size_t(-1))
                --bounds.maxLines;
            if (bounds.maxChars != std::size_t(-1))
                bounds.maxChars -= std::min(bounds.maxChars, line.size() + 1);
        }
        std::vector<std::string> described =
            reading_.CellText(col, row, StringGrid1->CellView(col, row), bounds).lines;
        lines.insert(lines.end(), std::make_move_iterator(described.begin()),
                     std::make_move_iterator(described.end()));
        // What the grid has no place for, found once per walked document.
        if (!omissions_)
            omissions_ = GridOmissions(reading_);
        const std::string& more = col == 0 && row == 0 ? omissions_->messageLine
                                  : row > 0 && row < kGridRows
                                      ? omissions_->rowLines[std::size_t(row)]
                                      : std::string();
        if (!more.empty())
            lines.push_back(more);
        return JoinHl7Lines(lines);
    };
    // The views beside the grid know the window only by what they are given here.
    TMessageLink* message = InstallMessageWindow(*this, *StringGrid1, reading_, problems_);
    connect(this, &TForm1::DocumentLoaded, message, [message](const QString& source) {
        Guarded([&] { message->DocumentLoaded(source); });
    });
    connect(this, &TForm1::WalkStopped, message,
            [message](const IXMLNode* node) { Guarded([&] { message->WalkStopped(node); }); });
    connect(this, &TForm1::PatientHiddenChanged, message,
            [message](bool hidden, const IXMLNode* stop) {
                Guarded([&] { message->PatientHiddenChanged(hidden, stop); });
            });
    TReferralLink* referral = InstallReferralWindow(*this, reading_);
    connect(this, &TForm1::DocumentLoaded, referral, [referral](const QString& source) {
        Guarded([&] { referral->DocumentLoaded(source); });
    });
    connect(this, &TForm1::PatientHiddenChanged, referral,
            [referral] { Guarded([&] { referral->Refresh(); }); });
    files_ = new TMessageFiles(
        *this, [this] { return Exchanging(); },
        [this](std::string line, const QString& source) {
            return ShowLine(std::move(line), source);
        });
    auto* compare = new TCompareLink(
        *this, reading_, *files_, *message,
        [this](const std::string& text, TXMLDocument& into) { LoadDocument(text, into); },
        [this] { return Memo1->Text(); }, [this] { return Exchanging(); });
    connect(this, &TForm1::DocumentLoaded, compare, [compare](const QString& source) {
        Guarded([&] { compare->DocumentLoaded(source); });
    });
    // Both sides of a comparison are shown hidden while the patient is.
    compare->SetPresenter([this](const TCompareSide& side) { return PresentedSide(side); });
    connect(this, &TForm1::PatientHiddenChanged, compare,
            [compare] { Guarded([&] { compare->Present(); }); });
    // What Ctrl+S saves follows what the windows show: a document that loaded.
    connect(this, &TForm1::DocumentLoaded, files_, [this] { files_->Loaded(); });
    auto* keys = new TKeysLink(*this);
    // The window's commands; those that make sense there work in the Message
    // window too.
    const TWindowCommands shared = {
        {TCommand::ShowKeys, [keys] { keys->Open(); }},
        {TCommand::SaveMessage, [this] { files_->Save(); }},
        {TCommand::HidePatient, [this] { SetPatientHidden(!hidden_); }},
        {TCommand::SaveDeidentified,
         [this] {
             files_->SaveDeidentified([this] { return DeidentifiedCopy(KeptBytes(), nullptr); });
         }},
        {TCommand::OpenMessage, [this] { files_->Open(); }},
        {TCommand::CompareWith, [compare] { compare->Open(); }},
        {TCommand::SaveMessageEr7, [this] { files_->SaveEr7(); }},
    };
    AddWindowActions(*this, shared);
    AddWindowAction(*this, TCommand::ShowMessage, [message] { message->Open(); });
    message->SetWindowCommands(shared);
    AddWindowAction(*this, TCommand::ShowReferral, [referral] { referral->Open(); });
    referral->SetWindowCommands(shared);
    // Qt shows a tooltip only over the active window: the grid's show also
    // while another window of the client (the Message window) is the active one.
    connect(qApp, &QGuiApplication::focusWindowChanged, this,
            [this](QWindow* focus) { setAttribute(Qt::WA_AlwaysShowToolTips, focus != nullptr); });

    wait_ = new TExchangeWait(*this);
    // Destroyed from outside, the window is closed as if the user had closed it.
    gone_ = std::make_unique<TWindowGoneWatch>(*this, [this] { close(); });

    // The node references start empty; the creation event runs last, under its
    // own guard, and the creation goes on whatever it reports.
    Guarded([this] { FormCreate(this); });
}

TForm1::~TForm1() {
    if (Form1 == this) {
        Form1 = nullptr;
    }
}

bool TForm1::Exchanging() const noexcept {
    return wait_->Active();
}

TArrivingLoad TForm1::Receive(const std::string& host, TXMLDocument& loaded) {
    // RunJob joins its worker on every way out, so the worker may fill `exchange`.
    // The line loads into a document of its own while it arrives: the shown
    // one and its nodes stay whole for the repaints meanwhile.
    TArrivingLoad exchange;
    bool returned = false;
    try {
        wait_->RunJob([&](const TCancelSignal& cancel) {
            exchange = ReceiveAndLoad(*TCPClient, host, loaded, &cancel);
            returned = true;
        });
    } catch (const EAbort&) {
        // Ended after the line had come, during its load: the memo keeps the
        // line, as it keeps one whose load failed.
        if (returned && !exchange.receiptError)
            Memo1->SetText(std::move(exchange.received).TakeLine());
        throw;
    }
    if (exchange.receiptError)
        std::rethrow_exception(exchange.receiptError);
    return exchange;
}

void TForm1::Button1Click(QObject* Sender) {
    (void)Sender;
    // One exchange at a time: a press while one waits is dropped.
    if (Exchanging()) {
        return;
    }
    const std::string host = ComboBox1->Text();
    TXMLDocument loaded;
    TArrivingLoad exchange = Receive(host, loaded);
    TReceivedLine& received = exchange.received;
    // Kept for Ctrl+S as the server sent it, once it has loaded: a receipt or
    // load that fails leaves what Ctrl+S saves as it was. A server that closed
    // before the line feed sent no line: the empty line shown then is not
    // what it sent.
    files_->Offer(received.closedInLine ? std::nullopt : std::optional<std::string>(received.sent));
    const QString source = QString::fromStdString(host);
    if (!exchange.loaded) {
        if (!ShowLine(std::move(received).TakeLine(), source))
            return;
    } else {
        Memo1->SetText(std::move(received).TakeLine());
        // A failed load leaves no document active, as a load in place does;
        // the old one is released here, on the window's thread.
        XMLDocument1->Swap(loaded);
        TXMLDocument().Swap(loaded);
        // Its copy, while the patient is hidden, is made once it is shown.
        hiddenDocument_.reset();
        if (exchange.loadError)
            RethrowLoadError(exchange.loadError);
        if (!ShowLoaded(source))
            return;
    }

    // Only an exchange whose walk completed is remembered. The update may
    // wait for another program's lock: it waits as the receipt does.
    THistoryEntries items;
    bool recorded = false;
    try {
        wait_->RunJob([&](const TCancelSignal& cancel) {
            items = history_.Record(host, &cancel);
            recorded = true;
        });
    } catch (const EAbort&) {
        // Escape just after the file was written: the list still says what it holds.
        if (recorded)
            ComboBox1->SetItems(items);
        throw;
    }
    ComboBox1->SetItems(items);
}

bool TForm1::ShowLine(std::string line, const QString& source) {
    Memo1->SetText(std::move(line));
    std::exception_ptr hideError;
    try {
        hideError = Load(Memo1->Text());
    } catch (const EDOMParseError&) {
        RethrowLoadError(std::current_exception());
    }
    return ShowLoaded(source, hideError);
}

void TForm1::RethrowLoadError(std::exception_ptr error) const {
    try {
        std::rethrow_exception(error);
    } catch (const EDOMParseError& e) {
        if (!hidden_)
            throw;
        throw EDOMParseError(WithoutQuotedLine(e.Message()));
    }
}

bool TForm1::ShowLoaded(const QString& source, std::exception_ptr hideError) {
    if (XMLDocument1->IsEmptyDoc()) {
        ShowMessage("Load XML Document from file failed!");
        return false;
    }
    if (hidden_ && !hiddenDocument_ && !hideError) {
        // Loaded as it arrived: the copy is made now, of the line the memo keeps.
        try {
            auto copy = std::make_unique<TXMLDocument>();
            DeidentifiedCopy(Memo1->Text(), copy.get());
            hiddenDocument_ = std::move(copy);
        } catch (const EDeidentifyError&) {
            hideError = std::current_exception();
        }
    }
    if (hidden_ && !hiddenDocument_) {
        // Nothing of a patient that cannot be hidden is shown.
        ClearViews(source);
        std::rethrow_exception(hideError);
    }
    Display(source, false);
    return true;
}

void TForm1::ClearViews(const QString& source) {
    reading_.Clear();
    for (int row = 0; row < kGridRows; ++row) {
        for (int col = 0; col < kGridColumns; ++col) {
            StringGrid1->SetCell(col, row, TextValue());
        }
    }
    problems_.Check(reading_);
    omissions_.reset();
    emit DocumentLoaded(source);
}

const TXMLDocument& TForm1::ShownDocument() const noexcept {
    return hidden_ && hiddenDocument_ ? *hiddenDocument_ : *XMLDocument1;
}

void TForm1::Display(const QString& source, bool reshow) {
    const TXMLDocument& shown = ShownDocument();
    // The grid shows one document: nothing of the last one stays beside it.
    GridWriter grid(*StringGrid1, reading_);
    reading_.SetDocument(shown);
    problems_.Check(reading_);
    for (int row = 0; row < kGridRows; ++row) {
        for (int col = 0; col < kGridColumns; ++col) {
            grid.SetCell(col, row, TextValue());
        }
    }
    omissions_.reset();
    if (!reshow)
        emit DocumentLoaded(source);
    try {
        WalkReferral(shown, {HL7Node, MessageNode, SegmentNode, FieldNode}, grid);
        omissions_.reset();
    } catch (...) {
        omissions_.reset();
        if (!reshow) {
            emit WalkStopped(FieldNode.get());
            throw;
        }
        // Said when the document came; shown again, it stops at the same place.
        emit PatientHiddenChanged(hidden_, FieldNode.get());
        return;
    }
    if (reshow)
        emit PatientHiddenChanged(hidden_, nullptr);
}

void TForm1::SetPatientHidden(bool hidden) {
    if (Exchanging() || hidden == hidden_)
        return;
    // A tooltip up now says what it said before.
    QToolTip::hideText();
    if (!hidden) {
        hidden_ = false;
        hiddenDocument_.reset();
        // After a line that did not load, what the views show (a copy) stays.
        if (!XMLDocument1->IsEmptyDoc())
            Display(QString(), true);
        else
            emit PatientHiddenChanged(false, nullptr);
        return;
    }
    if (XMLDocument1->IsEmptyDoc()) {
        // The views may still show the document before a line that did not
        // load, which has no bytes left to hide it with: they show nothing.
        hidden_ = true;
        ClearViews(QString());
        emit PatientHiddenChanged(true, nullptr);
        return;
    }
    auto copy = std::make_unique<TXMLDocument>();
    DeidentifiedCopy(KeptBytes(), copy.get());
    hiddenDocument_ = std::move(copy);
    hidden_ = true;
    Display(QString(), true);
}

std::string TForm1::KeptBytes() const {
    // The bytes of the document shown, as Ctrl+S keeps them.
    if (!files_->Kept())
        throw EDeidentifyError("There is no message shown to make a de-identified copy of.");
    return std::string(WithoutFinalCr(*files_->Kept()));
}

TCompareSide TForm1::PresentedSide(const TCompareSide& side) {
    if (side.line.empty() || (!hidden_ && side.document))
        return side;
    // The document the grid shows: its reading, hidden or not, so that the
    // Compare window's rows still select their fields in the Message window.
    if (files_->Kept() && side.line == WithoutFinalCr(*files_->Kept()) && reading_.Top())
        return {nullptr, std::make_shared<TReferralReading>(reading_), side.name, side.line};
    auto document = std::make_shared<TXMLDocument>();
    try {
        if (hidden_)
            DeidentifiedCopy(side.line, document.get());
        else
            LoadDocument(side.line, *document);
    } catch (const EDeidentifyError&) {
        // Nothing of a patient that cannot be hidden is shown.
        return {nullptr, std::make_shared<TReferralReading>(), side.name, side.line};
    } catch (const EAbort&) {
        // Nor when Escape ended the copy.
        return {nullptr, std::make_shared<TReferralReading>(), side.name, side.line};
    }
    auto reading = std::make_shared<TReferralReading>();
    reading->SetDocument(*document);
    return {std::move(document), std::move(reading), side.name, side.line};
}

std::string TForm1::DeidentifiedCopy(const std::string& bytes, TXMLDocument* loaded) {
    // Read again on the worker into documents of its own, so that the shown
    // one is read by this thread alone; the window stays alive meanwhile.
    std::string copy;
    std::exception_ptr error;
    wait_->RunJob([&](const TCancelSignal& cancel) {
        try {
            TXMLDocument original;
            original.LoadFromXML(bytes, &cancel);
            copy = Hl7DeidentifiedCopy(bytes, original, loaded, &cancel);
        } catch (...) {
            if (cancel.Raised())
                throw;
            error = std::current_exception();
        }
    });
    if (error)
        std::rethrow_exception(error);
    return copy;
}

void TForm1::LoadDocument(const std::string& text, TXMLDocument& into) {
    // Parsed on the wait's worker into a document of its own: the shown one
    // and its nodes stay whole for the repaints meanwhile, and Escape or a
    // close ends the load with nothing changed.
    TXMLDocument loaded;
    std::exception_ptr parseError;
    wait_->RunJob([&](const TCancelSignal& cancel) {
        try {
            loaded.LoadFromXML(text, &cancel);
        } catch (...) {
            if (cancel.Raised())
                throw;
            parseError = std::current_exception();
        }
    });
    // A failed load leaves no document active, as a load in place does; the
    // old one is released here, on the window's thread.
    into.Swap(loaded);
    if (parseError)
        std::rethrow_exception(parseError);
}

std::exception_ptr TForm1::Load(const std::string& text) {
    // Parsed on the wait's worker into a document of its own: the shown one
    // and its nodes stay whole for the repaints meanwhile, and Escape or a
    // close ends the load with nothing changed. While the patient is hidden
    // the copy is made there too, of the worker's own document.
    TXMLDocument loaded;
    auto copy = hidden_ ? std::make_unique<TXMLDocument>() : nullptr;
    std::exception_ptr parseError, hideError;
    wait_->RunJob([&](const TCancelSignal& cancel) {
        try {
            loaded.LoadFromXML(text, &cancel);
        } catch (...) {
            if (cancel.Raised())
                throw;
            parseError = std::current_exception();
            return;
        }
        if (!copy || loaded.IsEmptyDoc())
            return;
        try {
            Hl7DeidentifiedCopy(text, loaded, copy.get(), &cancel);
        } catch (...) {
            if (cancel.Raised())
                throw;
            hideError = std::current_exception();
            copy.reset();
        }
    });
    // A failed load leaves no document active, as a load in place does; the
    // old one is released here, on the window's thread.
    XMLDocument1->Swap(loaded);
    hiddenDocument_ = std::move(copy);
    if (parseError)
        std::rethrow_exception(parseError);
    return hideError;
}

void TForm1::FormCreate(QObject* Sender) {
    (void)Sender;
    ComboBox1->SetItems(history_.Load());
}

void TForm1::StringGrid1SelectCell(QObject* Sender, int ACol, int ARow, bool& CanSelect) {
    (void)Sender;
    (void)CanSelect;
    Edit1->setText(QString());
    Edit1->setText(QString::fromUtf8(CellExplanation(ACol, ARow)));
    // Show the start of a long explanation, not its end.
    Edit1->setCursorPosition(0);
}

void TForm1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!placed_) {
        placed_ = true;
        // Centred once now (the client area), and again once the window manager
        // has put its frame around it; never again after that.
        CentreOnScreen(this);
        framePolls_ = 0;
        CentreWhenFramed();
    }
}

void TForm1::closeEvent(QCloseEvent* event) {
    wait_->Cancel();
    QWidget::closeEvent(event);
}

void TForm1::CentreWhenFramed() {
    if (frameGeometry().size() != geometry().size()) {
        CentreOnScreen(this);
        return;
    }
    if (++framePolls_ < kFramePollLimit) {
        QTimer::singleShot(kFramePollMs, this, [this] { CentreWhenFramed(); });
    }
}
