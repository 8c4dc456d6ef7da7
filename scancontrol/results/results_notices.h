// The notices through which a results listing that runs as a dialog worker
// reaches the results tree: each is sent (the worker waits) and runs on the
// user-interface thread (see UiBridge).
#pragma once

#include "session/ui_bridge.h"

namespace qx {

class CAbstract;
class CAbstractFolder;
class ResultsTree;
struct ResultsTreeNode;

// `item`'s row under the row `*parentItem` holds when the notice runs; with
// no parent, a repaint of the whole tree and then the row at the top level.
UiCallback UiAddResultsItem(ResultsTree& tree, ResultsTreeNode* const* parentItem, CAbstract* item);
// The folder's row shows its current count and size.
UiCallback UiUpdateResultsFolder(ResultsTree& tree, CAbstractFolder* folder);
// The folder's row collapses and loses its child rows.
UiCallback UiCollapseResultsFolder(ResultsTree& tree, CAbstractFolder* folder);

}  // namespace qx
