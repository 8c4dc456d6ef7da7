// Clean-ups of containers that own raw object pointers, and the list lookup of
// texts. Prefer containers of std::unique_ptr in new code; these serve the
// places that hand pointer arrays around (found-file batches, the folder map).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qx {

// True when an element equals `text` exactly; false for no list, an empty
// list or no text.
inline bool IsStringInList(const std::vector<std::u16string>* list, const std::u16string* text) {
  if (!list || !text) return false;
  for (const std::u16string& element : *list)
    if (element == *text) return true;
  return false;
}

// The index of the first element equal to `pointer`, or -1. A linear search:
// callers that test membership per element of a large list keep a set.
template <class T, class U>
ptrdiff_t FindPointerIndex(const std::vector<T*>& array, const U* pointer) {
  for (size_t i = 0; i < array.size(); ++i)
    if (array[i] == pointer) return static_cast<ptrdiff_t>(i);
  return -1;
}

// Destroys every element from the last to the first and empties the array
// (size and capacity 0). Does nothing for no array.
template <class T>
void DeleteArrayObjects(std::vector<T*>* array) {
  if (!array) return;
  for (auto it = array->rbegin(); it != array->rend(); ++it) delete *it;
  array->clear();
  array->shrink_to_fit();
}

// Destroys every value of a map of owned pointers, then empties it.
template <class Map>
void DeleteMapObjects(Map& map) {
  for (auto& entry : map) delete entry.second;
  Map().swap(map);
}

}  // namespace qx
