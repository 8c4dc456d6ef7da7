/*
 * Makes file contents for tests, reads and writes whole files, and computes MD5 sums to compare
 * them by. Failure is told in different ways: WriteFile and ReadFile throw, FileSize gives -1, the
 * MD5 functions give an empty string and MakeJpeg returns a status. Md5sOfFilesBelow hashes each
 * file with Md5OfFile, which reads in blocks and so does not hold a large file in memory.
 */
#include "tests/support/samples.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "tests/support/command.h"

namespace qx::test {

std::string RandomBytes(size_t size, uint64_t seed) {
  // The C++ standard fixes the output of this generator, so a seed gives the same bytes with any
  // standard library.
  std::mt19937_64 generator(seed);
  std::string bytes(size, '\0');
  size_t i = 0;
  while (i < size) {
    uint64_t word = generator();
    // Takes each word from its lowest byte up, whatever the machine's byte order. Ten bytes use
    // all eight of the first word and the lowest two of the second.
    for (int b = 0; b < 8 && i < size; ++b, ++i) bytes[i] = static_cast<char>(word >> (8 * b));
  }
  return bytes;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  // A bare file name has an empty parent, and there is no folder to make.
  if (!parent.empty()) std::filesystem::create_directories(parent);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open shows here as well, because the stream stays in its failed state through the
  // write.
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

int64_t FileSize(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) return -1;
  return info.st_size;
}

namespace {

std::string HexOf(const unsigned char* digest, unsigned length) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    // The high half of the byte comes first: 0x4f becomes "4f".
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

}  // namespace

std::string Md5Hex(const std::string& bytes) {
  // Sized for the longest digest OpenSSL has; length then says how much was used, 16 bytes for
  // MD5, which makes 32 digits.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (!EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr)) return {};
  return HexOf(digest, length);
}

std::string Md5OfFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_md5(), nullptr);
  // The last block is usually short, and read() then reports failure though it did deliver bytes,
  // which is why gcount() is asked too. A file of 70000 bytes comes as 65536 and then 4464.
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) EVP_DigestUpdate(context, buffer, in.gcount());
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  return HexOf(digest, length);
}

std::map<std::string, std::string> Md5sOfFilesBelow(const std::string& folder) {
  std::map<std::string, std::string> files;
  // The directory iterator would throw for a missing folder.
  if (!std::filesystem::exists(folder)) return files;
  // Keys are relative to the folder, so two trees in different places compare equal when their
  // files do. Folders themselves, even empty ones, leave no entry.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.is_regular_file())
      files[std::filesystem::relative(entry.path(), folder).string()] = Md5OfFile(entry.path().string());
  return files;
}

FixtureStatus MakeJpeg(const std::string& path, int width, int height, int seed) {
  if (!HaveTool("convert")) return FixtureStatus::Unavailable("ImageMagick convert is not installed");
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
  // A seeded plasma gives photo-like content that compresses like a real picture.
  std::string size = std::to_string(width) + "x" + std::to_string(height);
  // The "jpeg:" prefix sets the format whatever the file's extension is, and -strip leaves out
  // metadata.
  CommandResult made = RunCommand({"convert", "-seed", std::to_string(seed), "-size", size, "plasma:fractal",
                                   "-strip", "-quality", "85", "jpeg:" + path});
  if (!made.Ok()) return FixtureStatus::Failed("convert: " + made.Describe());
  return FixtureStatus::Ok();
}

}  // namespace qx::test
