// The checks of the image command (1004) before anything is written: the
// proposed file name, and whether a destination can take the image.
//
// Thread-safe: asks the file system about folders, keeps no state.
#pragma once

#include <cstdint>
#include <string>

namespace qx {

class CAbstractFileSystem;
class CPart;

// FAT stores a file's size in 32 bits: an image of this size or more cannot
// be written there.
inline constexpr uint64_t kFatLargestFileBytes = 0xFFFFFFFFull;
// statfs's f_type of a FAT (vfat, msdos) file system.
inline constexpr uint64_t kMsdosSuperMagic = 0x4d44;

// String-table ids of the refusals.
inline constexpr uint32_t kTextFatTooSmall = 10193;  // title 10128, button 10150
inline constexpr uint32_t kTextNotEnoughSpaceTitle = 10981;
inline constexpr uint32_t kTextNotEnoughSpace = 10519;  // buttons 10263 "Yes" (choose again), 10177 "No"
inline constexpr uint32_t kTextDiskImageFile = 10541;   // the save dialog's filter name

// The partition's display name + ".dmg", made safe as a file name
// (CleanFoundPath: no '/', ':', '?', '"', '*', '<', '>', '|' or controls).
std::u16string ProposedImageName(const CPart& part);

// Where the save dialog starts: the proposed name in the folder of the last
// image chosen ("lastDMGFilePath"), or in `defaultFolder` when there is none.
std::string ProposedImagePath(const CPart& part, const std::string& lastImagePath,
                              const std::string& defaultFolder);

// What the checks ask of the system; tests replace them.
struct ImageDestinationProbes {
  // statfs f_type of the file system holding `folder`; 0 when unknown.
  uint64_t (*fileSystemType)(const std::string& folder) = nullptr;
  // Bytes the user may still write there (GetUsableFreeSpace).
  uint64_t (*usableFreeSpace)(const std::string& folder) = nullptr;
};

enum class ImageDestinationVerdict {
  kAccepted,
  kUnusable,        // the folder is missing, or the target exists and is not a regular file
  kOnSource,        // the image would be written onto the storage it is read from
  kFatTooSmall,     // 4 GiB or more onto FAT (text 10193)
  kNotEnoughSpace,  // text 10519; the user may choose another place
};

struct ImageDestinationCheck {
  ImageDestinationVerdict verdict = ImageDestinationVerdict::kAccepted;
  std::u16string reason;  // for kUnusable and kOnSource
};

// Checks `imagePath` for an image of `imageBytes` read through `source`: a
// usable target (nothing there, or a regular file the user chose to
// replace), not on the source's storage (devices compared as for recovery;
// the source image file itself included), not 4 GiB or more onto FAT, and
// enough free space in its folder.
ImageDestinationCheck CheckImageDestination(const CAbstractFileSystem& source, uint64_t imageBytes,
                                            const std::string& imagePath,
                                            const ImageDestinationProbes& probes = {});

}  // namespace qx
