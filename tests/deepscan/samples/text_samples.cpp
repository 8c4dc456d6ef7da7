// Text samples: one file per probe family, each ending at its zero byte (the
// trailer). Long enough to cross blocks and chunks where planted at a chunk
// edge; one is a LyX file (its kind is not saved), one a C header whose name
// line tries to climb out of the destination.
#include <string>

#include "tests/deepscan/samples/sample_bytes.h"

namespace qx::test {
namespace {

// Printable filler lines without a zero byte.
std::string Lines(size_t count, uint64_t seed) {
  std::mt19937_64 random(seed);
  std::string text;
  for (size_t i = 0; i < count; ++i) {
    text += "line " + std::to_string(i) + " ";
    for (int j = 0; j < 40; ++j) text += static_cast<char>('a' + random() % 26);
    text += '\n';
  }
  return text;
}

CarverSample TextSample(std::string label, std::string extension, const std::string& text) {
  return {std::move(label), std::move(extension), Text(text), {0}};
}

}  // namespace

std::vector<CarverSample> TextSamples(uint64_t seed) {
  const size_t n = 20 + seed % 7;
  std::vector<CarverSample> samples;
  samples.push_back(TextSample("rtf across blocks", "rtf", "{\\rtf1\\ansi " + Lines(10 * n, seed) + "}"));
  samples.push_back(
      TextSample("lyx", "lyx", "#LyX 2.3 created this file.\n\\lyxformat 544\n" + Lines(8 * n, seed + 1)));
  samples.push_back(
      TextSample("html", "html", "<!DOCTYPE html>\n<html><body>" + Lines(n, seed + 2) + "</body></html>\n"));
  samples.push_back(
      TextSample("svg", "svg",
                 "<?xml version=\"1.0\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\">\n" +
                     Lines(n, seed + 3) + "</svg>\n"));
  samples.push_back(
      TextSample("webloc", "webloc",
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
                 "1.0//EN\">\n<plist version=\"1.0\">\n<dict>\n<key>URL</key>\n<string>https://example.org/" +
                     std::to_string(seed) + "</string>\n</dict>\n</plist>\n"));
  samples.push_back(
      TextSample("eps", "eps", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 10 10\n" + Lines(n, seed + 4)));
  samples.push_back(TextSample("C header named by a climbing second line", "h",
                               "//\n//  ..\\..\\..\\x.h\n//\n#include <stdio.h>\n" + Lines(n, seed + 5)));
  samples.push_back(
      TextSample("mail message", "emlx",
                 "1234      \nReturn-path: <a@example.org>\nSubject: hello\n\n" + Lines(n, seed + 6)));
  samples.push_back(TextSample("rsa key", "rsa.pem",
                               "-----BEGIN RSA PRIVATE KEY-----\nMIIEpAIBAAKCAQEA" + Lines(n / 2, seed + 7) +
                                   "-----END RSA PRIVATE KEY-----\n"));
  return samples;
}

}  // namespace qx::test
