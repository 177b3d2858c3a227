// SPDX-License-Identifier: Apache-2.0
// The Referral window: the loaded referral read as a letter (who, why, from
// whom, what is known, its attachments), beside the main window. It opens
// with Ctrl+R on the main window, follows every document the main window
// loads, saves the letter as PDF (Ctrl+E) and prints it (Ctrl+P), and goes
// when the main window closes. Its text is selectable, copyable and read by
// screen readers; nothing about it is stored.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "display/referral_letter.h"
#include "display/referral_reading.h"
#include "shell/window_actions.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTextEdit;
class TWindowGoneWatch;

class TReferralWindow : public QWidget {
    Q_OBJECT
public:
    explicit TReferralWindow(QWidget* parent = nullptr);
    ~TReferralWindow() override;

    // Shows the letters of the loaded document from `source` (empty: not
    // known); `loaded` false: no document yet.
    void ShowLetters(std::vector<TReferralLetter> letters, const QString& source, bool loaded);
    const std::vector<TReferralLetter>& Letters() const { return letters_; }
    bool Loaded() const { return loaded_; }

    QTextEdit* Text() const { return text_; }
    QLabel* Placeholder() const { return empty_; }
    QComboBox* AttachmentList() const { return attachments_; }

    // Ctrl+E: the letter as PDF, through the save dialog, saved whole or not at all.
    void SavePdf();
    // Ctrl+P: the letter through the print dialog.
    void Print();
    // The attachment chosen in the list: saved through the save dialog, or
    // written to a private file and handed to the desktop's viewer.
    void SaveAttachment();
    void OpenAttachment();

private:
    const TLetterAttachment* ChosenAttachment() const;
    // Tells the user there is nothing of that kind; true when there is something.
    bool HasLetter() const;

    QTextEdit* text_;
    QLabel* empty_;
    QWidget* attachmentBar_;
    QComboBox* attachments_;
    QPushButton* openAttachment_;
    QPushButton* saveAttachment_;
    std::vector<TReferralLetter> letters_;
    bool loaded_ = false;
    QString folder_; // where the last save went
};

// Ties the Referral window to the main window: Open (Ctrl+R) opens or raises
// it, each loaded document reaches it, and it closes with the main window.
class TReferralLink : public QObject {
    Q_OBJECT
public:
    // `form` is the main window, `reading` its reading of the document it
    // loads each line into; the main window owns the link and calls
    // DocumentLoaded on its signal of that name.
    TReferralLink(QWidget& form, const TReferralReading& reading);
    ~TReferralLink() override;

    // The one way the letter reaches the document it shows: by default the
    // main window's reading once a document is loaded. A view that shows
    // the document otherwise (the patient hidden) sets its own and calls
    // Refresh when it changes; null shows that nothing is loaded.
    using TShownReading = std::function<const TReferralReading*()>;
    void SetShownReading(TShownReading shown);
    // Makes the letter again from the shown reading.
    void Refresh();

    void Open();
    void SetWindowCommands(TWindowCommands commands) { commands_ = std::move(commands); }
    TReferralWindow* Window() const { return window_; }

    // The main window loaded a non-empty document from `source`.
    void DocumentLoaded(const QString& source);

private:
    bool eventFilter(QObject* watched, QEvent* event) override;

    QWidget& form_;
    const TReferralReading& reading_;
    TShownReading shown_;
    QPointer<TReferralWindow> window_;
    TWindowCommands commands_;
    std::unique_ptr<TWindowGoneWatch> windowGone_;
    bool loaded_ = false;
    QString source_;
};

// Installs the link on the main window; the window owns it.
TReferralLink* InstallReferralWindow(QWidget& form, const TReferralReading& reading);
