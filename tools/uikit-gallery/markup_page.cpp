/*
 * Builds one gallery window from four markup samples, a notice that switches between two texts, a
 * button that opens a message box, and a tree filled with generated rows. Each sample lays its
 * text out once when built, then repaints from that measured size and passes mouse positions to
 * the same drawer. The rows live in a structure the page owns while the tree works on raw pointers
 * to them, so the page empties the tree before its rows go.
 */
#include "markup_page.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>

#include "scancontrol/ui/column_tree_ctrl.h"
#include "storage/model/abstract_file.h"
#include "storage/model/abstract_folder.h"
#include "uikit/html/html_static.h"
#include "uikit/msgbox/message_box.h"

namespace qx {
namespace {

const char kStyles[] =
    "<h1>Heading one</h1><br><h2>Heading two</h2><br><h3>Heading three</h3><br>"
    "<b>bold</b> <i>italic</i> <u>underline</u> <s>strike</s> <font style=o>overline</font> "
    "<b><b>bolder</b></b><br><code>code</code> <font color=#990000 bkgnd=#fbedbb>opaque background</font> "
    "H<sub>2</sub>O x<sup>2</sup> <big>big</big> <small>small</small><br>"
    "<font face=\"Courier New\" size=4>Courier New 4</font> <span class=cpp-comment>// a comment</span>"
    "<br>&copy; &reg; &trade; &euro; &pound; &para; &bull; &iquest; &lt;escaped&gt; tab<t>stop";

// The one sample given a width limit, 420: justified text can be told from plain text only where
// lines wrap.
const char kLinks[] =
    "A <a href=\"https://example.com/\">web link</a>, a <a msg=\"hello\">message link</a> and a "
    "<a href=\"file:///etc/passwd\">file link that opens nothing</a>.<br>"
    "<justify>Justified text spreads its wrapped lines to the right edge while the last line of the "
    "paragraph stays where it ends, as a careful reader expects.</justify><br>"
    "<hr width=50% color=#ff9900 size=2><center>centred</center><br><right>right</right>";

// The first table has three columns: its top row is a cell of two columns plus one of two rows, so
// the second row lists just two cells, the third column being taken already.
const char kTables[] =
    "<table border=1 bordercolorlight=#ffffff bordercolordark=#808080 bgcolor=#eeeeee cellpadding=4 "
    "cellspacing=2><tr><td colspan=2 bgcolor=#ffcc00>spanning two columns</td><td rowspan=2 "
    "valign=middle>two rows</td></tr><tr><td>a</td><td width=80 align=right>fixed 80</td></tr></table><br>"
    "<table border=1 borderstyle=double bordercolor=#3366cc cellpadding=6><tr><td>double border</td>"
    "<td borderstyle=dotted border=1 bordercolor=#cc0000>dotted cell</td></tr></table>";

const char kEffects[] =
    "<table cellpadding=8 cellspacing=4><tr>"
    "<td bgeffect=vgradient bgcolor=#3366cc bgendcolor=#ffffff width=90 height=40>vgradient</td>"
    "<td bgeffect=hcgradient bgcolor=#ff9900 bgendcolor=#ffffff width=90>hcgradient</td>"
    "<td bgeffect=metal bgcolor=#c0c0c0 width=90>metal</td></tr><tr>"
    "<td bgeffect=hbump bgcolor=#66aa66 bgendcolor=#ffffff>hbump</td>"
    "<td bgeffect=noise bgcolor=#ffffff bgendcolor=#808080>noise</td>"
    "<td bgeffect=softbump bgcolor=#aa66aa bgendcolor=#ffffff>softbump</td></tr></table>";

}  // namespace

// The found files behind the gallery's results tree: 10^5 generated rows.
struct MarkupPage::TreeRows {
  // The tree is handed bare pointers to these objects. Each sits behind its own unique_ptr, so its
  // address holds while the vectors grow.
  std::vector<std::unique_ptr<CAbstractFolder>> folders;
  std::vector<std::unique_ptr<CAbstractFile>> files;
  // Belongs to Qt as a child of the page, so it outlives this structure: members go before the
  // QWidget base deletes its children.
  CColumnTreeCtrl* tree = nullptr;
};

// Measuring needs a painter, and none may be opened on a widget outside its paint event, so a
// small scratch image lends one. The result serves as minimum size, size hint and drawing
// rectangle.
MarkupSample::MarkupSample(const QString& text, int maxWidth, QWidget* parent)
    : QWidget(parent), drawer_(std::make_unique<CPPHtmlDrawer>()) {
  // Without tracking, move events come only while a button is held, and the hand cursor would not
  // follow the pointer.
  setMouseTracking(true);
  drawer_->MaxWidth = maxWidth;
  drawer_->NotifyCallback = [this](int, intptr_t) { update(); };
  drawer_->MessageLinkCallback = [](const QString& target, intptr_t) {
    std::fprintf(stderr, "message link: %s\n", qPrintable(target));
  };
  QImage scratch(8, 8, QImage::Format_RGB32);
  QPainter painter(&scratch);
  drawer_->Measure(&painter, text, &measured_);
  drawer_->TargetDC = nullptr;
  setMinimumSize(measured_);
}

void MarkupSample::paintEvent(QPaintEvent*) {
  QImage image(size(), QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    // The inner block ends this painter before the finished image is copied to the widget. The
    // drawer's pointer is cleared first, so it does not outlast the painter.
    QPainter painter(&image);
    drawer_->TargetDC = &painter;
    drawer_->MeasureOnly = 0;
    QSize drawn;
    drawer_->Draw(&drawn, QRect(QPoint(0, 0), measured_));
    drawer_->TargetDC = nullptr;
  }
  QPainter(this).drawImage(0, 0, image);
}

void MarkupSample::mouseMoveEvent(QMouseEvent* event) {
  if (drawer_->HoverLink(event->position().toPoint())) {
    setCursor(drawer_->HandCursor);
  } else {
    unsetCursor();
  }
}

void MarkupSample::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) drawer_->ClickLink(event->position().toPoint());
}

