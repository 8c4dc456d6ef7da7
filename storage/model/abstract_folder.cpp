#include "storage/model/abstract_folder.h"

#include "storage/archive/archive.h"

namespace qx {

QX_IMPLEMENT_SERIAL(CAbstractFolder, CAbstract)

CAbstractFolder::~CAbstractFolder() = default;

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
