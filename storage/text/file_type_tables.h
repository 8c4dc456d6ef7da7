// The program's fixed vocabulary of file kinds and filter steps: five lists
// of file-name extensions by kind, the list of extensions the deep scan
// recognises, and the texts of the results view's size and age filter steps.
//
// Entries keep their listed order and case, duplicates included (the
// preferences window and the kind filter remove them where they need a set).
// Extensions carry no dot; "Thumbs.db" is a whole file name and "tar.xz" a
// two-part extension. The menus pick steps by index (size commands are
// 45000 + index, age commands 45100 + index).
//
// Thread-safe: constant data, no initialisation order to mind.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace qx {

extern const std::array<std::u16string_view, 116> PictureExtensions;
extern const std::array<std::u16string_view, 49> AudioExtensions;
extern const std::array<std::u16string_view, 53> VideoExtensions;
extern const std::array<std::u16string_view, 114> DocumentExtensions;
extern const std::array<std::u16string_view, 27> ArchiveExtensions;
extern const std::array<std::u16string_view, 255> ExtensionsByCategory;
// "0 KB" ... "4 GB"; step 0 means no size filter.
extern const std::array<std::u16string_view, 13> SizeFilterSteps;
// "any time" ... "2 years"; step 0 means no age filter.
extern const std::array<std::u16string_view, 12> AgeFilterSteps;

// The kinds of the results view's kind filter.
enum class FileKind { None, Pictures, Video, Documents, Audio, Archives };

// The extension table of a kind; empty for FileKind::None.
std::span<const std::u16string_view> ExtensionsOfKind(FileKind kind);

}  // namespace qx
