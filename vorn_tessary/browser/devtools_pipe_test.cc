// The DevTools pipe: its framing and messages from bytes alone, then a
// host loop and the frame bound against Debian's headless Chromium.
#include "vorn_tessary/browser/devtools_pipe.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "vorn_tessary/browser/browser_testing.h"

namespace vorn_tessary::browser {
namespace {

using namespace testing_support;

TEST(FrameBuffer, CutsFramesAtTheirNulWhateverThePiecesAre) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<std::string> want;
    size_t left;  // bytes of a frame still arriving
  };
  using namespace std::string_literals;
  // The s suffix keeps the NULs in a piece; a plain literal would end at its first one. In the
  // third case "d\0e" closes "abcd" across three feeds and leaves "e" pending, hence 1.
  const Case cases[] = {
      {"one frame", {"{}\0"s}, {"{}"}, 0},
      {"two frames in one piece", {"a\0b\0"s}, {"a", "b"}, 0},
      {"a frame in pieces", {"ab", "c", "d\0e"s}, {"abcd"}, 1},
      {"an empty frame", {"\0"s}, {""}, 0},
      {"a frame at the bound", {"12345678", "\0"s}, {"12345678"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FrameBuffer frames(8);
    std::vector<std::string> got;
    for (const std::string& piece : c.pieces) {
      // The view is valid only inside the callback, so each frame is copied into `got`.
      frames.feed(piece, [&](std::string_view f) {
        got.emplace_back(f);
        return true;
      });
    }
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(frames.pending(), c.left);
  }
}

TEST(FrameBuffer, RefusesAFramePastTheBoundWholeOrArriving) {
  using namespace std::string_literals;
  // The literal is split after "\0" because "\01" would start an octal escape: "\0123" is the byte
  // 012 followed by "3". The second piece puts a good frame before the long one, which has no NUL
  // yet and must be refused all the same.
  for (const std::string& piece : {"123456789\0"s,
                                   "ok\0"
                                   "123456789"s}) {
    SCOPED_TRACE(piece);
    FrameBuffer frames(8);
    try {
      frames.feed(piece, [](std::string_view) { return true; });
      FAIL() << "a 9-byte frame passed an 8-byte bound";
    } catch (const BrowserError& e) {
      EXPECT_STREQ(e.what(), "a message from the browser exceeds the frame limit of 8 bytes");
    }
  }
  // A reader that stops keeps the rest for the next feed.
  FrameBuffer frames(8);
  std::vector<std::string> got;
  auto first_only = [&](std::string_view f) {
    got.emplace_back(f);
    return false;
  };
  // Returning false after "a" leaves "b" in the buffer, though its NUL has already arrived. The
  // empty feed below brings no bytes and must still hand "b" over.
  frames.feed("a\0b\0"s, first_only);
  frames.feed("", first_only);
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b"}));
}

TEST(DevToolsMessage, ReadsAnswersAndEventsAndRefusesMalformedFrames) {
  const DevToolsMessage answer = decode_message(R"({"id": 7, "result": {"v": 1}})");
  EXPECT_EQ(answer.id, 7);
  EXPECT_EQ(answer.result, Json::parse(R"({"v": 1})"));
  EXPECT_FALSE(answer.error);
  // An answer without a result reads as an empty object rather than null, so callers can look up
  // keys in it directly.
  EXPECT_EQ(decode_message(R"({"id": 8})").result, Json::object());
  EXPECT_EQ(decode_message(R"({"id": 9, "error": {"message": "No such target"}})").error, "No such target");
  EXPECT_EQ(decode_message(R"({"id": 9, "error": 3})").error, "the browser refused a command");
  const DevToolsMessage event = decode_message(R"({"method": "Page.loadEventFired", "sessionId": "S"})");
  EXPECT_FALSE(event.id);
  EXPECT_EQ(event.method, "Page.loadEventFired");
  EXPECT_EQ(event.session, "S");
  EXPECT_EQ(event.params, Json::object());
  // Fields of the wrong type count as absent: the id is a string and the method a number, so the
  // frame is neither answer nor event and raises no error.
  const DevToolsMessage neither = decode_message(R"({"id": "7", "method": 3})");
  EXPECT_FALSE(neither.id);
  EXPECT_TRUE(neither.method.empty());

  struct Case {
    std::string frame;
    const char* want;
  };
  // The brackets nest 1,001 deep, one past the limit. That frame is also an array, so the case
  // requires the depth message to win over "not an object".
  const Case cases[] = {
      {"[1]", "a malformed message from the browser: not an object"},
      {"{\"id\": 1", "a malformed message from the browser: "},
      {std::string(1001, '[') + std::string(1001, ']'),
       "a message from the browser nests deeper than 1000 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    try {
      decode_message(c.frame);
      FAIL() << "accepted";
    } catch (const BrowserError& e) {
      // rfind from position 0 is a prefix test, which leaves room for the parser's own words after
      // the second case's text.
      EXPECT_EQ(std::string(e.what()).rfind(c.want, 0), 0u) << e.what();
    }
  }
}

TEST(DevToolsMessage, CommandsCarryTheirSessionOnlyWhenGiven) {
  // A null Json for the params must go out as {}, not as null.
  EXPECT_EQ(encode_command(3, "Page.enable", Json(), "S1"),
            std::string(R"({"id":3,"method":"Page.enable","params":{},"sessionId":"S1"})") + '\0');
  Json params = Json::object();
  params["url"] = "about:blank";
  EXPECT_EQ(encode_command(4, "Target.createTarget", params, ""),
            std::string(R"({"id":4,"method":"Target.createTarget","params":{"url":"about:blank"}})") + '\0');
}

TEST_F(BrowserTest, AHostLoopPollsThePipeAndPumps) {
  // As the crawl engine's loop does: send, poll the descriptor beside its
  // own, and pump when it is readable; answers and events arrive in pump().
  std::vector<std::string> answers;
  for (const char* method : {"Browser.getVersion", "Target.getTargets", "No.suchMethod"}) {
    // Exactly one of `r` and `e` is set, so `e` is read only when `r` is null. `answers` is
    // captured by reference and must outlive the pumping below.
    browser_->send(method, Json::object(), {}, [&answers, method](const Json* r, const std::string* e) {
      answers.push_back(std::string(method) + (r ? " ok" : " error: " + *e));
    });
  }
  pump_until(*browser_, [&] { return answers.size() == 3; });
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0], "Browser.getVersion ok");
  EXPECT_EQ(answers[1], "Target.getTargets ok");
  EXPECT_EQ(answers[2].rfind("No.suchMethod error: ", 0), 0u) << answers[2];
  browser_->pump();  // nothing waiting: returns at once
}

