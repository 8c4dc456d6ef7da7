/*
 * Builds the fixed list that ties each carver class to the file extensions it answers for and to a
 * function that creates it. Each row is put together at compile-time-chosen types by Built, which
 * takes the run-time class from the carver and pairs it with the matching instance of Make. The
 * list is filled on the first call of TypedCarverTable and shared, unchanged, by later callers. No
 * carver exists until a caller goes through a row's make pointer with its scanner. Row order is
 * part of the behaviour, because it sets the order in which carvers see a block.
 */
#include "deepscan/carver_table.h"

#include "deepscan/carvers/carve_archives.h"
#include "deepscan/carvers/carve_asf.h"
#include "deepscan/carvers/carve_audio.h"
#include "deepscan/carvers/carve_doc.h"
#include "deepscan/carvers/carve_documents.h"
#include "deepscan/carvers/carve_emf.h"
#include "deepscan/carvers/carve_flv.h"
#include "deepscan/carvers/carve_gif.h"
#include "deepscan/carvers/carve_jpg.h"
#include "deepscan/carvers/carve_mkv.h"
#include "deepscan/carvers/carve_mov.h"
#include "deepscan/carvers/carve_mpeg_audio.h"
#include "deepscan/carvers/carve_ogg.h"
#include "deepscan/carvers/carve_png.h"
#include "deepscan/carvers/carve_psd.h"
#include "deepscan/carvers/carve_riff.h"
#include "deepscan/carvers/carve_rmf.h"
#include "deepscan/carvers/carve_sqlite.h"
#include "deepscan/carvers/carve_stream_video.h"
#include "deepscan/carvers/carve_structured_documents.h"
#include "deepscan/carvers/carve_swf_cst.h"
#include "deepscan/carvers/carve_text.h"
#include "deepscan/carvers/carve_tiff.h"
#include "deepscan/carvers/carve_zip.h"
#include "deepscan/carvers/picture_at_once.h"
#include "deepscan/carvers/picture_end_pattern.h"
#include "storage/archive/serializable.h"

