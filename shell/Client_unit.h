// SPDX-License-Identifier: Apache-2.0
// The main window: its controls, its two components, the node references of the
// last walk, and the three handlers that are all of the program's own work.
#pragma once

#include <QWidget>
#include <cstddef>
#include <memory>

#include "link/tcp_client.h"
#include "link/xml_document.h"
#include "shell/controls.h"
#include "shell/string_grid.h"

class QLabel;
class QLineEdit;

// No signals, slots or properties of its own, hence no Q_OBJECT: the meta-type
// code it brings would need a placement form of the operator new below.
class TForm1 : public QWidget {
public:
    // Builds the window with every control, then runs FormCreate under its own
    // guard. Not shown yet: the first show centres it.
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Sets Form1 before construction starts and resets it when it fails.
    static void* operator new(std::size_t size);
    static void operator delete(void* memory) noexcept;

    // Released in reverse order after the destructor's body: the four node
    // references first (FieldNode to HL7Node), then the TCP client and the
    // document; the controls go with the widget. A node stays valid while
    // referenced, so the order is tidiness, not safety.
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

protected:
    void showEvent(QShowEvent* event) override;

private:
    void CentreWhenFramed();

    bool placed_ = false;
    int framePolls_ = 0;
};

// The one main window, while it exists.
extern TForm1* Form1;
