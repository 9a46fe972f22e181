// A message box on a TestEnv: the working controller with its real store and a
// FakePushServer, the headless web engine over the fake HTTP client, a text
// measure with plain arithmetic (7 points a character, 17 a line), a photo
// album that answers as told, and attachment images served from a map of URLs.
#pragma once

#include "host/headless/HeadlessWebView.h"
#include "pms/ControllerFixture.h"
#include "pms/box/MessageBox.h"
#include "pms/image/ImageFixtures.h"

#include <map>
#include <string>
#include <vector>

namespace norva::pms::box::test {

// Lines of 7-point characters broken at the width; '\n' ends a line.
class ArithmeticTextMeasure final : public TextMeasure {
 public:
  static constexpr double kCharWidth = 7;
  static constexpr double kLineHeight = 17;
  double textHeight(std::string_view text, const FontSpec&, double width) override {
    ++calls;
    if (text.empty()) return 0;
    const int perLine = std::max(1, static_cast<int>(width / kCharWidth));
    int lines = 1, column = 0;
    for (unsigned char c : text) {
      if ((c & 0xC0) == 0x80) continue;
      if (c == '\n' || column == perLine) {
        ++lines;
        column = 0;
        if (c == '\n') continue;
      }
      ++column;
    }
    return lines * kLineHeight;
  }
  int calls = 0;
};

class ScriptedAlbum final : public PhotoAlbum {
 public:
  explicit ScriptedAlbum(RunLoop& loop) : loop_(loop) {}
  void save(ImageRef image, std::optional<std::string>, std::function<void(Result)> done) override {
    saved.push_back(image);
    Result r{succeed, succeed ? "/pictures/norva-1.png" : "/pictures : Read-only file system"};
    loop_.post([done = std::move(done), r] { done(r); });
  }
  bool succeed = true;
  std::vector<ImageRef> saved;

 private:
  RunLoop& loop_;
};

class RecordingObserver final : public BoxObserver {
 public:
  void boxChanged(BoxScreen screen, std::string_view part) override {
    events.push_back(std::to_string(static_cast<int>(screen)) + " " + std::string(part));
  }
  bool saw(BoxScreen screen, const std::string& part) const {
    const std::string e = std::to_string(static_cast<int>(screen)) + " " + part;
    return std::find(events.begin(), events.end(), e) != events.end();
  }
  std::vector<std::string> events;
};

class BoxFixture : public norva::pms::test::ControllerFixture {
 protected:
  static constexpr char kImageHost[] = "http://img.test/";

  BoxFixture() {
    t.http.setResponder([this](const HttpRequest& r) -> norva::test::FakeAnswer {
      if (r.url.rfind(kImageHost, 0) == 0) {
        imageRequests.push_back(r.url);
        auto it = images.find(r.url);
        return it != images.end() ? it->second : norva::test::FakeAnswer{404, "not here"};
      }
      if (r.url.rfind("http://m.norva.cn/", 0) == 0 && r.url.find(".m") == std::string::npos)
        return norva::test::FakeAnswer{200, "<html><head><title>page</title></head><body>shop</body></html>",
                                       {{"Content-Type", "text/html; charset=utf-8"}}};
      return server.answer(r);
    });
  }
  ~BoxFixture() override { box.reset(); }

  void openBox(double width = 320, double height = 460, double scale = 2) {
    BoxServices s{t.env(), *c, db, webViews, measure, album};
    s.width = width;
    s.height = height;
    s.screenScale = scale;
    box = std::make_unique<MessageBox>(s);
    box->setObserver(&observer);
  }

  // A message as the server sends it, with what the screens look at.
  static Value message(int id, const std::string& group, const std::string& type, const std::string& regDate,
                       const std::string& text, const std::string& attach = "", const std::string& read = "N") {
    Value m = norva::pms::test::FakePushServer::message(id, group, type, regDate);
    m["msgText"] = text;
    m["attachInfo"] = attach;
    m["readYn"] = read;
    return m;
  }
  void store(std::vector<Value> messages) {
    Value list = Value::array();
    for (auto& m : messages) list.push_back(std::move(m));
    ASSERT_TRUE(c->saveNewMsg(list));
  }
  void serveImage(const std::string& path, int width, int height) {
    images[kImageHost + path] = norva::test::FakeAnswer{200, norva::pms::imagetest::jpegOf(width, height)};
  }
  // The image screens and the network settle.
  void settle() {
    run();
    t.work.drain();
    run();
  }

  HeadlessWebViewFactory webViews{t.http, t.loop, t.log};
  ArithmeticTextMeasure measure;
  ScriptedAlbum album{t.loop};
  RecordingObserver observer;
  std::map<std::string, norva::test::FakeAnswer> images;
  std::vector<std::string> imageRequests;
  std::unique_ptr<MessageBox> box;
};

}  // namespace norva::pms::box::test
