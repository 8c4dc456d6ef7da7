// Sample file contents and checksums: deterministic random bytes, real JPEGs
// made by ImageMagick, and MD5 for comparing recovered bytes with originals.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "tests/support/fixture_status.h"

namespace qx::test {

// `size` pseudo-random bytes; the same seed always gives the same bytes, so a
// failing test can be rerun with identical fixtures.
std::string RandomBytes(size_t size, uint64_t seed);

// Writes `bytes` to `path`, making missing parent folders. Throws on failure.
void WriteFile(const std::string& path, const std::string& bytes);
// The whole file; throws when it cannot be read.
std::string ReadFile(const std::string& path);
// Size in bytes, or -1 when the file does not exist.
int64_t FileSize(const std::string& path);

// Lower-case hex MD5 of the bytes / of the file's content ("" when unreadable).
std::string Md5Hex(const std::string& bytes);
std::string Md5OfFile(const std::string& path);
// Relative path -> MD5 of every regular file below `folder` (empty when the
// folder does not exist): what a recovery wrote, to compare with another.
std::map<std::string, std::string> Md5sOfFilesBelow(const std::string& folder);

// A real baseline JPEG of the given size with a pattern picked by `seed`,
// written by ImageMagick (unavailable when `convert` is missing).
FixtureStatus MakeJpeg(const std::string& path, int width, int height, int seed = 1);

}  // namespace qx::test
