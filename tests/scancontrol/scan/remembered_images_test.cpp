// The driver's list of scanned images: kept once each, absolute paths only,
// a damaged list read without harm.
#include <gtest/gtest.h>

#include "scancontrol/scan/remembered_images.h"
#include "tests/support/support.h"

namespace qx::test {
namespace {

TEST(RememberedImages, EachAbsolutePathOnceInOrder) {
  TempDir dir;
  const std::string data = dir.File("data/Quarnex");
  EXPECT_TRUE(RememberedImages(data).empty());
  EXPECT_TRUE(RememberImage(data, "/images/a.img"));
  EXPECT_TRUE(RememberImage(data, "/images/b.img"));
  // A repeat succeeds but adds nothing and does not move the entry: the order below stays a, b.
  EXPECT_TRUE(RememberImage(data, "/images/a.img"));
  // The list holds one path a line, so a newline inside a path would split it in two.
  for (const std::string refused : {"", "relative.img", "/images/two\nlines.img"})
    EXPECT_FALSE(RememberImage(data, refused)) << refused;
  EXPECT_EQ(RememberedImages(data), (std::vector<std::string>{"/images/a.img", "/images/b.img"}));
}

TEST(RememberedImages, ADamagedListKeepsOnlyAbsolutePaths) {
  TempDir dir;
  using namespace std::string_literals;
  // The s suffix keeps the NUL bytes, where a plain literal would end at the first. The last path
  // counts although no newline follows it.
  WriteFile(dir.File(kRememberedImagesFile), "\n\0\0junk\n/x.img\nrelative\n/x.img\n/y.img"s);
  EXPECT_EQ(RememberedImages(dir.Path()), (std::vector<std::string>{"/x.img", "/y.img"}));
  EXPECT_TRUE(RememberedImages("").empty());
}

}  // namespace
}  // namespace qx::test