MarkupPage::~MarkupPage() {
  // The rows are freed right after this body, the tree widget later still by the base class.
  // Emptying it here keeps it from holding pointers to freed files and folders.
  if (treeRows_ && treeRows_->tree != nullptr) treeRows_->tree->DeleteAllItems();
}

MarkupPage::MarkupPage() : treeRows_(std::make_unique<TreeRows>()) {
  setWindowTitle(QStringLiteral("Quarnex toolkit gallery: markup"));
  auto* grid = new QGridLayout(this);
  const struct {
    const char* title;
    const char* text;
    int maxWidth;
  } samples[] = {{"Styles", kStyles, 0},
                 {"Links, rules, alignment", kLinks, 420},
                 {"Tables", kTables, 0},
                 {"Background effects", kEffects, 0}};
  int cell = 0;
  for (const auto& sample : samples) {
    auto* box = new QWidget(this);
    auto* column = new QVBoxLayout(box);
    column->addWidget(new QLabel(QString::fromLatin1(sample.title), box));
    column->addWidget(new MarkupSample(QString::fromUtf8(sample.text), sample.maxWidth, box));
    column->addStretch();
    // Fills two columns row by row: samples 0 to 3 land at (0,0), (0,1), (1,0) and (1,1), which
    // leaves rows 2 and 3 for the widgets below.
    grid->addWidget(box, cell / 2, cell % 2);
    ++cell;
  }

  // The disk-filter notice with its command link, and the message box.
  auto* notice = new CXHTMLStatic(this);
  notice->transparentBackground = true;
  notice->setMinimumSize(420, 40);
  // Each command writes a text whose link names the other command, so clicks go back and forth
  // between the two. The captured pointer is the notice that holds the commands.
  notice->commands = {{this,
                       [notice](uintptr_t) {
                         notice->SetHtmlText(QStringLiteral(
                             "Only disks you choose are shown. <u><font color = \"#0000FF\"><a "
                             "href=\"app:WM_REMOVE_DISK_FILTER\">Show all disks</a></font></u>"));
                       },
                       0, QStringLiteral("WM_APPLY_DISK_FILTER")},
                      {this,
                       [notice](uintptr_t) {
                         notice->SetHtmlText(QStringLiteral(
                             "All disks are shown. <u><font color = \"#0000FF\"><a "
                             "href=\"app:WM_APPLY_DISK_FILTER\">Apply the disk filter</a></font></u>"));
                       },
                       0, QStringLiteral("WM_REMOVE_DISK_FILTER")}};
  // Fills in the first text by following a link from code, so the commands have to be set before
  // it.
  notice->FollowLink(QStringLiteral("APP:WM_REMOVE_DISK_FILTER"));
  grid->addWidget(notice, 2, 0);
  auto* show = new QPushButton(QStringLiteral("Show a message box"), this);
  connect(show, &QPushButton::clicked, this, [] {
    bool ticked = false;
    const int answer = ShowHtmlMessageBox(
        QStringLiteral("Quarnex"),
        QStringLiteral(
            "The disk image was attached. Read <a href=\"https://example.com/help\">how to mount it</a> "
            "before you scan it again, or press Learn more."),
        QStringLiteral("OK"), QStringLiteral("Learn more"), QString(), QStringLiteral("Do not show again"),
        true, 1, &ticked);
    std::fprintf(stderr, "message box: %d%s\n", answer, ticked ? " (ticked)" : "");
  });
  grid->addWidget(show, 2, 1);

  auto* tree = new CColumnTreeCtrl(this);
  treeRows_->tree = tree;
  tree->CreateChildControls();
  tree->AddHeaderColumn(0, QStringLiteral("Name"), 285);
  tree->AddHeaderColumn(1, QStringLiteral("Modification date"), 135);
  tree->AddHeaderColumn(2, QStringLiteral("Size"), 80);
  tree->AddHeaderColumn(3, QStringLiteral("Kind"), 110);
  tree->setMinimumHeight(260);
  const char16_t* extensions[] = {u"jpg", u"docx", u"mp4", u"pdf", u"txt"};
  for (int f = 0; f < 100; ++f) {
    auto folder = std::make_unique<CAbstractFolder>();
    folder->path = u"\\Folder " + QString::number(f).toStdU16String();
    folder->fileCount = 1000;
    // Must come before the files, which are hung under folder->treeItem.
    tree->AddFoundItem(nullptr, folder.get());
    for (int i = 0; i < 1000; ++i) {
      auto file = std::make_unique<CAbstractFile>();
      file->SetPath(folder->path + u"\\file " + QString::number(i).toStdU16String() + u"." +
                    extensions[i % 5]);
      // Grows from 0 for the first file to 999 * 7919 = 7,911,081 for the last; a folder's total
      // is 3,955,540,500, above what a signed 32-bit integer holds.
      file->size = static_cast<uint64_t>(i) * 7919 % 100000000;
      file->time = 1700000000 + i * 3600;
      file->checked = i % 3 == 0;
      folder->totalSize += file->size;
      tree->AddFoundItem(folder->treeItem, file.get());
      treeRows_->files.push_back(std::move(file));
    }
    treeRows_->folders.push_back(std::move(folder));
  }
  tree->SortIfNeeded();
  grid->addWidget(tree, 3, 0, 1, 2);
}

}  // namespace qx
