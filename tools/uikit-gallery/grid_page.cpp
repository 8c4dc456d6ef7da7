/*
 * Builds a page of three grids: a short grouped list of masks, a list with no rows, and a list of
 * a million rows whose texts are computed when asked for. The big grid derives each row's name,
 * size and time from the row number, so a row reads the same each time, and stores just one check
 * byte per row. The constructor fills and arranges everything, with columns before rows and rows
 * before grouping. ShowMiddle is a separate step because centring a row needs a viewport that
 * already has its size.
 */
#include "grid_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <vector>

#include "scancontrol/ui/found_file_texts.h"
#include "storage/model/abstract_file.h"
#include "uikit/base/colorref.h"
#include "uikit/base/ui_font.h"
#include "uikit/grid/grid_column_state_store.h"
#include "uikit/grid/grid_list_ctrl.h"
#include "uikit/grid/grid_list_groups.h"

namespace qx {
namespace {

// Sizes the check array, bounds its accessors and sets the row count and the middle row, so these
// stay in step when it changes.
constexpr int kFoundFiles = 1000000;

// Found files made up from their row number, their texts those of the
// results view; the check marks are the only thing kept per row.
class GeneratedFilesGrid : public CGridListCtrlEx {
 public:
  // One byte per row, about 1 MB in all, every row starting unchecked.
  GeneratedFilesGrid() : checks_(kFoundFiles, 0) {
    SetOwnerData(true);
    SetCheckBoxes(true);
  }
  // Fills the shared scratch file for the row, then lets the texts object format the wanted
  // column. Each call overwrites the scratch file, so calls must not overlap, for instance from
  // two threads.
  bool QueryCellText(int row, int column, QString& text) override {
    static const char* const kinds[] = {"JPG", "PNG", "DOCX", "PDF", "MP4", "ZIP", "MP3", "XLSX"};
    // The product wraps modulo 2^64, which unsigned arithmetic defines. Adding 1 keeps row 0 from
    // hashing to zero. Kind, size and time take different shifts of the hash, so they do not
    // simply rise with the row number.
    const uint64_t hash = (static_cast<uint64_t>(row) + 1) * 0x9E3779B97F4A7C15ull;
    char name[64];
    // The % 8 must match the number of kinds. Row 0 gives index 0, hence \DCIM\FILE_0000000.JPG,
    // which fits well within the 64 bytes.
    std::snprintf(name, sizeof name, "\\DCIM\\FILE_%07d.%s", row, kinds[(hash >> 7) % 8]);
    std::u16string path;
    // Widening char by char is enough because the name is plain ASCII.
    for (const char* c = name; *c != '\0'; ++c) path.push_back(static_cast<char16_t>(*c));
    scratch_.SetPath(path);
    scratch_.size = (hash >> 20) % 80000000;
    scratch_.time = 1500000000 + static_cast<int64_t>((hash >> 30) % 250000000);
    text = texts_.Text(scratch_, column);
    return true;
  }
  // A row outside the list reads as unchecked instead of indexing past the array.
  bool GetOwnerDataCheck(int row) override {
    return row >= 0 && row < kFoundFiles && checks_[static_cast<size_t>(row)] != 0;
  }
  // The mark is stored before the base class is called, so if that call reads it back it gets the
  // new value.
  void SetOwnerDataCheck(int row, bool checked) override {
    if (row >= 0 && row < kFoundFiles) checks_[static_cast<size_t>(row)] = checked ? 1 : 0;
    CGridListCtrlEx::SetOwnerDataCheck(row, checked);
  }

