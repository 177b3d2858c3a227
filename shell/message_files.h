// SPDX-License-Identifier: Apache-2.0
// Keeping a referral and showing a kept one again. Ctrl+S saves the document
// the windows show (the last one received or opened that loaded) byte for byte
// as it came: a received line up to its line feed, a line of a file, a whole
// XML file, an ER7 message's XML form; a receipt or an open that fails leaves
// it as it was. Ctrl+Shift+E saves the same document as pipe-delimited HL7.
// Ctrl+O opens a file, and dropping one file onto the window does the same:
// each of its documents can take the place of a received line (see
// link/referral_file.h); a file of several asks which. Nothing about it is
// stored between runs.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QDropEvent;
class QWidget;
struct TChooserRow;
struct TFileDocument;

// What the chooser lists of each of a file's documents: its first message's
// summary, or the first line of why it cannot be read.
std::vector<TChooserRow> ChooserRows(const std::vector<TFileDocument>& documents);

class TMessageFiles : public QObject {
    Q_OBJECT
public:
    // Whether the window waits for a Connect: keys and drops do nothing then.
    using TExchanging = std::function<bool()>;
    // Shows a line as if it had been received from `source` (the main window's
    // own path after a receipt); throws what the load and the walk throw.
    using TShowLine = std::function<bool(std::string line, const QString& source)>;

    // Takes files dropped anywhere on `form`; Save and Open are its window's
    // Ctrl+S and Ctrl+O. The name Ctrl+S suggests comes from the document it
    // keeps, whatever the window has loaded since.
    TMessageFiles(QWidget& form, TExchanging exchanging, TShowLine showLine);

    // The bytes of the line or document about to be shown, as it came (a CR
    // before its line feed included; nothing: a receipt that sent no line).
    // Ctrl+S keeps them once the document has loaded (Loaded); a load that
    // fails leaves what Ctrl+S saves as it was.
    void Offer(std::optional<std::string> raw);
    // The document offered last has loaded and is shown.
    void Loaded();
    // What Ctrl+S would save; nothing when no document is shown.
    const std::optional<std::string>& Kept() const noexcept { return raw_; }

    // Ctrl+S: asks for a file (the suggested name from the shown message) and
    // saves the document there; a plain message when there is none.
    void Save();
    // Ctrl+Shift+E: the same for the shown document written as pipe-delimited
    // HL7, every message of it, segments ended by CR.
    void SaveEr7();
    // Ctrl+Shift+S: the de-identified copy of the shown document, made by
    // `makeCopy` before the dialog, saved as Ctrl+S saves under
    // "<MSH-10>_deidentified.xml"; a plain message when there is none. What
    // `makeCopy` throws (EDeidentifyError, EAbort) goes on, and nothing is
    // asked or written.
    void SaveDeidentified(const std::function<std::string()>& makeCopy);
    // Ctrl+O: asks for a file and opens it.
    void Open();
    // The file dialog Ctrl+O shows, under another title: the path chosen, as
    // the file system's bytes; nothing when the dialog was cancelled.
    std::optional<std::string> AskForFile(const QString& title);
    // Shows `path` as if its line had been received (the address history is not
    // updated). A file that cannot be shown is refused with its reason, and
    // nothing changes.
    void OpenFile(const QString& path);
    // The same for a path given as the file system's bytes, which need not be
    // valid in the locale's encoding.
    void OpenLocalFile(const std::string& path);

private:
    // A drag or drop onto the window: taken when it carries files.
    bool TakeDrop(QDropEvent* drop);
    // Where the file dialogs start: the folder of the last file saved or opened.
    QString StartFolder() const;

    QWidget& form_;
    TExchanging exchanging_;
    TShowLine showLine_;
    // Asks where to save `bytes` with the suggested `name` and saves them there.
    // The bytes are a copy: the dialog's event loop may see what is kept change.
    void SaveAs(const QString& title, const QString& name, const char* filters,
                const QString& suffix, std::string bytes);

    std::optional<std::string> raw_;
    std::optional<std::string> offered_;
    bool offering_ = false;
    QString folder_;
};

// The texts the user sees.
inline constexpr char kNothingToSave[] = "There is no received message to save.";
inline constexpr char kNothingToExport[] = "There is no message to save as pipe-delimited HL7.";
inline constexpr char kOneFileAtATime[] = "Drop one file at a time: %1 files were dropped.";

// The save dialog Ctrl+S shows, for another kind of file: titled `title`,
// `filters` as QFileDialog takes them, `suffix` added to a name without one,
// `name` suggested in `folder` (the home folder when empty; set to the chosen
// file's folder). The chosen path as the file system's bytes; nothing when
// cancelled. The dialog itself asks before it replaces a file.
std::optional<std::string> AskFileToSave(QWidget& parent, const QString& title,
                                         const QString& filters, const QString& suffix,
                                         const QString& name, QString& folder);
