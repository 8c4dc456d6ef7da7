// Audio, video and picture files made by Debian tools (ffmpeg, sox,
// mkvmerge, oggenc, ImageMagick, heif-enc, opj_compress), once per test
// program through CachedFixture. The media carvers' sample builders plant
// them; their own suites check that every one was made.
#pragma once

#include <map>
#include <string>

#include "tests/deepscan/carver_samples.h"
#include "tests/support/fixture_status.h"

namespace qx::test {

// Every tool-made file by name ("isom.mp4", "pipe.webm", ...). Empty when the
// fixture could not be made (then MediaToolsStatus says why).
const std::map<std::string, Bytes>& ToolMadeMedia();
FixtureStatus MediaToolsStatus();

// The tool-made file `name`, or nothing when it could not be made.
const Bytes* ToolMade(const std::string& name);

}  // namespace qx::test
