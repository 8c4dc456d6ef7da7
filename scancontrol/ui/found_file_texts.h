// The texts of a found file in the results view's columns (Name,
// Modification date, Size, Kind), as the column tree shows them, for grids
// that list found files by owner data.
//
// GUI thread only (the kind's lookup keeps a cache).
#pragma once

#include <QString>

#include "scancontrol/ui/column_tree_model.h"
#include "storage/model/abstract_file.h"

namespace qx {

class FoundFileTexts {
 public:
  QString Text(const CAbstractFile& file, int column) const {
    ColumnTreeModel::Node node;
    node.object = const_cast<CAbstractFile*>(&file);
    return texts_.ColumnText(node, column);
  }

 private:
  ColumnTreeModel texts_;
};

}  // namespace qx
