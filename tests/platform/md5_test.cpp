/*
 * Checks Md5Hex against known digests and against input with a zero byte inside.
 */
#include "platform/md5.h"

#include <gtest/gtest.h>

namespace qx::platform {
namespace {

// RFC 1321, appendix A.5.
TEST(Md5HexTest, MatchesTheReferenceVectors) {
  const struct {
    const char* input;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) EXPECT_EQ(Md5Hex(c.input).value_or("failed"), c.digest) << c.input;
}

TEST(Md5HexTest, HashesEmbeddedZeroBytes) {
  // The length 3 keeps the zero and the b; from the literal alone the string would end after "a".
  const std::string withZero("a\0b", 3);
  // Two failed hashes would compare equal, so this also catches failure on both inputs.
  EXPECT_NE(Md5Hex(withZero), Md5Hex("ab"));
}

}  // namespace
}  // namespace qx::platform
