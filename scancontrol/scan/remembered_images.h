// The disk images the headless driver scanned, by absolute path, kept in a
// list in the data folder ("qxscan-images", one path a line), so that a
// resume finds its image by the saved disk key among them, as the program
// finds a disk among those it lists.
//
// Thread-safety: one driver process at a time updates the list; a lost
// update only forgets an image, which --disk then names.
#pragma once

#include <string>
#include <vector>

namespace qx {

inline constexpr char kRememberedImagesFile[] = "qxscan-images";

// The remembered paths, in the order remembered; none when the list is
// missing or unreadable.
std::vector<std::string> RememberedImages(const std::string& dataFolder);

// Adds `absolutePath` to the list (made with its folder when missing)
// unless it is there already; the list is replaced atomically. False when
// it could not be written or the path cannot be a line of it.
bool RememberImage(const std::string& dataFolder, const std::string& absolutePath);

}  // namespace qx
