/*
 * Hashes a byte string in one pass through OpenSSL and spells the digest as hexadecimal text.
 */
#include "platform/md5.h"

#include <openssl/evp.h>

#include <memory>

namespace qx::platform {

std::optional<std::string> Md5Hex(std::string_view bytes) {
  // The deleter frees the context on every return below.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!context) return std::nullopt;
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) return std::nullopt;
  if (EVP_DigestUpdate(context.get(), bytes.data(), bytes.size()) != 1) return std::nullopt;
  if (EVP_DigestFinal_ex(context.get(), digest, &digestLength) != 1 || digestLength != 16)
    return std::nullopt;
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(32);
  for (unsigned int i = 0; i < digestLength; ++i) {
    // Each byte becomes two digits: 0xA7 gives 'a', then '7'. Sixteen bytes fill the 32 reserved
    // characters.
    text.push_back(kHexDigits[digest[i] >> 4]);
    text.push_back(kHexDigits[digest[i] & 0x0F]);
  }
  return text;
}

}  // namespace qx::platform
