// The check of a saved scan's resume fields before a deep scan continues
// from them: a position inside the area, counters that are numbers a worker
// can use.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "storage/model/resume_check.h"
#include "storage/model/scanner_rezult.h"

namespace qx::test {
namespace {

// A stopped deep scan over two extents of 100 and 50 blocks.
std::unique_ptr<CScannerRezult> StoppedDeepScan() {
  auto result = std::make_unique<CScannerRezult>();
  result->kind = ScanKindDeep;
  result->area = std::make_unique<CAbstractFilePlace>();
  result->area->extents = {{0, 100}, {500, 50}};
  result->SetDeepScanner(std::make_unique<CAbstract>());
  result->resumeExtent = 1;
  result->resumeOffset = 20;
  result->bytesScanned = 120 * 512;
  result->elapsedSeconds = 33.5;
  return result;
}

TEST(ResumeCheck, Table) {
  using Limits = std::numeric_limits<double>;
  struct Case {
    const char* name;
    void (*change)(CScannerRezult&);
    bool resumable;
  };
  const Case cases[] = {
      {"as saved", [](CScannerRezult&) {}, true},
      {"all methods", [](CScannerRezult& r) { r.kind = ScanKindAllMethods; }, true},
      {"at the end of its extent", [](CScannerRezult& r) { r.resumeOffset = 50; }, true},
      {"completed", [](CScannerRezult& r) { r.completed = 1; }, false},
      {"a quick scan", [](CScannerRezult& r) { r.kind = ScanKindQuick; }, false},
      {"no scanner", [](CScannerRezult& r) { r.SetDeepScanner(nullptr); }, false},
      {"no area", [](CScannerRezult& r) { r.area.reset(); }, false},
      {"extent past the area", [](CScannerRezult& r) { r.resumeExtent = 2; }, false},
      {"huge extent index", [](CScannerRezult& r) { r.resumeExtent = UINT32_MAX; }, false},
      {"offset past its extent", [](CScannerRezult& r) { r.resumeOffset = 51; }, false},
      {"bytes NaN", [](CScannerRezult& r) { r.bytesScanned = Limits::quiet_NaN(); }, false},
      {"bytes negative", [](CScannerRezult& r) { r.bytesScanned = -1; }, false},
      {"bytes beyond 64 bits", [](CScannerRezult& r) { r.bytesScanned = 18446744073709551616.0; }, false},
      {"time infinite", [](CScannerRezult& r) { r.elapsedSeconds = Limits::infinity(); }, false},
      {"time negative", [](CScannerRezult& r) { r.elapsedSeconds = -0.5; }, false},
  };
  for (const Case& c : cases) {
    auto result = StoppedDeepScan();
    c.change(*result);
    EXPECT_EQ(IsResumable(*result), c.resumable) << c.name << ": " << ResumeFieldsProblem(*result);
  }
}

// The area against the volume it is resumed on: its last extent ends at
// block 550; one u64 changed in the file must not send the scan past the
// disk's end.
TEST(ResumeCheck, AreaMustLieWithinTheVolume) {
  struct Case {
    const char* name;
    std::vector<FileExtent> area;
    uint64_t volumeBlocks;
    bool resumable;
  };
  const Case cases[] = {
      {"ends at the volume's end", {{0, 100}, {500, 50}}, 550, true},
      {"volume not known", {{0, 100}, {500, UINT64_MAX / 2}}, 0, true},
      {"one block past the end", {{0, 100}, {500, 51}}, 550, false},
      {"starts past the end", {{0, 100}, {600, 1}}, 550, false},
      {"length wraps around", {{0, 100}, {500, UINT64_MAX - 200}}, 550, false},
      {"first extent past the end", {{0, 1ULL << 60}, {500, 50}}, 550, false},
  };
  for (const Case& c : cases) {
    auto result = StoppedDeepScan();
    result->area->extents = c.area;
    EXPECT_EQ(IsResumable(*result, c.volumeBlocks), c.resumable)
        << c.name << ": " << ResumeFieldsProblem(*result, c.volumeBlocks);
  }
  auto result = StoppedDeepScan();
  result->area->extents[1].length = 1ULL << 40;
  EXPECT_NE(ResumeFieldsProblem(*result, 550).find("does not lie within the volume"), std::string::npos);
}

}  // namespace
}  // namespace qx::test
