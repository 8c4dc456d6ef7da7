/*
 * Works out folder check marks from the files below and archives a folder's own fields. The walk
 * keeps its own stack and finishes a folder after its sub-folders, handing each result up to the
 * entry above. Children, parent and file count are not archived.
 */
#include "storage/model/abstract_folder.h"

#include "storage/archive/archive.h"
#include "storage/model/abstract_file.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CAbstractFolder, CAbstract)

CAbstractFolder::~CAbstractFolder() = default;

void CAbstractFolder::RecomputeCheckState() {
  struct Pending {
    CAbstractFolder* folder;
    size_t next = 0;
    bool all = true;   // every child so far counts as "all"
    bool none = true;  // every child so far counts as "none"
  };
  std::vector<Pending> stack{{this}};
  while (!stack.empty()) {
    Pending& top = stack.back();
    if (top.next < top.folder->children.size()) {
      CAbstract* child = top.folder->children[top.next++];
      if (auto* folder = dynamic_cast<CAbstractFolder*>(child)) {
        // The push may move the stack's storage, so top is not used after it; next has already
        // advanced, so the folder later resumes at its following child.
        stack.push_back({folder});
      } else if (auto* file = dynamic_cast<CAbstractFile*>(child)) {
        (file->checked == 1 ? top.none : top.all) = false;
      }
      continue;
    }
    // An empty folder still has both flags set, and testing all first gives it 1. One checked and
    // one unchecked file clear both flags and give 255.
    const uint8_t state = top.all ? FolderCheckAll : top.none ? FolderCheckNone : FolderCheckSome;
    top.folder->checkState = state;
    stack.pop_back();
    if (stack.empty()) break;
    Pending& above = stack.back();
    if (state != FolderCheckAll) above.all = false;
    if (state != FolderCheckNone) above.none = false;
  }
}

void CAbstractFolder::Serialize(Archive& ar) {
  if (ar.IsStoring()) {
    ar.WriteWideString(path);
    ar.WriteU8(checkState);
    ar.WriteU64(totalSize);
    return;
  }
  path = ar.ReadWideString();
  checkState = ar.ReadU8();
  totalSize = ar.ReadU64();
}

}  // namespace qx
