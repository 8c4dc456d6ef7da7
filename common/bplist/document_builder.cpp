// The library's PlistBuilder: builds a ValueDocument from a property list.
#include "common/bplist/bplist.h"
#include "common/error/library_flavour.h"

namespace qx {

// Releases a document that was never taken, such as a half-built one after a failed read.
// takeDocument clears document_, so a document handed out is not released here.
DocumentBuilder::~DocumentBuilder() { releaseDocument__value(document_); }

void DocumentBuilder::fail(const char* text) {
  if (state_ == nullptr) return;
  // Code 25: kept when the state has a code on the desktop, replacing it in vaultd.
  setText__cause(state_, isServiceFlavour() ? kErrorUnspecified : 0, text);
}

void DocumentBuilder::place(const char* name, size_t nameLength, Value* value) {
  if (topFrame_ < 0 || value == nullptr) return;  // the top object itself is not placed
  Frame& frame = frames_[topFrame_];
  if (frame.kind == 1) {
    placeChild__value(frame.container, name, nameLength, value, state_);
  } else {
    // The index moves on after a failed placing, so later elements keep their positions: if the
    // second of three fails, the third still goes to index 2. A null value returned earlier and
    // uses no index.
    placeChildAt__value(frame.container, frame.nextIndex, value, state_);
    ++frame.nextIndex;  // whether or not the placing succeeded
  }
}

// overflowDepth_ counts the begins that got no frame. While it is above zero, further begins only
// raise it and ends only lower it, so a refused container swallows its whole subtree and the
// frames below stay matched. The message is set once, at the first refusal.
void DocumentBuilder::begin(const char* name, size_t nameLength, bool array) {
  if (overflowDepth_ > 0 || topFrame_ + 1 >= kMaxFrames) {
    if (overflowDepth_ == 0) fail("Frames stack is overflowed.");
    ++overflowDepth_;
    return;
  }
  if (document_ == nullptr) {
    document_ = createDocument__value(state_);
    if (document_ == nullptr) {
      ++overflowDepth_;  // nothing can be built; keep begin and end balanced
      return;
    }
  }
  Value* container = createDict__value(document_, array ? kDictFlagArray : kDictFlagFromPlist, state_);
  if (container == nullptr) {
    ++overflowDepth_;
    return;
  }
  // Must come before the new frame is pushed, while topFrame_ still means the parent.
  place(name, nameLength, container);
  // Only the first container becomes the top.
  if (top_ == nullptr) top_ = container;
  frames_[++topFrame_] = Frame{container, array ? 2 : 1, 0};
}

void DocumentBuilder::end() {
  if (overflowDepth_ > 0) {
    --overflowDepth_;
    return;
  }
  if (topFrame_ < 0) {
    fail("No more frames in stack.");
    return;
  }
  --topFrame_;
}

void DocumentBuilder::beginDict(const char* name, size_t nameLength) { begin(name, nameLength, false); }
void DocumentBuilder::beginArray(const char* name, size_t nameLength) { begin(name, nameLength, true); }
void DocumentBuilder::endDict() { end(); }
void DocumentBuilder::endArray() { end(); }

void DocumentBuilder::addBool(const char* name, size_t nameLength, bool truth) {
  // Drops a scalar that stands outside any container or inside a refused one.
  if (topFrame_ < 0 || overflowDepth_ > 0) return;
  place(name, nameLength, createBool__value(document_, truth, state_));
}

void DocumentBuilder::addNumber(const char* name, size_t nameLength, int kind, const void* value, int width) {
  if (topFrame_ < 0 || overflowDepth_ > 0) return;
  if (kind == kReal) {
    // A 4-byte real is widened, so both widths are stored through the same double call.
    double real = width == 4 ? static_cast<double>(*static_cast<const float*>(value)) : *static_cast<const double*>(value);
    place(name, nameLength, createReal__value(document_, real, state_));
  } else {
    place(name, nameLength, createInt__value(document_, value, width, state_));
  }
}

void DocumentBuilder::addString(const char* name, size_t nameLength, const char* text, size_t length) {
  if (topFrame_ < 0 || overflowDepth_ > 0) return;
  place(name, nameLength, createString__value(document_, text, length, state_));
}

// Passes ownership to the caller and clears both pointers, so a second call returns null. A
// document without a top container is not handed out and stays with the destructor.
ValueDocument* DocumentBuilder::takeDocument(Value** outTop) {
  if (top_ == nullptr) return nullptr;
  ValueDocument* document = document_;
  if (outTop) *outTop = top_;
  document_ = nullptr;
  top_ = nullptr;
  return document;
}

bool readDocument__bplist(const void* data, size_t size, ValueDocument** outDocument, Value** outTop,
                          ErrorState* state) {
  *outDocument = nullptr;
  if (outTop) *outTop = nullptr;
  ErrorState local;
  // The builder and the parser get a state to write to even when the caller passed none.
  ErrorState* target = state ? state : &local;
  DocumentBuilder builder(target);
  if (!readDocument__bplist(data, size, builder, target)) return false;
  Value* top = nullptr;
  ValueDocument* document = builder.takeDocument(&top);
  // Reached when parsing succeeded but no container was begun, for instance when the top object is
  // a plain number, which addNumber drops.
  if (document == nullptr) {
    setText__cause(target, kErrorMisuse, "Binary plist is corrupted.");
    return false;
  }
  *outDocument = document;
  if (outTop) *outTop = top;
  return true;
}

}  // namespace qx
