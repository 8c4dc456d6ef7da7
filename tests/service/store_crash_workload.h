// The deterministic workload of the kill -9 test, shared by the driver that
// runs it and the test that checks what survived: operation i puts key(i),
// except every fourth, which deletes the key put two operations earlier.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace qx::service::crash_workload {

inline std::vector<uint8_t> Key(uint64_t i) {
  char text[24];
  std::snprintf(text, sizeof text, "k%08llu", static_cast<unsigned long long>(i));
  return std::vector<uint8_t>(text, text + 9);
}

inline std::vector<uint8_t> Value(uint64_t i) {
  // Sizes from 0 to ~1.5 KiB: in 512-byte pages some go to overflow chains.
  return std::vector<uint8_t>((i * 37) % 1500, static_cast<uint8_t>(i % 251));
}

inline bool IsDelete(uint64_t i) { return i % 4 == 3; }
inline uint64_t DeletedIndex(uint64_t i) { return i - 2; }

// The contents after operations 0 .. count-1.
inline std::map<std::vector<uint8_t>, std::vector<uint8_t>> StateAfter(uint64_t count) {
  std::map<std::vector<uint8_t>, std::vector<uint8_t>> state;
  for (uint64_t i = 0; i < count; ++i) {
    if (IsDelete(i)) {
      state.erase(Key(DeletedIndex(i)));
    } else {
      state[Key(i)] = Value(i);
    }
  }
  return state;
}

}  // namespace qx::service::crash_workload
