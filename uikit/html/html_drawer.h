// CPPHtmlDrawer: lays out and paints text in the message box's markup (a
// small subset of HTML styled by a small subset of CSS) into a QPainter, and
// reports where its links lie. The owner measures a text once (`Measure`,
// the layout pass) and paints it on every repaint (`Draw` with `MeasureOnly`
// 0, the painting pass), which reads back the lines and table layouts the
// layout pass made.
//
// Texts reach it from disks and files (names, labels, error texts), so the
// parser is hostile-input safe: every loop advances, searches are cached so a
// pass costs time linear in the text (times the table nesting, at most 16),
// counts, spans, sizes and depths are bounded, and a painting pass that meets
// more lines or tables than its layout pass made draws nothing more. Links
// open only web and mail addresses; "msg" links go to the owner's callback.
//
// The target painter must paint on a QImage of Format_RGB32 (the drawing
// manager reads back painted pixels for masks and shadows); lengths count at
// the painter device's logicalDpiY (96 for our images). Font sizes are cell
// heights (FontFromLogicalHeight).
//
// Not thread-safe: one owner on the GUI thread.
#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "uikit/base/colorref.h"
#include "uikit/draw/draw_manager.h"

namespace qx {

// The style of the text being laid out; copied whole onto the style stack.
struct DrawerStyle {
  QString styleName;
  int fontSize = 16;  // cell height in pixels
  int weight = 400;
  int italic = 0;
  int underline = 0;
  int strikeOut = 0;
  int overline = 0;
  QString faceName = QStringLiteral("Verdana");
  Colorref textColour = 0x000000;
  Colorref backgroundColour = 0xFFFFFF;
  Colorref borderLightColour = 0x000000;
  Colorref borderDarkColour = 0x000000;
  Colorref backgroundMiddleColour = 0xFFFFFF;
  Colorref backgroundEndColour = 0xFFFFFF;
  int backgroundMode = 1;     // 1 transparent, 2 opaque
  int backgroundEffect = -1;  // BackgroundEffect, -1 none
  QString backgroundImage;    // "idres:<n>", "file:<path>", "iddll:..."
  int horizontalAlign = 0;    // 0 left, 1 center, 2 right, 3 justify
  int verticalAlign = 3;      // 0 top, 1 middle, 2 bottom, 3 baseline
  int borderStyle = 0;        // FrameStyle
  int borderWidth = 0;
  int boxWidth = 0;
  int boxHeight = 0;
  int textTransform = 0;  // 0 none, 1 upper, 2 lower, 3 capitalize
  int cellPadding = 2;
  int cellSpacing = 0;
  int linkKind = 0;  // 0 none, 1 href, 2 msg
  QString linkTarget;
};

struct TagEntry {
  int id = 0;
  QString styleName;
};

// Tag ids of the tag table.
enum HtmlTagId : int {
  kTagUnknown = 0,
  kTagBold = 1,
  kTagItalic = 2,
  kTagUnderline = 3,
  kTagStrikeOut = 4,
  kTagFont = 5,
  kTagRule = 6,
  kTagBreak = 7,
  kTagTab = 8,
  kTagLeft = 9,
  kTagCenter = 10,
  kTagRight = 11,
  kTagJustify = 12,
  kTagBaseline = 13,
  kTagTop = 14,
  kTagMiddle = 15,
  kTagBottom = 16,
  kTagBitmap = 17,
  kTagIcon = 18,
  kTagImageStrip = 19,
  kTagString = 20,
  kTagSheet = 21,
  kTagSpan = 22,
  kTagLink = 23,
};

struct LineMetrics {
  int width = 0;
  int height = 0;  // the largest ascent while laying out, ascent + descent after
  int descent = 0;
  int percentExtension = 0;
  int alignment = 0;
  int spaceCount = 0;
  int wrapped = 0;
};

// One painted piece of a link; edges inclusive.
struct LinkArea {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int kind = 0;  // 1 href, 2 msg
  int number = 0;
  QString target;
};

struct ImageParams {
  int index = 0;
  int idres = 0;
  int iddll = 0;
  int handle = 0;
  int cx = 0;
  int cy = 0;
  int width = 100;
  bool widthPercent = true;
  int height = 100;
  bool heightPercent = true;
  uint32_t style = 0;
  uint32_t hotStyle = 0;
  bool useMask = false;
  Colorref maskColour = 0xFF00FF;
  QString file;
  QString srcdll;
};

struct TableCell {
  int colSpan = 0;  // -1: covered by a span from the left or from above
  int rowSpan = 0;
  int contentWidth = 0;
  int contentHeight = 0;
  int fullWidth = 0;
  int fullHeight = 0;
  int fixed = 0;
};

struct TableLayout {
  std::vector<std::vector<TableCell>> grid;  // rows x columns
  std::vector<int> columnWidths;
  std::vector<int> rowHeights;
  std::vector<int> fixedColumns;
  bool skipped = false;  // too many cells: neither laid out nor painted
};

class CPPHtmlDrawer {
 public:
  // Bounds on what hostile markup may ask for.
  static constexpr int kMaxTableDepth = 16;
  static constexpr int kMaxSpan = 1000;
  static constexpr int64_t kMaxTableCells = 100000;
  static constexpr int kMaxRepeat = 1000;  // "br" and "t" counts
  static constexpr int kMaxFontSize = 512;
  static constexpr int kMaxStyleDepth = 1000;
  static constexpr int kMaxExtent = 1 << 24;  // any length or position, in pixels
  static constexpr int kSystemIconSize = 32;