TEST(BrowserLimits, HugeDocumentEndsTheSessionAtTheFrameBound) {
  LoopbackSite site;
  // The script builds the 3,145,728 characters inside the page, so the site's answer stays small
  // and loading succeeds. Only the reply to content() crosses the pipe past the 1,048,576-byte
  // bound.
  site.page("/", {200, "<body><script>document.body.textContent = 'x'.repeat(3 << 20)</script>"});
  LaunchOptions options;
  options.max_frame_bytes = 1 << 20;
  auto browser = Browser::launch(options);
  const std::string profile = browser->profile_dir();
  Helpers tree;
  {
    BrowserContext context(browser, "");
    Page page(context);
    page.goto_url(site.url("/"), LoadState::kLoad, kAmpleMs);
    // The process tree is recorded while the browser still runs; once the session has ended there
    // would be nothing left to list.
    tree = process_tree(browser->pid());
    try {
      page.content();
      FAIL() << "a 3 MB message passed a 1 MB bound";
    } catch (const BrowserError& e) {
      EXPECT_NE(std::string(e.what()).find("frame limit of 1048576 bytes"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(browser->connected());
    // The session stays ended: a second call must throw as well, not wait for an answer.
    EXPECT_THROW(page.content(), BrowserError);
  }
  // `browser` is still in scope here, so the processes and the profile must have gone when the
  // session ended, not when its owner was destroyed.
  expect_gone(tree);
  EXPECT_FALSE(std::filesystem::exists(profile));
}

}  // namespace
}  // namespace vorn_tessary::browser
