/*
 * Checks that the image names listed below, used by the intro and QR screens, each resolve to a
 * well-formed SVG file in the default resources. A small expat wrapper reads each resolved file
 * and returns its root element name, or nothing when the file cannot be opened or is not
 * well-formed XML.
 */
#include "shell/IntroViewController.h"
#include "shell/QRViewController.h"

#include <expat.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace norva::shell {
namespace {

// The root element's name, when the file is well-formed XML.
std::optional<std::string> xmlRoot(const std::filesystem::path& file) {
  // Reads the whole file into memory, because XML_Parse is given all of it in one call marked
  // final.
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  std::string root;
  XML_Parser parser = XML_ParserCreate("UTF-8");
  XML_SetUserData(parser, &root);
  XML_SetStartElementHandler(parser, [](void* data, const XML_Char* name, const XML_Char**) {
    auto* r = static_cast<std::string*>(data);
    // Keeps only the first start element, which is the root; later elements find the string
    // already set.
    if (r->empty()) *r = name;
  });
  bool ok = XML_Parse(parser, s.data(), static_cast<int>(s.size()), 1) == XML_STATUS_OK;
  XML_ParserFree(parser);
  // Malformed input gives nullopt even when a root element was seen before the error.
  if (!ok) return std::nullopt;
  return root;
}

TEST(Artwork, EveryImageTheScreensNameIsDrawn) {
  std::vector<std::string> names = {kIntroBackgroundDay, kIntroBackgroundNight, kFlashOnImage,
                                    kFlashOffImage,      kFlashOnTextImage,     kFlashOffTextImage};
  // The digit images 0.png to 9.png are checked too, so screenArtwork must map these names to .svg
  // files as well.
  for (int d = 0; d <= 9; ++d) names.push_back(std::to_string(d) + ".png");
  for (const auto& name : names) {
    auto file = screenArtwork(Paths::defaultResources(), name);
    SCOPED_TRACE(file.string());
    EXPECT_EQ(file.extension(), ".svg");
    EXPECT_EQ(xmlRoot(file), "svg");
  }
}

}  // namespace
}  // namespace norva::shell