  CPPHtmlDrawer();
  virtual ~CPPHtmlDrawer();
  CPPHtmlDrawer(const CPPHtmlDrawer&) = delete;
  CPPHtmlDrawer& operator=(const CPPHtmlDrawer&) = delete;

  // Called with the number of the link now under the mouse (-2: none) and
  // NotifyParam, once per change.
  std::function<void(int linkNumber, intptr_t param)> NotifyCallback;
  intptr_t NotifyParam = 0;
  // Called with the target of a clicked "msg" link and MessageLinkParam.
  std::function<void(const QString& target, intptr_t param)> MessageLinkCallback;
  intptr_t MessageLinkParam = 0;
  QPainter* TargetDC = nullptr;
  int MeasureOnly = 1;
  int MaxWidth = 0;
  // The cursor the owner shows while HoverLink answers true.
  Qt::CursorShape HandCursor = Qt::PointingHandCursor;

  // The layout pass: prepares `text`, lays it out in `dc` and answers its
  // size plus one pixel each way (0 x 0 for a text with nothing to show).
  void Measure(QPainter* dc, const QString& text, QSize* size);
  // One pass over the prepared text in TargetDC: layout when MeasureOnly is
  // 1, painting when 0.
  void Draw(QSize* size, const QRect& rect);
  // True when the point lies on a link with a target (show HandCursor).
  bool HoverLink(const QPoint& point);
  void ClickLink(const QPoint& point);

  const std::vector<LinkArea>& LinkAreas() const { return linkAreas_; }
  const std::vector<LineMetrics>& Lines() const { return lines_; }
  const std::vector<TableLayout>& TableLayouts() const { return tableLayouts_; }
  int HoveredLink() const { return hoveredLink_; }
  const QString& PreparedText() const { return preparedText_; }

  // The markup steps, public for the owner's tests.
  void SetText(const QString& text) { preparedText_ = text; }
  void PrepareText();
  int LookUpTag(const QString& tagText, QString* styleName, bool* closing) const;
  bool PushOrPopStyle(bool closing);
  void SelectStyleFont();
  void ApplyStyleName(const QString& selector, DrawerStyle& style);
  void SetStyleSheet(const QString* sheet);
  void ParseDeclarations(const QString& declarations, DrawerStyle& style);
  int ParseLength(QStringView text, int base, bool fontSize) const;
  Colorref ParseColour(QStringView text, Colorref fallback) const;
  // Looks a tag up and applies it to the current style (style tags only; the
  // layout tags act in the passes). Answers the tag id.
  int ApplyStyleTag(const QString& tagText);
  // Starts a pass's style: the defaults, then the "body" rule.
  void ResetStyle();
  DrawerStyle& CurrentStyle() { return style_; }
  const std::map<QString, QString>& StyleSheet() const { return styleSheet_; }
  const std::map<QString, Colorref>& ColourNames() const { return colourNames_; }
  const QFont& CurrentFont() const { return font_; }
  // Columns (width) and rows (height) of a table's text; `tooLarge` when it
  // has more than kMaxTableCells positions.
  QSize CountTableGrid(QStringView table, bool* tooLarge);
  // Positions of the closing tags that match the table, row or cell opening
  // at `pos` (nested tables skipped whole); the text's size when there is none.
  static qsizetype FindTableEnd(QStringView text, qsizetype pos);
  static qsizetype FindRowEnd(QStringView text, qsizetype pos);
  static qsizetype FindCellEnd(QStringView text, qsizetype pos);
  static qsizetype FindMatchingClose(QStringView text, qsizetype pos, QStringView name, bool skipTables);

  int ConvertLineBreaks = 1;
  int TabWidth = 32;
  int SoftShadow = 1;
  int ShadowOffsetX = 4;
  int ShadowOffsetY = 4;
  int ShadowBlurX = 7;
  int ShadowBlurY = 7;
  Colorref ShadowColour = 0x808080;

