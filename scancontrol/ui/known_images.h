// Where the user's disk images were when they were attached, kept in the
// profile (group "KnownImages": the MD5 of the image's path, as its disk key
// holds it, and the path), so that a saved scan of an image that is not
// attached can name the image and attach it again (see saved_image_disk.h).
//
// GUI thread (QSettings objects are made per call).
#pragma once

#include <string>
#include <vector>

namespace qx {

// Notes an attached image's path. At most kKnownImagesKept are kept: past
// that, those whose file is gone are forgotten first.
void RememberAttachedImage(const std::string& path);
inline constexpr int kKnownImagesKept = 64;

// Every image path noted, in no particular order.
std::vector<std::string> KnownImagePaths();

// The path noted for an image whose path hashes to `pathHash`; empty when
// none was.
std::string KnownImagePath(const std::string& pathHash);

}  // namespace qx
