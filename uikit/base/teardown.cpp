/*
 * Cuts connections from all descendants to the owner, leaving other receivers connected.
 */
#include "uikit/base/teardown.h"

#include <QObject>

namespace qx {

void DisconnectChildrenFrom(QObject& owner) {
  for (QObject* child : owner.findChildren<QObject*>()) QObject::disconnect(child, nullptr, &owner, nullptr);
}

}  // namespace qx