 private:
  std::vector<char> checks_;
  CAbstractFile scratch_;
  FoundFileTexts texts_;
};

QLabel* Caption(const QString& text) {
  auto* label = new QLabel(text);
  label->setFont(CreateUiFont(QStringLiteral("Segoe WP N Semibold"), 10));
  QPalette colours = label->palette();
  colours.setColor(QPalette::WindowText, ToQColor(kSkinGrayText));
  label->setPalette(colours);
  return label;
}

}  // namespace

GridPage::GridPage() {
  setWindowTitle(QStringLiteral("uikit gallery: grid"));
  QPalette colours = palette();
  colours.setColor(QPalette::Window, ToQColor(kSkinBackground));
  setPalette(colours);
  setAutoFillBackground(true);
  const QFont listFont = CreateUiFont(QStringLiteral("Segoe WP N"), 10);

  // The mask list, as the protection screen builds it.
  masks_ = new CGridListCtrlGroups;
  masks_->SetGroupSortMode(2);
  masks_->setFont(listFont);
  masks_->SetRowHeightFactor(1.2);
  masks_->InsertBlankFirstColumn();
  GridImageList images;
  // The unchecked image's index is the base for all check cells: the checked image is taken to be
  // the next one, unchecked + 1.
  const int unchecked = CGridColumnTraitImage::AppendCheckBoxImages(*masks_, images);
  masks_->SetImageList(images);
  masks_->InsertTraitColumn(1, QStringLiteral("Exclusion masks"), LVCFMT_LEFT, 200, 0,
                            new CGridColumnTraitEdit);
  const char* const headings[] = {"Files", "Subfolders", "Paths"};
  // Columns 2 to 4 map to headings 0 to 2, and each column gets a trait object of its own. Both
  // images are registered in the order unchecked, checked.
  for (int column = 2; column <= 4; ++column) {
    auto* check = new CGridColumnTraitImage;
    check->AddImageIndex(unchecked, QString(), false);
    check->AddImageIndex(unchecked + 1, QString(), false);
    check->toggleSelection = true;
    masks_->InsertTraitColumn(column, QString::fromLatin1(headings[column - 2]), LVCFMT_LEFT, 80, column - 1,
                              check);
  }
  masks_->InsertColumn(5, QStringLiteral("Kind"), LVCFMT_LEFT, 90);
  const struct {
    const char* mask;
    bool files, subfolders, paths;
    const char* kind;
  } masks[] = {
      {"*.tmp", true, true, false, "Temporary"},      {"*.bak", true, false, false, "Backups"},
      {"~*", true, true, true, "Temporary"},          {"Thumbs.db", true, false, false, "System"},
      {"cache", false, true, true, "Caches"},         {"*.log", true, true, false, "Temporary"},
      {"node_modules", false, true, false, "Caches"}, {"desktop.ini", true, false, false, "System"},
  };
  // The row is inserted with an empty text for blank column 0 before its cells are set. For
  // "*.tmp" the three images are unchecked + 1, unchecked + 1 and unchecked.
  for (int row = 0; row < static_cast<int>(std::size(masks)); ++row) {
    masks_->InsertItem(row, QString());
    masks_->SetItemText(row, 1, QString::fromLatin1(masks[row].mask));
    masks_->SetSubItemImage(row, 2, unchecked + (masks[row].files ? 1 : 0));
    masks_->SetSubItemImage(row, 3, unchecked + (masks[row].subfolders ? 1 : 0));
    masks_->SetSubItemImage(row, 4, unchecked + (masks[row].paths ? 1 : 0));
    masks_->SetItemText(row, 5, QString::fromLatin1(masks[row].kind));
  }
  // Grouped by kind, the groups and the masks inside them in order, as the
  // heading clicks would leave them; the system files' group collapsed.
  masks_->GroupByColumn(5);
  masks_->OnColumnClick(5);
  masks_->OnColumnClick(1);
  std::vector<int> ids;
  // Groups exist only after the grouping above, and the one to collapse is found by its heading,
  // so no group number is assumed.
  masks_->GetGroupIds(ids);
  for (const int id : ids)
    if (masks_->GetGroupHeader(id) == QStringLiteral("System")) masks_->SetGroupState(id, LVGS_COLLAPSED);
  masks_->SetFocusedRow(2);
  masks_->SelectRow(0, true);
  masks_->SelectRow(2, true);
  masks_->SetFocusCell(1);

  empty_ = new CGridListCtrlEx;
  empty_->setFont(listFont);
  empty_->SetRowHeightFactor(1.2);
  empty_->InsertBlankFirstColumn();
  empty_->InsertTraitColumn(1, QStringLiteral("Protected folders"), LVCFMT_LEFT, 300, 0,
                            new CGridColumnTraitEdit);

  files_ = new GeneratedFilesGrid;
  files_->setFont(listFont);
  const char* const columns[] = {"Name", "Modification date", "Size", "Kind"};
  const int widths[] = {250, 150, 90, 150};
  // The column number goes unchanged to the texts object in QueryCellText, so these headings must
  // keep the order of its columns.
  for (int column = 0; column < 4; ++column)
    files_->InsertColumn(column, QString::fromLatin1(columns[column]),
                         column == 2 ? LVCFMT_RIGHT : LVCFMT_LEFT, widths[column]);
  // Its columns' layout is kept in the program's settings across runs.
  files_->SetColumnStateStore(new GridSettingsStore(QStringLiteral("GalleryFoundFiles")), true);
  files_->SetItemCount(kFoundFiles);
  // Rows 500001, 500002 and 500005 lie just below the row that ShowMiddle centres.
  for (int row : {kFoundFiles / 2 + 1, kFoundFiles / 2 + 2, kFoundFiles / 2 + 5}) files_->SetCheck(row, true);

  auto* left = new QVBoxLayout;
  left->addWidget(Caption(
      QStringLiteral("Exclusion masks (edit column, check columns with toggle selection), grouped by kind")));
  left->addWidget(masks_, 3);
  left->addWidget(Caption(QStringLiteral("An empty list")));
  left->addWidget(empty_, 2);
  auto* right = new QVBoxLayout;
  right->addWidget(Caption(QStringLiteral("1 000 000 found files (owner data, check boxes)")));
  right->addWidget(files_);
  // The grids and captions were made without a parent; joining the page's layout makes them its
  // children. The 5 to 7 stretch shares out the 1280 - 32 - 16 = 1232 left after margins and
  // spacing, roughly 513 to 719.
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 16);
  layout->setSpacing(16);
  layout->addLayout(left, 5);
  layout->addLayout(right, 7);
  resize(1280, 720);
}

// Scrolling comes last so that centring decides the final position, whatever the focus and
// selection calls do to the view.
void GridPage::ShowMiddle() {
  const int middle = kFoundFiles / 2;
  files_->SetFocusedRow(middle);
  files_->SelectRow(middle, true);
  files_->scrollTo(files_->Model()->index(middle, 0), QAbstractItemView::PositionAtCenter);
}

}  // namespace qx
