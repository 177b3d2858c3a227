// SPDX-License-Identifier: Apache-2.0
// Keeping a referral and showing a kept one again. Ctrl+S saves the line now
// loaded (the last one received, or the last file opened) byte for byte as it
// came, up to its line feed; Ctrl+O opens a file, and dropping one file onto the
// window does the same: its bytes up to the first line feed take the place of a
// received line. Nothing about it is stored between runs.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>
#include <string>

class QDropEvent;
class QWidget;
class TXMLDocument;

class TMessageFiles : public QObject {
    Q_OBJECT
public:
    // Whether the window waits for a Connect: keys and drops do nothing then.
    using TExchanging = std::function<bool()>;
    // Shows a line as if it had been received from `source` (the main window's
    // own path after a receipt); throws what the load and the walk throw.
    using TShowLine = std::function<bool(std::string line, const QString& source)>;

    // Takes files dropped anywhere on `form`; Save and Open are its window's
    // Ctrl+S and Ctrl+O. The name Ctrl+S suggests comes from `document`, the
    // document the window loads into.
    TMessageFiles(QWidget& form, const TXMLDocument& document, TExchanging exchanging,
                  TShowLine showLine);

    // An exchange has begun: until it receives its line there is nothing to save.
    void Forget() noexcept;
    // The line now loaded, as it came (a CR before its line feed included).
    void Keep(std::string raw);
    // What Ctrl+S would save; nothing when no line is loaded.
    const std::optional<std::string>& Kept() const noexcept { return raw_; }

    // Ctrl+S: asks for a file (the suggested name from the loaded message) and
    // saves the line there; a plain message when there is none.
    void Save();
    // Ctrl+O: asks for a file and opens it.
    void Open();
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
    const TXMLDocument& document_;
    TExchanging exchanging_;
    TShowLine showLine_;
    std::optional<std::string> raw_;
    QString folder_;
};

// The texts the user sees.
inline constexpr char kNothingToSave[] = "There is no received message to save.";
inline constexpr char kOneFileAtATime[] = "Drop one file at a time: %1 files were dropped.";

// The save dialog Ctrl+S shows, for another kind of file: titled `title`,
// `filters` as QFileDialog takes them, `suffix` added to a name without one,
// `name` suggested in `folder` (the home folder when empty; set to the chosen
// file's folder). The chosen path as the file system's bytes; nothing when
// cancelled. The dialog itself asks before it replaces a file.
std::optional<std::string> AskFileToSave(QWidget& parent, const QString& title,
                                         const QString& filters, const QString& suffix,
                                         const QString& name, QString& folder);
