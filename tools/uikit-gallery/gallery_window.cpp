/*
 * Builds the samples of the skinned controls at fixed places in a frameless window and fills them
 * with made-up data. The constructor does all the building and keeps no pointers: the controls are
 * children of the window, directly or through another control, so Qt deletes them with it.
 * Painting then adds what is not a control, namely the title, the striped strip, the rows of skin
 * images and the centred text. Both halves use hand-written coordinates, so moving a control may
 * mean moving the painted parts too.
 */
#include "gallery_window.h"

#include <QPainter>
#include <QPlainTextEdit>
#include <QStandardItemModel>
#include <QTreeView>

#include "effects_panel.h"
#include "uikit/base/draw_text.h"
#include "uikit/base/skin_registry.h"
#include "uikit/base/ui_font.h"
#include "uikit/base/ui_helpers.h"
#include "uikit/controls/do_button.h"
#include "uikit/controls/qx_tree_ctrl.h"
#include "uikit/controls/skin_edit.h"
#include "uikit/controls/skin_header.h"
#include "uikit/controls/skin_scroll_area.h"
#include "uikit/controls/sys_button.h"

namespace qx {
namespace {

// Skin images shown in a row so they can be looked at: caption glyphs,
// icons, check boxes, drive pictures, shields.
constexpr int kShownImages[] = {317, 318, 319, 329, 332, 335, 320, 384, 407, 410, 413, 416, 419, 422, 429,
                                436, 437, 438, 440, 347, 361, 350, 355, 359, 389, 432, 433, 434, 406, 397};

}  // namespace

GalleryWindow::GalleryWindow() : CBackFrame(nullptr, kMainWindowPieces, QSize(997, 537)) {
  // The shadow margins are added around the 1100 x 660 content, so child positions have to start
  // at the origin below and not at the window's own corner.
  resize(QSize(1100, 660).grownBy(kShadowMargins));
  const QPoint origin(kShadowMargins.left(), kShadowMargins.top());
  auto at = [&](int x, int y, int w, int h) { return QRect(origin + QPoint(x, y), QSize(w, h)); };

  // Placed from the right edge leftwards, 36 apart: kind 0 at x = 1100 - 36 = 1064, kind 6 at 1100
  // - 252 = 848.
  for (int kind = 0; kind <= 6; ++kind) new CSysButton(kind, this, at(1100 - 36 * (kind + 1), 10, 18, 18));

  const QFont font = CreateUiFont(QStringLiteral("Segoe WP N"), 12);
  struct ButtonSample {
    const char* caption;
    int skinStyle, icon, pressedIcon;
    bool enabled, down;
  };
  // A zero icon number means none, as the loop skips it. The loop counts to 8 by hand, so adding a
  // row here means raising that count.
  const ButtonSample buttons[] = {
      {"Plain", 0, 0, 0, true, false},
      {"Back", 0, 407, 408, true, false},
      {"Pressed", 0, 410, 411, true, true},
      {"Disabled", 0, 413, 0, false, false},
      {"RECOVER", 1, 422, 0, true, false},
      {"Style 1 down", 1, 0, 0, true, true},
      {"Reset to defaults", 2, 0, 0, true, false},
      {"Style 2 down", 2, 419, 420, true, true},
  };
  // Four to a row: i % 4 is the column and i / 4 the row, so i = 5 lands at x = 10 + 170 = 180, y
  // = 50 + 44 = 94.
  for (int i = 0; i < 8; ++i) {
    const ButtonSample& sample = buttons[i];
    auto* button = new CDoButton(at(10 + (i % 4) * 170, 50 + (i / 4) * 44, 160, 32), this, &font);
    button->setText(QString::fromLatin1(sample.caption));
    button->skinStyle = static_cast<uint16_t>(sample.skinStyle);
    if (sample.skinStyle == 1) {
      button->normalTextColor = button->hoverTextColor = button->pressedTextColor = Rgb(255, 255, 255);
    }
    if (sample.icon) button->SetIconImage(sample.icon);
    if (sample.pressedIcon) button->SetPressedIconImage(sample.pressedIcon);
    button->setEnabled(sample.enabled);
    // Sets the pressed look without a mouse; Qt sends no click for it.
    button->setDown(sample.down);
  }
  auto* iconOnly = new CDoButton(at(690, 50, 32, 32), this, &font);
  iconOnly->SetIconImage(384);
  iconOnly->backgroundColor = Rgb(71, 143, 204);

  auto* edit = new CSkinEdit(this);
  edit->setGeometry(at(740, 55, 220, 22));
  edit->setText(QStringLiteral("A&B partition, *.tmp"));

  auto* model = new QStandardItemModel(0, 3, this);
  model->setHorizontalHeaderLabels(
      {QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Modified")});
  // Row 5 reads IMG_1005.jpg and 100 + 35 = 135 KB; i % 28 keeps the day between 1 and 28.
  for (int i = 0; i < 200; ++i) {
    model->appendRow({new QStandardItem(QStringLiteral("IMG_%1.jpg").arg(1000 + i)),
                      new QStandardItem(QStringLiteral("%1 KB").arg(100 + 7 * i)),
                      new QStandardItem(QStringLiteral("2026-12-%1").arg(1 + i % 28))});
  }
  auto* view = new QTreeView(this);
  auto* header = new CSkinHeaderCtrl(Qt::Horizontal, view);
  view->setHeader(header);
  view->setModel(model);
  view->setRootIsDecorated(false);
  view->setFrameShape(QFrame::NoFrame);
  // Widths are set after the model, since the header has no sections to size before it. They add
  // up to 580 in a view 330 wide, which gives the sideways bar a range.
  view->setColumnWidth(0, 200);
  view->setColumnWidth(1, 120);
  view->setColumnWidth(2, 260);
  view->setGeometry(at(10, 150, 330, 240));
  AttachSkinScrollBars(view, ScrollSkin());

  auto* text = new QPlainTextEdit(this);
  QStringList lines;
  for (int i = 0; i < 400; ++i)
    lines << QStringLiteral("%1  a line of the log view, long enough to scroll sideways as well").arg(i);
  text->setPlainText(lines.join('\n'));
  // With wrapping on, the long lines would fold at the edge and leave nothing to scroll sideways.
  text->setLineWrapMode(QPlainTextEdit::NoWrap);
  text->setFrameShape(QFrame::NoFrame);
  text->setGeometry(at(350, 150, 330, 240));
  AttachSkinScrollBars(text, ScrollSkin());

  auto* tree = new QXTreeCtrl(this);
  tree->setHeaderHidden(true);
  for (int i = 0; i < 30; ++i) {
    auto* folder = new QTreeWidgetItem(tree, QStringList(QStringLiteral("Folder %1").arg(i)));
    for (int j = 0; j < 4; ++j)
      new QTreeWidgetItem(folder, QStringList(QStringLiteral("file %1.doc").arg(j)));
  }
  // Acts only on items already in the tree, so it follows the loop; 30 folders with 4 files each
  // give 150 open rows.
  tree->expandAll();
  tree->setFrameShape(QFrame::NoFrame);
  tree->setGeometry(at(690, 150, 270, 240));

  auto* effects = new EffectsPanel(this);
  // No layout asks for the panel's size hint here, so the same 570 x 250 is repeated by hand.
  effects->setGeometry(at(10, 400, 570, 250));
}

void GalleryWindow::paintEvent(QPaintEvent* event) {
  // The frame is painted first so that the text and images below land on top of it.
  CBackFrame::paintEvent(event);
  QPainter painter(this);
  const QRect content = ContentRect();
  painter.setFont(CreateUiFont(QStringLiteral("Segoe WP N Semibold"), 13));
  painter.setPen(ToQColor(kSkinGrayText));
  DrawFormattedText(painter, QStringLiteral("Quarnex toolkit gallery"),
                    QRect(content.left() + 10, content.top() + 8, 400, 30),
                    DT_LEFT | DT_VCENTER | DT_SINGLELINE);
  // The skin's small images at their own sizes, on the busy stripes.
  DrawTiledBitmap(345, painter, content.left() + 580, content.top() + 400, content.left() + 1090,
                  content.top() + 442, 0, 0);
  int x = content.left() + 580;
  int y = content.top() + 460;
  // Images flow left to right with a gap of 8 and wrap when the next one would pass 1090: at
  // offset 1060 an image 40 wide would end at 1100, so it moves to 580 on the next row. Rows are a
  // fixed 60 apart, whatever the image heights.
  for (int id : kShownImages) {
    const QImage& image = SkinRegistry::Shared().Png(id);
    if (x + image.width() > content.left() + 1090) {
      x = content.left() + 580;
      y += 60;
    }
    painter.drawImage(QPoint(x, y), image);
    x += image.width() + 8;
  }
  DrawCenteredText(painter, QStringLiteral("Centred text drawn with word breaks in a box of its own"),
                   QRect(content.left() + 980, content.top() + 150, 110, 120));
}

}  // namespace qx
