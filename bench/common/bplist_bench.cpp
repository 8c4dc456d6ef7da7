// Cost of the value model and the property-list writer and reader on the
// shapes the programs exchange: a request of a few fields, and a settings
// document with a few hundred entries.
#include <benchmark/benchmark.h>

#include <string>

#include "common/bplist/bplist.h"

namespace {

using namespace qx;

// The returned dictionary and the nested dArgs belong to the caller's document: the benchmarks
// never free a Value on its own, they only release the document, so the result must not be used
// after that.
Value* buildRequest(ValueDocument* document) {
  Value* call = createDict__value(document, 0, nullptr);
  placeString__value(call, "sNsPath", "os/handle", nullptr);
  placeString__value(call, "sNsFunc", "OpenFile", nullptr);
  Value* arguments = placeDict__value(call, "dArgs", nullptr);
  placeString__value(arguments, "sPath", "/media/user/USB STICK/Photos/IMG_0042.JPG", nullptr);
  placeInt__value(arguments, "nFlags", 1, nullptr);
  return call;
}

// Fills both arrays in step from index 0, so the document holds 2 * folders strings plus one flag:
// with 100, the paths "folder 0" to "folder 99" and 100 equal patterns.
Value* buildSettings(ValueDocument* document, int folders) {
  Value* settings = createDict__value(document, 0, nullptr);
  placeBool__value(settings, "isActive", true, nullptr);
  Value* list = placeArray__value(settings, "aFolders", 8, nullptr);
  for (int i = 0; i < folders; ++i) {
    std::string folder = "/home/user/Documents/folder " + std::to_string(i);
    placeStringAt__value(list, static_cast<uint32_t>(i), folder.data(), folder.size(), nullptr);
  }
  Value* patterns = placeArray__value(settings, "aPatterns", 9, nullptr);
  // The length is passed explicitly and leaves out the terminating zero: "*.tmp" is 5 characters,
  // so a changed pattern needs a changed count.
  for (int i = 0; i < folders; ++i) placeStringAt__value(patterns, static_cast<uint32_t>(i), "*.tmp", 5, nullptr);
  return settings;
}

// The request is built once before the loop, so only the encoding is timed, into one buffer that
// all passes share.
void BM_WriteRequest(benchmark::State& state) {
  ValueDocument* document = createDocument__value(nullptr);
  Value* call = buildRequest(document);
  ByteBuffer buffer;
  for (auto _ : state) {
    writeDocument__bplist(call, &buffer, nullptr);
    benchmark::DoNotOptimize(buffer.data);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * buffer.length);
  releaseDocument__value(document);
}
BENCHMARK(BM_WriteRequest);

// Encoding happens once, outside the timed loop; each pass then measures parsing together with
// releasing the parsed document.
void BM_ReadRequest(benchmark::State& state) {
  ValueDocument* source = createDocument__value(nullptr);
  ByteBuffer buffer;
  writeDocument__bplist(buildRequest(source), &buffer, nullptr);
  for (auto _ : state) {
    ValueDocument* document = nullptr;
    Value* top = nullptr;
    readDocument__bplist(buffer.data, buffer.length, &document, &top, nullptr);
    // Each pass gets a document of its own, so it has to be released here, or memory would grow
    // with the iteration count.
    releaseDocument__value(document);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * buffer.length);
  releaseDocument__value(source);
}
BENCHMARK(BM_ReadRequest);

// Times creating, filling and releasing together; with no encoded form there is no byte count to
// report.
void BM_BuildRequestDocument(benchmark::State& state) {
  for (auto _ : state) {
    ValueDocument* document = createDocument__value(nullptr);
    benchmark::DoNotOptimize(buildRequest(document));
    releaseDocument__value(document);
  }
}
BENCHMARK(BM_BuildRequestDocument);

void BM_ReadSettings(benchmark::State& state) {
  ValueDocument* source = createDocument__value(nullptr);
  ByteBuffer buffer;
  // Arrays of strings: 2 containers, so the 128-container limit is far away.
  writeDocument__bplist(buildSettings(source, static_cast<int>(state.range(0))), &buffer, nullptr);
  for (auto _ : state) {
    ValueDocument* document = nullptr;
    Value* top = nullptr;
    readDocument__bplist(buffer.data, buffer.length, &document, &top, nullptr);
    releaseDocument__value(document);
  }
  // Scales the size of the one encoded input by the passes, so that runs with different folder
  // counts compare as throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * buffer.length);
  releaseDocument__value(source);
}
// The argument is the folder count, so the two runs read 200 and 2000 array strings.
BENCHMARK(BM_ReadSettings)->Arg(100)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
