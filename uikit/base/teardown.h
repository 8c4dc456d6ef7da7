// The end of a widget's connections to its own children.
//
// A QWidget deletes its children in ~QWidget, after the destructor of the
// class derived from it has run; only ~QObject, later still, ends the
// connections that reach it. A child that signals while it is torn down (a
// view whose model, a sibling child, goes first: its scroll bar's range and
// its header's sections change) would call a lambda or slot of an object
// that is no longer of its class. A widget that connects its children's
// signals to itself calls this first in its destructor. Plain QObjects need
// nothing: ~QObject ends the connections before it deletes the children.
//
// GUI thread only.
#pragma once

class QObject;

namespace qx {

// Ends every connection from a signal of any of `owner`'s descendants to
// `owner` (its slots, and lambdas with `owner` as their context).
void DisconnectChildrenFrom(QObject& owner);

}  // namespace qx
