// The object array form: an array of polymorphic objects written with their
// class names, so that loading recreates each element's class. The deep
// scanner keeps its carvers in such arrays.
//
//   u8 presence (1 = no array), then when present an i32 count (four raw
//   bytes) and per element its class name as a wide string followed by the
//   element's own Serialize form.
//
// Loading creates each element through the class registry and only when the
// named class derives from T: a carver slot accepts carvers and nothing else.
// An unknown or foreign class name writes the log record "cant create class %s"
// and fails the whole load (the element's bytes cannot be skipped: the form
// carries no length).
//
//   std::unique_ptr<std::vector<std::unique_ptr<CDeepAbstract>>> carvers;
//   SerializeObjectArray(ar, carvers);
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "storage/archive/archive.h"
#include "storage/archive/serializable.h"

namespace qx {

namespace object_array_detail {
// Reads a class name and creates the object, or logs and throws.
std::unique_ptr<CAbstract> CreateElement(Archive& ar, const RuntimeClass& required);
void WriteClassName(Archive& ar, const CAbstract& object);
// Reads the presence byte and count; returns false for "no array".
bool ReadHeader(Archive& ar, uint32_t& count);
}  // namespace object_array_detail

template <class T>
void SerializeObjectArray(Archive& ar, std::unique_ptr<std::vector<std::unique_ptr<T>>>& array) {
  if (ar.IsStoring()) {
    ar.WriteU8(array ? 0 : 1);
    if (!array) return;
    if (array->size() > INT32_MAX) throw ArchiveError("object array too large");
    ar.WriteI32(static_cast<int32_t>(array->size()));
    for (const std::unique_ptr<T>& element : *array) {
      if (!element) throw ArchiveError("object array holds an empty slot");
      object_array_detail::WriteClassName(ar, *element);
      element->Serialize(ar);
    }
    return;
  }
  uint32_t count = 0;
  if (!object_array_detail::ReadHeader(ar, count)) {
    array.reset();
    return;
  }
  if (array)
    array->clear();
  else
    array = std::make_unique<std::vector<std::unique_ptr<T>>>();
  for (uint32_t i = 0; i < count; ++i) {
    std::unique_ptr<CAbstract> object = object_array_detail::CreateElement(ar, T::Class());
    std::unique_ptr<T> element(static_cast<T*>(object.release()));
    element->Serialize(ar);
    array->push_back(std::move(element));
  }
}

}  // namespace qx
