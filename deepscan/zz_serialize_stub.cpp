/*
 * Defines Serialize for the deep-scan classes without reading or writing the archive, so these
 * bodies carry no state across a save and load.
 */
#include "deepscan/carve_jpg.h"
#include "deepscan/deep_scanner.h"
#include "deepscan/deep_smart.h"
#include "deepscan/partition_finders.h"
namespace qx {
void CDeepAbstract::Serialize(Archive&) {}
void CDeepScanner::Serialize(Archive&) {}
void CDeepJPG::Serialize(Archive&) {}
// Calls RestoreNaming whether the archive is storing or loading.
void CDeepSmart::Serialize(Archive&) { RestoreNaming(); }
void CDeepFatPartition::Serialize(Archive&) {}
void CDeepNtfsPartition::Serialize(Archive&) {}
void CDeepHfspPartition::Serialize(Archive&) {}
void CDeepExtPartition::Serialize(Archive&) {}
}