 private:
  struct Box {  // left and top inclusive, right and bottom exclusive
    int left = 0, top = 0, right = 0, bottom = 0;
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
  };
  struct Pen {
    int x = 0, y = 0;
  };
  struct Justification {
    int extra = 0;
    int breaks = 0;
  };
  struct SegmentState;

  // Passes (html_drawer_layout.cpp).
  QSize DrawSegment(QStringView segment, const Box& rect);
  int StartLine(const Box& rect);
  void EndLine(Pen& pen, int lines, bool wrapped, QSize& segmentSize, const Box& rect);
  int PlaceText(int y, int height);
  int PlaceObject(int y, int height);
  QString BreakText(QStringView run, int fullWidth, int* spaceLeft, int* consumed);
  void PlaceRun(QString run, Pen& pen, QSize& segmentSize, const Box& rect);
  void ApplyLayoutTag(int id, const QString& tagName, const QString& attributes, Pen& pen, QSize& segmentSize,
                      const Box& rect);
  void PlaceRule(const QString& attributes, Pen& pen, const Box& rect);
  void PlaceTab(const QString& attributes, Pen& pen, const Box& rect);
  void PlaceUiString(const QString& attributes, Pen& pen);
  bool LineTableExhausted() const;
  int RepeatCount(const QString& attributes) const;

  // Text measuring and output with the current font and justification.
  int TextWidth(QStringView text) const;
  int JustifiedWidth(QStringView text) const;
  void TextOut(int x, int y, QStringView text);

  // Images (html_drawer_images.cpp).
  void PlaceImage(int id, const QString& attributes, Pen& pen, QSize& segmentSize, const Box& rect);

  // Links (html_drawer_links.cpp).
  void AddLinkArea(int left, int top, int width, int height);
  const LinkArea* FindLinkArea(const QPoint& point) const;
  void OpenLinkTarget(const QString& target);

  // Tables (html_drawer_tables.cpp).
  QSize DrawTable(QStringView table, const Box& rect);
  void DrawTableRow(QStringView row, TableLayout& layout, size_t rowIndex,
                    const std::vector<int64_t>& columnStarts, const std::vector<int64_t>& rowStarts);
  void DrawTableCell(QStringView cellText, const Box& rect, TableCell& cell);
  void DrawBackgroundImage(const Box& box, const QString& background);
  void ApplyTableAttributes(const QString& attributes, bool tableOnly, int* colSpan, int* rowSpan);
  int BackgroundEffectKeyword(QStringView value, int current) const;
  // Pushes the current style under a table tag's name and applies its rule;
  // answers the depth to restore.
  size_t PushNamedStyle(const QString& name);
  void PopNamedStyle(size_t depth);
  // Segments and tables one after another from the rectangle's top.
  QSize DrawFlow(QStringView text, Box rect);

  // Markup helpers (html_drawer_style.cpp).
  int ApplyTag(const QString& name, const QString& attributes);
  void ApplyFontAttributes(const QString& attributes);
  void ApplyStyleLetters(QStringView letters);
  void ApplyLinkTag(const QString& attributes);

  std::vector<TableLayout> tableLayouts_;
  int tableIndex_ = -1;
  int tableDepth_ = 0;
  DrawerStyle style_;
  LineMetrics line_;
  CPPDrawManager drawManager_;
  Box rect_;
  QString preparedText_;
  int lineIndex_ = 0;
  int hoveredLink_ = -2;
  int linkNumber_ = -1;
  QFont font_;
  QFontMetrics metrics_{QFont()};
  std::vector<LineMetrics> lines_;
  std::vector<DrawerStyle> styleStack_;
  std::vector<LinkArea> linkAreas_;
  std::map<QString, Colorref> colourNames_;
  std::map<QString, QString> styleSheet_;
  std::map<QString, QString> entities_;
  std::map<QString, TagEntry> tags_;
  // Painting-pass line state: what is left of the line's laid-out width and
  // its blanks not yet drawn.
  int lineRemaining_ = 0;
  int lineBlanksLeft_ = 0;
  Justification justification_;
  bool passStopped_ = false;
  int lineStartX_ = 0;
  int64_t cellsThisPass_ = 0;
  std::map<QString, QFont> fontCache_;
};

// The information icon and other pictures the owner hands to "<icon handle=N>"
// and "<bmp handle=N>": a process-wide table, GUI thread only. Handles start
// at 1; an unknown handle gives a null image.
int RegisterHtmlImage(const QImage& image);
void ReleaseHtmlImage(int handle);
QImage HtmlImageByHandle(int handle);

}  // namespace qx
