// SPDX-License-Identifier: Apache-2.0
// The chooser a file of several messages opens: one row per message (its
// number, type, time sent, control ID and patient), the first selected;
// Enter or a double click shows the chosen one, Escape shows none.
#pragma once

#include <QDialog>
#include <QString>
#include <optional>
#include <vector>

#include "display/message_summary.h"

class QTableWidget;

// A row the chooser lists: a message's summary, or why its document cannot
// be read (shown in place of its type).
struct TChooserRow {
    TMessageSummary summary;
    QString problem;
};

class TMessageChooser : public QDialog {
    Q_OBJECT
public:
    TMessageChooser(QWidget* parent, const QString& fileName, const std::vector<TChooserRow>& rows);
    // The 0-based row chosen; nothing when none is.
    std::optional<int> Chosen() const;
    QTableWidget* Table() const { return table_; }

private:
    QTableWidget* table_ = nullptr;
};

// Asks which of the rows to show; nothing when the user cancels.
std::optional<int> ChooseMessage(QWidget* parent, const QString& fileName,
                                 const std::vector<TChooserRow>& rows);
