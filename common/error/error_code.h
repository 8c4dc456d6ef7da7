// ErrorCode: the numeric outcome of a failed operation; 0 means no error.
#pragma once

#include <cstdint>
#include <string_view>

namespace qx {

using ErrorCode = int32_t;

inline constexpr ErrorCode kErrorUnspecified = 25;    // "Unspecified error."
inline constexpr ErrorCode kErrorNotFound = 26;       // "Data is not found."
inline constexpr ErrorCode kErrorUnexpectedEnd = 27;  // "Unexpected end."
inline constexpr ErrorCode kErrorMisuse = 28;         // "Misuse of a function."
inline constexpr ErrorCode kErrorNoMemory = 29;       // "Lack of memory."
inline constexpr ErrorCode kErrorCancelled = 30;      // "Execution is cancelled."
inline constexpr ErrorCode kErrorExists = 31;         // "Data exists already."
inline constexpr ErrorCode kErrorCorrupted = 32;      // "Damaged or incorrect data."
inline constexpr ErrorCode kErrorConflict = 33;       // "Conflict during access to a data."
inline constexpr ErrorCode kErrorUnreachable = 34;    // "Data is not reachable at the moment."

// The static text of a code in the current library flavour: codes without a
// text of their own (everything outside 25-34, and 32-34 in vaultd) answer the
// text of code 25.
std::string_view errorCodeText(ErrorCode code);

}  // namespace qx