namespace qx {

namespace {

// One instance of this template exists per carver class, so every row can hold a plain function
// pointer of the same type although the classes differ. Ownership of the new object passes to the
// caller as a pointer to the common base.
template <class Carver>
std::unique_ptr<CDeepAbstract> Make(CDeepScanner* owner) {
  // Start block 0 is only a starting value: the object made here is the one that tests blocks, and
  // the block of a find is passed to TestBlock. CDeepRAR, for example, creates a second object
  // with the real block for each carve, while CDeepCAB reports straight from the block it was
  // given.
  return std::make_unique<Carver>(owner, 0);
}

// A built carver: its saved name is its run-time class's, so the row and the
// class cannot disagree.
template <class Carver>
CarverRegistration Built(std::vector<std::u16string> extensions, std::vector<std::u16string> flagOnly = {}) {
  // The values follow the member order of CarverRegistration, since this is aggregate
  // initialisation; reordering the struct means reordering them here too. The two lists have the
  // same type, so swapping them would still compile and would change which extensions can exclude
  // the carver.
  return {&Carver::Class(), std::move(extensions), std::move(flagOnly), &Make<Carver>};
}

}  // namespace

// Defined here because the header only forward-declares RuntimeClass; reading className needs the
// full type. The pointer is not checked, so a row must have a run-time class, as those from Built
// do.
const char* CarverRegistration::ClassName() const { return runtimeClass->className; }

const std::vector<CarverRegistration>& TypedCarverTable() {
  // A function-local static is built once, on first use, even if threads race to it. Rows are
  // copied out of the initializer list, so CarverRegistration must stay copyable. Since blocks are
  // offered in reverse, CDeepRFL at the end comes first and CDeep1CD last. An extension may stand
  // in several rows: excluding only mp3 leaves out CDeepMP3 but keeps CDeepAAC, which still has
  // aac and mpa. Excluding fp7 alone leaves out CDeepFP7, as its fmp12 is flag-only and has no
  // say.
  static const std::vector<CarverRegistration> table = {
      Built<CDeep1CD>({u"1cd"}),
      Built<CDeepX3F>({u"x3f"}),
      Built<CDeepTAX>({u"tax"}),
      Built<CDeepPGD>({u"pgd"}),
      Built<CDeepFLV>({u"flv"}),
      Built<CDeepBMP>({u"bmp"}),
      Built<CDeepPST>({u"pst"}),
      Built<CDeepSWF>({u"swf"}),
      Built<CDeepPTF>({u"ptf"}),
      Built<CDeepMBX>({u"mbx"}),
      Built<CDeepPDF>({u"pdf", u"ai"}),
      Built<CDeepOGG>({u"ogg", u"ogm"}),
      Built<CDeepBPN>({u"pln", u"pla", u"bpn", u"tpl"}),
      Built<CDeepRTF>({u"rtf",  u"html", u"xml", u"mm",     u"ics",
                           u"emlx", u"xmp",  u"ma",  u"ps",     u"eps",
                           u"xib",  u"m",    u"h",   u"prproj", u"olk14msgsource",
                           u"fdx",  u"inx",  u"dxf", u"webloc", u"cs",
                           u"vcf",  u"tex",  u"lyx", u"fb2",    u"rsa",
                           u"pub",  u"svg",  u"lws", u"xmcd",   u"swift",
                           u"pss",  u"enex", u"epb", u"gpx",    u"plist",
                           u"ewd",  u"sesx"}),
      Built<CDeepDV>({u"dv"}),
      Built<CDeepMKV>({u"mkv", u"webm", u"ebml"}),
      Built<CDeepFCP>({u"fcp"}),
      Built<CDeepSKP>({u"skp"}),
      Built<CDeepMP3>({u"mp3"}),
      Built<CDeepPNG>({u"png"}),
      Built<CDeepGIF>({u"gif"}),
      Built<CDeepRAR>({u"rar"}),
      Built<CDeepMPG>({u"mpg"}),
      Built<CDeepMXF>({u"mxf"}),
      Built<CDeepR3D>({u"r3d"}),
      Built<CDeepDWG>({u"dwg"}),
      Built<CDeepAAC>({u"aac", u"mpa", u"mp3"}),
      Built<CDeepAMR>({u"amr", u"awb"}),
      Built<CDeepC4D>({u"c4d"}),
      Built<CDeep7Z>({u"7z"}),
      Built<CDeepICO>({u"ico"}),
      Built<CDeepICNS>({u"icns"}),
      Built<CDeepJPG>({u"jpg"}),
      Built<CDeepDMG>({u"dmg"}),
      Built<CDeepASF>({u"wmv", u"wma", u"asf"}),
      Built<CDeepISO>({u"iso"}),
      Built<CDeepAEP>({u"aep"}),
      Built<CDeepFP7>({u"fp7"}, {u"fmp12"}),
      Built<CDeepITL>({u"itl"}),
      Built<CDeepFLAC>({u"flac"}),
      Built<CDeepFLP>({u"flp"}),
      Built<CDeepCAB>({u"cab"}),
      Built<CDeepKeychain>({u"keychain"}),
      Built<CDeepARJ>({u"arj"}),
      Built<CDeepBLEND>({u"blend"}),
      Built<CDeepESS>({u"ess"}),
      Built<CDeepRNS>({u"rns"}),
      Built<CDeepTEXTCLIPPING>({u"textClipping"}),
      Built<CDeepMID>({u"mid"}),
      Built<CDeepMYO>({u"myo"}),
      Built<CDeepVWX>({u"vwx"}),
      Built<CDeepCAF>({u"caf"}),
      Built<CDeepCHM>({u"chm"}),
      Built<CDeepCWK>({u"cwk"}),
      Built<CDeepFDR>({u"fdr"}),
      Built<CDeepAA>({u"aa"}),
      Built<CDeepENS>({u"ens"}),
      Built<CDeepFOS>({u"fos"}),
      Built<CDeepSIB>({u"sib"}),
      Built<CDeepMUS>({u"mus"}),
      Built<CDeepMDB>({u"mdb"}),
      Built<CDeepKDBX>({u"kdbx", u"kdb"}),
      Built<CDeepEFA>({u"efa"}),
      Built<CDeepDS2>({u"ds2"}),
      Built<CDeepDPX>({u"dpx"}),
      Built<CDeepEMF>({u"emf"}),
      Built<CDeepLNK>({u"lnk"}),
      Built<CDeepICASH>({u"icash"}),
      Built<CDeepJKS>({u"jks"}),
      Built<CDeepTIB>({u"tib"}),
      Built<CDeepPSAFE3>({u"psafe3"}),
      Built<CDeepNGRR>({u"ngrr"}),
      Built<CDeepMOBI>({u"mobi"}),
      Built<CDeepAFDESIGN>({u"afdesign"}),
      Built<CDeep3DM>({u"3dm"}),
      Built<CDeepGPX>({u"gpx", u"gp3", u"gp4", u"gp5"}),
      Built<CDeepMLV>({u"mlv"}),
      Built<CDeepOLK15Message>({u"olk15Message"}),
      Built<CDeepZVR>({u"zvr"}),
      Built<CDeepTIFF>(
              {u"tiff", u"nef", u"pef", u"cr2", u"dng", u"rw2", u"arw", u"srw", u"kdc", u"orf", u"fff",
               u"nrw", u"raf"},
              {u"3fr"}),
      Built<CDeepMOV>({u"mov", u"3gp", u"mp4", u"3g2", u"m4v", u"m4p", u"m4a", u"trec", u"jp2", u"heic"}),
      Built<CDeepRIFF>({u"wav", u"webp", u"avi", u"cdr", u"mid", u"idf", u"ani", u"cpr", u"cda"}),
      Built<CDeepAIF>({u"aif", u"lwo", u"lxo"}),
      Built<CDeepPSD>({u"psd", u"psb"}),
      Built<CDeepRMF>({u"rm", u"ra"}),
      Built<CDeepSQLITE>(
              {u"db3", u"lrcat", u"abcddb", u"ibank", u"fcpevent", u"sketch", u"bok", u"muse", u"storedata"}),
      Built<CDeepMB>({u"mp", u"mb"}),
      Built<CDeepM2TS>({u"m2ts", u"m2t", u"tod", u"ts"}),
      Built<CDeepIND>({u"indb", u"indd", u"indl"}),
      Built<CDeepDOC>({u"doc", u"xls",  u"p65", u"dgn", u"qpw", u"sldprt", u"ppt", u"emb", u"rvt", u"max",
                           u"jnb", u"albm", u"sda", u"sdw", u"sdc", u"xlr",    u"wps", u"msg", u"amb", u"vsd",
                           u"fla", u"hwp",  u"pub", u"sdd", u"db",  u"wdb",    u"mws", u"qbb", u"cfb"},
              {u"ipt", u"aaf"}),
      Built<CDeepZIP>(
              {u"docx",  u"xlsx",     u"zip", u"pages", u"odt",     u"sxc",  u"sxd", u"sxi",  u"sxw", u"odg",
               u"ods",   u"odp",      u"key", u"pptx",  u"numbers", u"jar",  u"ipa", u"mmap", u"enl", u"apk",
               u"celtx", u"mindnode", u"cdr", u"idml",  u"epub",    u"sh3d", u"rp",  u"iba"}),
      Built<CDeepCST>({u"cst", u"cxt", u"dir", u"dxr"}),
      Built<CDeepFH>({u"fh3", u"fh8", u"fh10", u"fh11"}),
      Built<CDeepALS>({u"als"}),
      Built<CDeepDJVU>({u"djvu"}),
      Built<CDeepDPDOC>({u"dpdoc"}),
      Built<CDeepOPJ>({u"opj"}),
      Built<CDeepRDB>({u"rdb"}),
      Built<CDeepRX2>({u"rx2"}),
      Built<CDeepSCPT>({u"scpt"}),
      Built<CDeepVDI>({u"vdi"}),
      Built<CDeepXZ>({u"xz"}),
      Built<CDeepBKF>({u"bkf"}),
      Built<CDeepRFL>({u"rfl", u"rns"}),
  };
  // The reference stays valid until static objects are destroyed at exit, and the vector is const,
  // so references to its rows are not invalidated by growth.
  return table;
}

}  // namespace qx
