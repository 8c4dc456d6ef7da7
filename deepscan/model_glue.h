// TEMPORARY development stand-in until the found-file model lands on main.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

namespace qx {

// Carries no data and reports that it is storing, so a Serialize method that asks takes its saving
// branch.
class Archive {
 public:
  bool IsStoring() const { return true; }
};

class CAbstract {
 public:
  virtual ~CAbstract() = default;
  virtual void Serialize(Archive&) {}
  virtual const char* RuntimeClassName() const { return "CAbstract"; }
};

// Goes inside a class body: it overrides RuntimeClassName with the class's own name as text and
// leaves the access public for the members that follow.
#define QX_DECLARE_SERIAL(cls) \
 public:                       \
  const char* RuntimeClassName() const override { return #cls; }
#define QX_IMPLEMENT_SERIAL(cls)

struct Extent {
  uint64_t start = 0;
  uint64_t length = 0;
};

class CAbstractFilePlace : public CAbstract {
 public:
  std::vector<Extent> extents;
  uint8_t unit = 1;
};

class CAbstractFile : public CAbstract {
 public:
  std::u16string path;
  uint64_t size = 0;
  int64_t time = 0;
  std::unique_ptr<CAbstractFilePlace> place;
};

// Filters first and trims afterwards, so spaces laid bare by a dropped character go too: u"? a:b "
// becomes u"ab". Backslashes stay, since found paths use them between folders.
inline std::u16string CleanFoundPath(std::u16string text) {
  std::u16string out;
  for (char16_t c : text) {
    if ((c >= 1 && c <= 31) || c == u':' || c == u'?' || c == u'"' || c == u'*' || c == u'<' || c == u'>' || c == u'|')
      continue;
    out.push_back(c);
  }
  while (!out.empty() && out.back() == u' ') out.pop_back();
  size_t i = 0;
  while (i < out.size() && out[i] == u' ') ++i;
  // Text of nothing but spaces has been emptied by the loop above, so i is 0 and substr stays in
  // range.
  return out.substr(i);
}

// An id with no name in the switch gives its decimal digits, so 7 yields u"7" rather than an empty
// string.
inline std::u16string LoadUiString(uint32_t id) {
  switch (id) {
    case 10954: return u"Pictures";
    case 11014: return u"Video";
    case 11070: return u"Audio";
    case 11129: return u"Documents";
    case 11193: return u"Archives";
  }
  std::string d = std::to_string(id);
  return std::u16string(d.begin(), d.end());
}

inline std::unique_ptr<CAbstractFilePlace> MakeEmptyPlace() { return std::make_unique<CAbstractFilePlace>(); }
inline std::unique_ptr<CAbstractFilePlace> MakeSingleExtentPlace(uint64_t start, uint64_t length) {
  auto place = MakeEmptyPlace();
  place->extents.push_back({start, length});
  return place;
}
inline void AppendExtent(CAbstractFilePlace& place, uint64_t start, uint64_t length) {
  place.extents.push_back({start, length});
}
// Takes ownership of `place`, which may be null: FoundFileExtents then returns an empty list. The
// stored path can differ from the one passed, as it goes through CleanFoundPath.
inline std::unique_ptr<CAbstractFile> MakeFoundFile(const std::u16string& path, uint64_t size, uint64_t time,
                                                    std::unique_ptr<CAbstractFilePlace> place) {
  auto file = std::make_unique<CAbstractFile>();
  file->path = CleanFoundPath(path);
  file->size = size;
  file->time = static_cast<int64_t>(time);
  file->place = std::move(place);
  return file;
}
inline const std::u16string& FoundFilePath(const CAbstractFile& f) { return f.path; }
inline uint64_t FoundFileSize(const CAbstractFile& f) { return f.size; }
// Returns a copy, so changing the list does not change the file.
inline std::vector<Extent> FoundFileExtents(const CAbstractFile& f) { return f.place ? f.place->extents : std::vector<Extent>{}; }
inline std::string ClassNameOf(const CAbstract& object) { return object.RuntimeClassName(); }

}  // namespace qx
