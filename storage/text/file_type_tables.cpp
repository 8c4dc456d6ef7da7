/*
 * Holds the constant lists of file-name extensions and filter texts, plus one switch that maps a
 * FileKind to its list. The entries are views of string literals, so a copied entry or a span
 * handed out stays valid for the whole run. The include is required: a const at namespace scope is
 * otherwise private to its source file, and the extern declarations in the header give these
 * arrays external linkage. Each length stands both here and in the header and must change in both;
 * too many entries fail to compile, while too few leave empty views at the end.
 */
#include "storage/text/file_type_tables.h"

namespace qx {

// "thm" and "3ds" each stand here twice, so the 116 entries give 114 distinct ones, and a count
// shown to a user must not come from size(). "Thumbs.db" only matches against a complete file
// name, since FindExtension would return just ".db" for it.
const std::array<std::u16string_view, 116> PictureExtensions = {
    u"Thumbs.db", u"3dmf",         u"3ds", u"abm",  u"afx",     u"art",   u"arw", u"blend", u"br5", u"cdr",
    u"cgm",       u"cpt",          u"cr2", u"cvx",  u"dcm",     u"dib",   u"dng", u"dt2",   u"dwf", u"emf",
    u"emz",       u"fpf",          u"fxg", u"hdp",  u"hpl",     u"idml",  u"inx", u"ipx",   u"isd", u"itc2",
    u"iv",        u"jpx",          u"lnd", u"ma",   u"max",     u"mb",    u"mdi", u"mdl",   u"mdx", u"mng",
    u"obj",       u"pictclipping", u"pmd", u"ppm",  u"psp",     u"ptx",   u"sdb", u"shp",   u"stp", u"svgz",
    u"tex",       u"tga",          u"thm", u"vsd",  u"wb1",     u"wbc",   u"wbd", u"wbz",   u"xcf", u"xps",
    u"3dm",       u"ai",           u"bmp", u"drw",  u"eps",     u"gif",   u"jpg", u"pct",   u"png", u"ps",
    u"psd",       u"pspimage",     u"qxd", u"qxp",  u"rels",    u"svg",   u"thm", u"tif",   u"yuv", u"icns",
    u"tiff",      u"nef",          u"crw", u"webp", u"rw2",     u"albm",  u"jnb", u"srw",   u"kdc", u"dcr",
    u"pef",       u"orf",          u"fff", u"mp",   u"c4d",     u"aep",   u"ico", u"psb",   u"ani", u"vwx",
    u"lxo",       u"fh3",          u"fh8", u"fh10", u"fh11",    u"lrcat", u"dxf", u"pln",   u"pla", u"bpn",
    u"tpl",       u"3fr",          u"raf", u"dpx",  u"afphoto", u"3ds",
};

// "aac" is listed twice, which leaves 48 distinct entries out of 49. Variants such as "mid" and
// "midi" need an entry each, because one does not equal the other in a whole-text comparison.
const std::array<std::u16string_view, 49> AudioExtensions = {
    u"m4p", u"aa3", u"acm",  u"afc", u"at3", u"caf", u"cpr", u"dmsa", u"dmse", u"dss",
    u"emp", u"emx", u"flac", u"kpl", u"m4a", u"m4b", u"m4r", u"midi", u"mod",  u"ngrr",
    u"ogg", u"omf", u"ptf",  u"ram", u"rns", u"sib", u"snd", u"vpm",  u"wav",  u"mp3",
    u"mid", u"ac3", u"aac",  u"aif", u"ra",  u"flp", u"idf", u"cda",  u"aa",   u"ens",
    u"alp", u"mus", u"ds2",  u"zvr", u"aac", u"mpa", u"amr", u"awb",  u"voc",
};

// "yuv" is also in PictureExtensions, so the kinds are not disjoint: code that looks for the kind
// of an extension gets an answer that depends on which table it asks first. "dvr-ms" shows that an
// entry may hold a character other than letters and digits.
const std::array<std::u16string_view, 53> VideoExtensions = {
    u"dir", u"dxr",   u"cpi", u"divx",      u"dmsm", u"dream", u"dvdmedia", u"dvr-ms", u"f4v",
    u"fbr", u"hdmov", u"m2p", u"m4v",       u"mkv",  u"mlv",   u"moi",      u"mpeg",   u"mts",
    u"mxf", u"ogm",   u"psh", u"rcproject", u"rmvb", u"scm",   u"smil",     u"srt",    u"stx",
    u"tix", u"ts",    u"vro", u"wtv",       u"xvid", u"yuv",   u"3g2",      u"3gp",    u"asf",
    u"asx", u"avi",   u"flv", u"mov",       u"mp4",  u"mpg",   u"rm",       u"swf",    u"vob",
    u"wmv", u"fla",   u"dv",  u"m2ts",      u"m2t",  u"tod",   u"r3d",      u"bik",
};

// "textClipping" and "olk15Message" contain capitals, so a lookup that lowers only the file's
// extension would miss them; both sides need the same folding. "c", "h" and "m" are complete
// extensions, which rules out matching by prefix: "m" would then also take "mp3" and "mov".
const std::array<std::u16string_view, 114> DocumentExtensions = {
    u"tax",          u"bok",      u"als",   u"txt",      u"cfb",      u"ppt",
    u"doc",          u"ewd",      u"sesx",  u"rtf",      u"pwi",      u"fb2",
    u"tib",          u"psafe3",   u"mobi",  u"jks",      u"icash",    u"gpx",
    u"gp3",          u"gp4",      u"gp5",   u"afdesign", u"xls",      u"log",
    u"docx",         u"xlsx",     u"plist", u"m",        u"c",        u"h",
    u"cpp",          u"mm",       u"html",  u"xml",      u"pdf",      u"scpt",
    u"1st",          u"wp6",      u"wri",   u"msg",      u"sig",      u"lit",
    u"pages",        u"wpd",      u"wps",   u"indd",     u"indb",     u"indl",
    u"odt",          u"emb",      u"sda",   u"sdw",      u"sdc",      u"xlr",
    u"amb",          u"sldprt",   u"qpw",   u"p65",      u"dgn",      u"fcp",
    u"ics",          u"emlx",     u"sxc",   u"sxd",      u"sxi",      u"sxw",
    u"odg",          u"odp",      u"ods",   u"key",      u"pptx",     u"numbers",
    u"skp",          u"ipa",      u"mmap",  u"rvt",      u"fp7",      u"enl",
    u"apk",          u"itl",      u"db3",   u"celtx",    u"mindnode", u"textClipping",
    u"xmp",          u"myo",      u"xib",   u"ess",      u"prproj",   u"olk14msgsource",
    u"olk15Message", u"cst",      u"cxt",   u"chm",      u"cwk",      u"fdx",
    u"fdr",          u"epub",     u"fos",   u"webloc",   u"abcddb",   u"pss",
    u"cs",           u"keychain", u"kdbx",  u"kdb",      u"mdb",      u"efa",
    u"lnk",          u"pub",      u"dwg",   u"elfo",     u"hpg",      u"bkf",
};

// The mail stores "pst" and "mbx" count as archives here, not as documents. "a.tar.gz" is found
// through "gz", as FindExtension looks at the last dot only.
const std::array<std::u16string_view, 27> ArchiveExtensions = {
    u"rar", u"zip", u"sit", u"sitx", u"pf",  u"arc", u"7z",   u"ace", u"arj",
    u"cab", u"jar", u"dmg", u"pkg",  u"tar", u"gz",  u"zipx", u"deb", u"war",
    u"tgz", u"sfx", u"sea", u"rpm",  u"pup", u"alz", u"mbx",  u"pst", u"iso",
};

// This is not the union of the five kind lists: "webm" and "sketch" occur only here, while "txt"
// and "tga" are missing. The order runs roughly from pictures over video, audio and documents to
// archives, but the tail mixes them again ("3dm", "mlv", "ngrr"), so no index range stands for a
// kind. "bok" and "tax" appear twice. For "a.tar.xz" FindExtension returns ".xz", so "tar.xz"
// needs a test against the end of the name.
const std::array<std::u16string_view, 255> ExtensionsByCategory = {
    u"jpg",          u"bmp",      u"tiff",     u"gif",
    u"png",          u"nef",      u"cr2",      u"dng",
    u"webp",         u"ai",       u"rw2",      u"max",
    u"albm",         u"jnb",      u"vsd",      u"psd",
    u"arw",          u"srw",      u"kdc",      u"pef",
    u"orf",          u"fff",      u"ma",       u"mb",
    u"mp",           u"c4d",      u"ico",      u"icns",
    u"blend",        u"ps",       u"eps",      u"psb",
    u"cdr",          u"ani",      u"vwx",      u"fh3",
    u"fh8",          u"fh10",     u"fh11",     u"lrcat",
    u"idml",         u"inx",      u"dxf",      u"pln",
    u"pla",          u"bpn",      u"tpl",      u"3fr",
    u"raf",          u"emf",      u"dpx",      u"x3f",
    u"nrw",          u"svg",      u"mpo",      u"avi",
    u"wmv",          u"mov",      u"3gp",      u"mp4",
    u"flv",          u"swf",      u"3g2",      u"m4v",
    u"fla",          u"dv",       u"mkv",      u"ogm",
    u"m2ts",         u"m2t",      u"tod",      u"mpg",
    u"r3d",          u"rm",       u"mxf",      u"dir",
    u"dxr",          u"ts",       u"webm",     u"m4p",
    u"mp3",          u"wav",      u"aif",      u"ogg",
    u"ra",           u"flac",     u"flp",      u"m4a",
    u"rns",          u"mid",      u"idf",      u"ptf",
    u"caf",          u"cpr",      u"cda",      u"aa",
    u"ens",          u"sib",      u"mus",      u"rx2",
    u"alp",          u"ds2",      u"dpdoc",    u"rtf",
    u"pdf",          u"docx",     u"xlsx",     u"xml",
    u"html",         u"pages",    u"indd",     u"indb",
    u"indl",         u"odt",      u"doc",      u"xls",
    u"ppt",          u"cfb",      u"emb",      u"sda",
    u"sdc",          u"xlr",      u"wps",      u"msg",
    u"amb",          u"sdw",      u"sldprt",   u"qpw",
    u"p65",          u"dgn",      u"mm",       u"fcp",
    u"ics",          u"emlx",     u"sxc",      u"sxd",
    u"sxi",          u"sxw",      u"odg",      u"odp",
    u"ods",          u"key",      u"pptx",     u"numbers",
    u"skp",          u"ipa",      u"mmap",     u"rvt",
    u"fp7",          u"enl",      u"apk",      u"itl",
    u"db3",          u"celtx",    u"mindnode", u"textClipping",
    u"xmp",          u"myo",      u"m",        u"h",
    u"xib",          u"ess",      u"prproj",   u"olk14msgsource",
    u"olk15Message", u"cst",      u"cxt",      u"chm",
    u"cwk",          u"fdx",      u"fdr",      u"epub",
    u"fos",          u"webloc",   u"abcddb",   u"pss",
    u"cs",           u"keychain", u"kdbx",     u"kdb",
    u"mdb",          u"efa",      u"lnk",      u"tax",
    u"aep",          u"vcf",      u"tex",      u"lyx",
    u"1cd",          u"bok",      u"ebml",     u"pgd",
    u"hwp",          u"fb2",      u"djvu",     u"scpt",
    u"rfl",          u"fcpevent", u"pub",      u"pem",
    u"qbb",          u"xmcd",     u"ibank",    u"swift",
    u"opj",          u"lws",      u"lwo",      u"lxo",
    u"Thumbs.db",    u"als",      u"sketch",   u"zip",
    u"rar",          u"7z",       u"mbx",      u"pst",
    u"dmg",          u"iso",      u"cab",      u"arj",
    u"vdi",          u"tar.xz",   u"rdb",      u"jar",
    u"bok",          u"tax",      u"3dm",      u"mlv",
    u"ngrr",         u"tib",      u"psafe3",   u"mobi",
    u"jks",          u"icash",    u"gpx",      u"gp3",
    u"gp4",          u"gp5",      u"afdesign", u"ewd",
    u"sesx",         u"zvr",      u"aac",      u"mpa",
    u"amr",          u"awb",      u"dwg",      u"afphoto",
    u"elfo",         u"voc",      u"3ds",      u"bik",
    u"hpg",          u"plist",    u"bkf",
};

// The position of a step is its identity: the 13 steps take the commands 45000 to 45012, and a
// step inserted in the middle renumbers all later ones. The texts have the shape ParseSizeText
// reads, a number, a blank and a unit in capitals: "128 KB" gives 131072 and "0 KB" gives 0. "4
// GB" gives 4294967296, one more than 32 unsigned bits can hold, so a limit taken from here needs
// 64 bits.
const std::array<std::u16string_view, 13> SizeFilterSteps = {
    u"0 KB",  u"128 KB", u"512 KB", u"1 MB", u"2 MB", u"4 MB", u"16 MB",
    u"64 MB", u"128 MB", u"512 MB", u"1 GB", u"2 GB", u"4 GB",
};

// The 12 steps take the commands 45100 to 45111, and here too the position must stay fixed.
// ParseSizeText knows no units of time, so these texts cannot go through it: "2 weeks" would come
// back as 2.
const std::array<std::u16string_view, 12> AgeFilterSteps = {
    u"any time", u"1 day",    u"2 days",   u"4 days",   u"1 week", u"2 weeks",
    u"1 month",  u"2 months", u"4 months", u"6 months", u"1 year", u"2 years",
};

// Returns a view of the constant table without copying, so the caller may keep the span but must
// not expect a set: duplicates are still in it.
std::span<const std::u16string_view> ExtensionsOfKind(FileKind kind) {
  switch (kind) {
    case FileKind::Pictures:
      return PictureExtensions;
    case FileKind::Video:
      return VideoExtensions;
    case FileKind::Documents:
      return DocumentExtensions;
    case FileKind::Audio:
      return AudioExtensions;
    case FileKind::Archives:
      return ArchiveExtensions;
    // There is no default case, so that a compiler can warn when a new FileKind has no table.
    // None, like a value outside the enum, ends in the empty span below, over which a loop simply
    // does nothing.
    case FileKind::None:
      break;
  }
  return {};
}

}  // namespace qx
