// Writes COUNT compound files of one type for the deep-scan benchmark
// (bench/deepscan/makers/doc.sh and xls.sh): Word documents ("doc") or
// workbooks ("xls") from the tests' compound-file writer, of varied sizes,
// every third one in version 4 (4096-byte sectors).
// Usage: make_compound_files doc|xls OUT_DIR COUNT
#include <cstdio>
#include <random>
#include <string>

#include "tests/deepscan/compound_file_writer.h"
#include "tests/support/samples.h"

int main(int argc, char** argv) {
  using namespace qx::test;
  if (argc != 4 || (std::string(argv[1]) != "doc" && std::string(argv[1]) != "xls")) {
    std::fprintf(stderr, "usage: make_compound_files doc|xls OUT_DIR COUNT\n");
    return 2;
  }
  const std::string type = argv[1];
  const int count = std::stoi(argv[3]);
  for (int i = 1; i <= count; ++i) {
    std::mt19937_64 random(std::hash<std::string>()(type) + i);
    const auto bytes = [&](size_t size) {
      Bytes out(size);
      for (uint8_t& b : out) b = static_cast<uint8_t>(random());
      return out;
    };
    const size_t main = 8000 + random() % 250000;
    std::vector<CompoundStream> streams = {{u"\x05SummaryInformation", bytes(400)}};
    if (type == "doc") {
      streams.push_back({u"WordDocument", bytes(main)});
      streams.push_back({u"1Table", bytes(4096 + random() % 20000)});
    } else {
      streams.push_back({u"Workbook", bytes(main)});
    }
    const CompoundFile file = WriteCompoundFile(streams, i % 3 == 0 ? 4 : 3);
    char name[32];
    std::snprintf(name, sizeof name, "/c%04d.", i);
    WriteFile(argv[2] + std::string(name) + type, std::string(file.bytes.begin(), file.bytes.end()));
  }
  return 0;
}
