// Hostile found files against the recovery copy: a results path and a place
// taken from the input (as a damaged disk or saved scan could give them).
// The target's components must be safe single names, and reading or
// copying any place of a small image must stay inside its buffers and end.
//
// Input: u8 extent count (mod 8), 17 bytes per extent (u64 start, u64
// length, u8 "hole"), u32 size, u32 read offset, u16 read length, then the
// path as UTF-16LE.
#include <tsk/libtsk.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "scancontrol/recovery/recovery_target.h"
#include "storage/fsscan/abstract_file_system.h"
#include "storage/image/device_image.h"
#include "storage/image/raw_file_system.h"
#include "storage/model/abstract_file.h"

namespace {

constexpr size_t kImageBytes = 64 * 1024;

struct Setup {
  std::string image = "/tmp/qx-recovery-fuzz-" + std::to_string(getpid()) + ".img";
  std::string target = image + ".out";
  TSK_IMG_INFO* tskImage = nullptr;
  qx::CAbstractFileSystem* fs = nullptr;

  Setup() {
    std::vector<char> bytes(kImageBytes);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 + 7);
    FILE* out = std::fopen(image.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), out);
    std::fclose(out);
    std::unique_ptr<qx::platform::File> file;
    qx::platform::PosixFileSystem().OpenReadOnly(image, &file);
    tskImage = qx::OpenDeviceImage(file, 512);
    fs = new qx::CAbstractFileSystem(qx::OpenRawFileSystemOverSectors(tskImage, 0, 0));
    unlink(image.c_str());  // the open descriptor keeps it readable
  }
};

template <class T>
T Take(const uint8_t*& data, size_t& size) {
  T value{};
  const size_t n = size < sizeof value ? size : sizeof value;
  std::memcpy(&value, data, n);
  data += n;
  size -= n;
  return value;
}

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  auto file = std::make_unique<qx::CAbstractFile>();
  auto place = std::make_unique<qx::CAbstractFilePlace>();
  place->unit = qx::DeviceSectors;
  const int extents = Take<uint8_t>(data, size) % 8;
  for (int i = 0; i < extents; ++i) {
    qx::FileExtent extent{Take<uint64_t>(data, size), Take<uint64_t>(data, size)};
    const uint8_t kind = Take<uint8_t>(data, size);
    if (kind & 1)
      extent.start = qx::kHoleStart;
    else if (kind & 2)
      extent.start = qx::kMissingStart;
    place->extents.push_back(extent);
  }
  file->SetPlace(std::move(place));
  file->size = Take<uint32_t>(data, size) % (4 * kImageBytes);
  const uint32_t offset = Take<uint32_t>(data, size);
  const uint16_t length = Take<uint16_t>(data, size);
  std::u16string path(size / 2, u'\0');
  std::memcpy(path.data(), data, path.size() * 2);
  file->SetPath(path);

  for (const std::string& component : qx::RecoveryTargetComponents("/out", file->GetPath())) {
    Check(!component.empty() && component.size() <= 255 && component != "." && component != "..");
    Check(component.find('/') == std::string::npos && component.find('\0') == std::string::npos);
  }

  std::vector<uint8_t> buffer(length);
  const int32_t got = setup.fs->ReadFileData(*file, offset, buffer.data(), length);
  Check(got >= -1 && got <= length);

  if (setup.fs->RecoverFile(file.get(), setup.target, nullptr)) {
    FILE* copy = std::fopen(setup.target.c_str(), "rb");
    Check(copy != nullptr);
    std::fseek(copy, 0, SEEK_END);
    Check(static_cast<uint64_t>(std::ftell(copy)) <= file->size);
    std::fclose(copy);
  }
  unlink(setup.target.c_str());
  return 0;
}
