// The message box's window: CPPMessageBoxTemplate holds the state of one box
// (buttons, check box, layout constants, the message drawer, the areas), and
// MessageBoxDialog is the dialog whose handlers lay it out, paint it, follow
// its links and end it by a button.
//
// GUI thread only.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <memory>
#include <vector>

#include "uikit/html/html_drawer.h"
#include "uikit/msgbox/message_box.h"

namespace qx {

struct CPPMessageBoxTemplate {
  struct Button {
    int id = 0;
    QPushButton* window = nullptr;
  };
  std::vector<Button> buttons;
  bool hasCheckBox = false;
  QCheckBox* checkBox = nullptr;
  QLabel* checkLabel = nullptr;
  // Layout constants, in pixels.
  int iconCellPadding = 5;
  int textInsetX = 14;
  int textInsetY = 14;
  int buttonWidth = 80;
  int buttonHeight = 23;
  int checkBoxLeft = 10;
  int checkBoxSize = 13;
  int buttonGap = 11;
  int buttonMargin = 11;
  MessageBoxParams params;
  int defaultButton = 0;
  int messageHeight = 0;
  int buttonAreaHeight = 0;
  QFont messageFont;
  QString caption;
  QString message;  // with its icon table
  CPPHtmlDrawer messageDrawer;
  QSize messageSize;  // as measured, plus one each way
};

class MessageBoxDialog : public QDialog {
 public:
  MessageBoxDialog(const MessageBoxParams& params, QWidget* owner);
  ~MessageBoxDialog() override;

  const CPPMessageBoxTemplate& Template() const { return *box_; }
  // The handle under which the information icon sits in the drawer's table.
  static int InformationIconHandle();

  // Escape and the window's Close do nothing: only a button ends the box.
  void reject() override {}

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void LayOut();
  void PressButton(int id);
  QRect MessageArea() const;

  std::unique_ptr<CPPMessageBoxTemplate> box_;
};

}  // namespace qx
