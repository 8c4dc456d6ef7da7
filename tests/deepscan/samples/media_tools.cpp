/*
 * Runs command-line encoders to make small media files in a fixture folder, then loads them into a
 * map keyed by file name. The work starts on the first call to a public function and its result,
 * good or bad, is kept for the rest of the program. Recipes that need no input run first, then
 * those that read the files just made, and last a webm written through a pipe. The first step that
 * does not succeed ends the build, which leaves the map empty and the reason in the status.
 */
#include "tests/deepscan/samples/media_tools.h"

#include <algorithm>
#include <filesystem>
#include <future>
#include <vector>

#include "tests/support/cached_fixture.h"
#include "tests/support/command.h"
#include "tests/support/samples.h"

namespace qx::test {
namespace {

// One command and the file it makes. The name is both the file name in the folder and the key
// under which ToolMade finds it, and argv[0] is the tool whose presence is checked.
struct Recipe {
  std::string name;
  std::vector<std::string> argv;  // "@" stands for the output file
};

// One second of a test picture and a sine tone, small and fast to encode.
const std::vector<std::string> kVideo = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1"};
const std::vector<std::string> kAudio = {"-f", "lavfi", "-i",
                                         "sine=frequency=440:duration=1:sample_rate=8000"};

// Puts the inputs before the options, because ffmpeg applies options to the next file named, here
// the output. With both inputs, video is input 0 and audio input 1, which the "-map" options of
// the theora recipe rely on.
std::vector<std::string> Ffmpeg(bool video, bool audio, std::vector<std::string> options) {
  std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-y", "-nostdin"};
  if (video) argv.insert(argv.end(), kVideo.begin(), kVideo.end());
  if (audio) argv.insert(argv.end(), kAudio.begin(), kAudio.end());
  argv.insert(argv.end(), options.begin(), options.end());
  argv.push_back("@");
  return argv;
}

// None of these commands reads another recipe's output, so they can run side by side in any order.
std::vector<Recipe> Recipes() {
  const std::vector<std::string> h264 = {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"};
  // Takes `a` by value, so `h264` itself stays unchanged for the next recipe that extends it.
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  return {
      {"isom.mp4", Ffmpeg(true, true, with(h264, {"-f", "mp4"}))},
      {"faststart.mp4", Ffmpeg(true, true, with(h264, {"-movflags", "+faststart", "-f", "mp4"}))},
      {"qt.mov", Ffmpeg(true, true, with(h264, {"-f", "mov"}))},
      {"ipod.m4a", Ffmpeg(false, true, {"-c:a", "aac", "-f", "ipod"})},
      {"a.3gp", Ffmpeg(true, true, with(h264, {"-f", "3gp"}))},
      {"a.3g2", Ffmpeg(true, true, with(h264, {"-f", "3g2"}))},
      // An m4v below 16 KiB is dropped: a larger picture makes it bigger.
      {"brand.m4v",
       {"ffmpeg", "-v", "error", "-y", "-nostdin", "-f", "lavfi", "-i",
        "testsrc=size=160x120:rate=10:duration=2", "-c:v", "libx264", "-preset", "ultrafast", "-brand",
        "M4V ", "-f", "mp4", "@"}},
      {"brand.m4p", Ffmpeg(false, true, {"-c:a", "aac", "-brand", "M4P ", "-f", "mp4"})},
      {"a.avi", Ffmpeg(true, true, {"-c:v", "mpeg4", "-c:a", "pcm_s16le", "-f", "avi"})},
      {"ffmpeg.wav", Ffmpeg(false, true, {"-f", "wav"})},
      {"sox.wav",
       {"sox", "-n", "-r", "8000", "-c", "1", "-b", "16", "-e", "signed-integer", "@", "synth", "0.5", "sine",
        "440"}},
      {"ffmpeg.webp", Ffmpeg(true, false, {"-frames:v", "1", "-c:v", "libwebp", "-f", "webp"})},
      {"magick.webp", {"convert", "-size", "48x32", "gradient:red-blue", "@"}},
      {"a.mkv", Ffmpeg(true, true,
                       {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "libvorbis", "-f", "matroska"})},
      {"a.webm", Ffmpeg(true, true, {"-c:v", "libvpx", "-c:a", "libopus", "-f", "webm"})},
      {"vorbis.ogg", Ffmpeg(false, true, {"-c:a", "libvorbis", "-f", "ogg"})},
      {"opus.ogg", Ffmpeg(false, true, {"-c:a", "libopus", "-f", "ogg"})},
      {"theora.ogm",
       Ffmpeg(true, true, {"-map", "0", "-map", "1", "-c:v", "libtheora", "-c:a", "libvorbis", "-f", "ogg"})},
      {"a.flv", Ffmpeg(true, true, {"-c:v", "flv", "-c:a", "libmp3lame", "-ar", "22050", "-f", "flv"})},
      {"a.wmv", Ffmpeg(true, true, {"-c:v", "wmv2", "-c:a", "wmav2", "-f", "asf"})},
      {"a.wma", Ffmpeg(false, true, {"-c:a", "wmav2", "-f", "asf"})},
      {"fws.swf", Ffmpeg(true, false, {"-c:v", "flv", "-f", "swf"})},
      {"a.rm", Ffmpeg(true, true, {"-c:v", "rv20", "-c:a", "ac3", "-f", "rm"})},
      {"gradient.png", {"convert", "-size", "64x48", "gradient:red-blue", "@"}},
  };
}

// Files made from other files of the fixture, in this order.
std::vector<Recipe> DerivedRecipes(const std::string& folder) {
  // These names must match entries in Recipes(), as must fws.swf below; a renamed entry there
  // would leave a command here without its input.
  const std::string wav = folder + "/sox.wav", mkv = folder + "/a.mkv", png = folder + "/gradient.png";
  return {
      {"mkvmerge.mkv", {"mkvmerge", "-q", "-o", "@", mkv}},
      {"oggenc.ogg", {"oggenc", "-Q", "-o", "@", wav}},
      {"heif-enc.heic", {"heif-enc", "-o", "@", png}},
      {"magick.heic", {"convert", png, "@"}},
      {"opj.jp2", {"opj_compress", "-i", png, "-o", "@"}},
      // A compressed Flash movie: "CWS", the same version and uncompressed
      // length, then the rest deflated.
      {"cws.swf",
       {"python3", "-c",
        "import sys, zlib; d = open(sys.argv[1], 'rb').read(); "
        "open(sys.argv[2], 'wb').write(b'CWS' + d[3:8] + zlib.compress(d[8:], 9))",
        folder + "/fws.swf", "@"}},
  };
}

// Keeps two outcomes apart: a tool that is not installed is Unavailable, a tool that ran and went
// wrong is Failed. The placeholder is replaced in a copy of argv, and just where it is the whole
// argument, so the recipe can be used again.
FixtureStatus Run(const Recipe& recipe, const std::string& folder) {
  std::vector<std::string> argv = recipe.argv;
  for (std::string& arg : argv)
    if (arg == "@") arg = folder + "/" + recipe.name;
  if (!HaveTool(argv[0])) return FixtureStatus::Unavailable(argv[0] + " is not installed");
  const CommandResult result = RunCommand(argv);
  if (!result.Ok()) return FixtureStatus::Failed(recipe.name + ": " + result.Describe());
  return FixtureStatus::Ok();
}

// Runs the recipes a few at a time: each tool takes longer to start than to
// write its tiny file.
FixtureStatus RunAll(const std::vector<Recipe>& recipes, const std::string& folder) {
  constexpr size_t kAtOnce = 4;
  // Each batch is waited for before the next starts. The six derived recipes run as four and then
  // two.
  for (size_t first = 0; first < recipes.size(); first += kAtOnce) {
    std::vector<std::future<FixtureStatus>> running;
    // The task captures `i` by value because the loop goes on changing it, while `recipes` and
    // `folder` are held by reference and must outlive the task.
    for (size_t i = first; i < std::min(recipes.size(), first + kAtOnce); ++i)
      running.push_back(std::async(std::launch::async, [&, i] { return Run(recipes[i], folder); }));
    for (auto& result : running) {
      const FixtureStatus status = result.get();
      // Returning early is sound although other tasks may still run: a future from std::async
      // waits for its task when destroyed, so none outlives the references it holds. The status
      // returned is the first bad one in recipe order.
      if (!status.ok()) return status;
    }
  }
  return FixtureStatus::Ok();
}

// The second list starts after RunAll has waited for the whole first list, since its inputs come
// from there. CachedFixture receives this function as the builder.
FixtureStatus Build(const std::string& folder) {
  FixtureStatus status = RunAll(Recipes(), folder);
  if (status.ok()) status = RunAll(DerivedRecipes(folder), folder);
  if (!status.ok()) return status;
  // A webm written to a pipe cannot go back to fill in its segment size.
  const CommandResult piped = RunShell(
      "ffmpeg -v error -nostdin -f lavfi -i testsrc=size=64x48:rate=10:duration=1 -c:v libvpx -f webm pipe:1 "
      "> '" +
      folder + "/pipe.webm'");
  // The ffmpeg recipes have succeeded by this point, so a problem here is reported as a failure
  // and not as a missing tool.
  if (!piped.Ok()) return FixtureStatus::Failed("pipe.webm: " + piped.Describe());
  return FixtureStatus::Ok();
}

struct Made {
  FixtureStatus status;
  std::map<std::string, Bytes> files;
};

// The static local is initialised once, even when several threads arrive together. A failure is
// kept as well, so later calls do not try again. References into the result stay valid until the
// program's statics are destroyed.
const Made& MadeOnce() {
  static const Made made = [] {
    Made result;
    std::string folder;
    result.status = CachedFixture("media-samples-1", &Build, folder);
    if (!result.status.ok()) return result;
    // Reads whatever the folder holds instead of the recipe lists, which is how pipe.webm gets in.
    // Names that start with a dot are left out.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name[0] == '.') continue;
      const std::string bytes = ReadFile(entry.path().string());
      result.files[name] = Bytes(bytes.begin(), bytes.end());
    }
    return result;
  }();
  return made;
}

}  // namespace

const std::map<std::string, Bytes>& ToolMadeMedia() { return MadeOnce().files; }

FixtureStatus MediaToolsStatus() { return MadeOnce().status; }

// Gives null both for an unknown name and when the fixture could not be made; MediaToolsStatus
// tells the two apart. The pointer leads into the shared map, so the caller must not free it.
const Bytes* ToolMade(const std::string& name) {
  const auto& files = ToolMadeMedia();
  const auto found = files.find(name);
  return found == files.end() ? nullptr : &found->second;
}

}  // namespace qx::test
