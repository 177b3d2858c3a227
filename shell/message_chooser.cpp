// SPDX-License-Identifier: Apache-2.0
#include "shell/message_chooser.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Decodes by the given length, so a NUL byte inside does not end the text; bytes that are not
// valid UTF-8 show as replacement characters.
QString Text(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

} // namespace

// Fills the table once from `rows` and keeps no reference to them. The widgets are children of the
// dialog, which deletes them with itself.
TMessageChooser::TMessageChooser(QWidget* parent, const QString& fileName,
                                 const std::vector<TChooserRow>& rows)
    : QDialog(parent) {
    setWindowTitle(QStringLiteral("Choose a Message - %1").arg(fileName));
    setObjectName(QStringLiteral("MessageChooser"));
    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(QStringLiteral("%1 holds %2 messages. Choose the one to show:")
                                 .arg(fileName)
                                 .arg(rows.size()),
                             this);
    // The label holds a file name: as plain text, a name with "<b>" in it is shown as written and
    // not read as markup.
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);

    table_ = new QTableWidget(static_cast<int>(rows.size()), 5, this);
    table_->setObjectName(QStringLiteral("Messages"));
    table_->setAccessibleName(QStringLiteral("Messages"));
    label->setBuddy(table_);
    table_->setHorizontalHeaderLabels({QStringLiteral("No."), QStringLiteral("Type"),
                                       QStringLiteral("Sent"), QStringLiteral("Control ID"),
                                       QStringLiteral("Patient")});
    table_->verticalHeader()->setVisible(false);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab then moves on to the buttons instead of stepping from cell to cell.
    table_->setTabKeyNavigation(false);
    table_->setWordWrap(false);
    table_->horizontalHeader()->setStretchLastSection(true);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const TChooserRow& row = rows[i];
        const int r = static_cast<int>(i);
        // Numbered from 1 for the user, while Chosen counts from 0: the row shown as "2" is chosen
        // as 1. A problem takes the type's cell.
        const QStringList cells = {
            QString::number(r + 1),    row.problem.isEmpty() ? Text(row.summary.type) : row.problem,
            Text(row.summary.sent),    Text(row.summary.controlId),
            Text(row.summary.patient),
        };
        for (int c = 0; c < cells.size(); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
            table_->setItem(r, c, item);
        }
    }
    // Measures the cells, so it has to come after they are filled.
    table_->resizeColumnsToContents();
    // Chosen reads the current row, so Show pressed at once gives the first message.
    if (!rows.empty())
        table_->setCurrentCell(0, 0);
    layout->addWidget(table_);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, this);
    QPushButton* show = buttons->addButton(QStringLiteral("Show"), QDialogButtonBox::AcceptRole);
    show->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Enter on a row and a double click both show it.
    connect(table_, &QTableWidget::activated, this, [this] { accept(); });
    layout->addWidget(buttons);
    resize(720, 320);
    table_->setFocus(Qt::OtherFocusReason);
}

// The current row is -1 when the table has none, as with no rows at all.
std::optional<int> TMessageChooser::Chosen() const {
    const int row = table_->currentRow();
    if (row < 0)
        return std::nullopt;
    return row;
}

// Runs the dialog modally; the choice is read while the chooser still exists, and only after it
// was accepted.
std::optional<int> ChooseMessage(QWidget* parent, const QString& fileName,
                                 const std::vector<TChooserRow>& rows) {
    TMessageChooser chooser(parent, fileName, rows);
    if (chooser.exec() != QDialog::Accepted)
        return std::nullopt;
    return chooser.Chosen();
}
