// The help viewer: topics read from the help file as the viewer gets them, the viewer dialog on
// the screen, and the module run through the help hand-over from its module file.
#include "help/docview.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/format.h"
#include "engine/vntclib.h"
#include "engine/vntlog.h"
#include "harness.h"
#include "host/loader.h"
#include "machine/keyboard.h"
#include "uiframe/uiframe.h"

namespace {

std::vector<std::string> g_log;
int FakeLogPrintf(uint32_t, uint32_t, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  ClibFormat(text, sizeof text, format, args, nullptr);
  va_end(args);
  g_log.push_back(text);
  return 1;
}
const VntLog kLog = {nullptr, nullptr, FakeLogPrintf, nullptr, nullptr};

class DocViewTest : public ::testing::Test {
 protected:
  DocViewTest() : folder_(MakeFolder()), h_(0, true, folder_, 0x1000) {}
  ~DocViewTest() override { std::filesystem::remove_all(folder_); }

  static std::string MakeFolder() {
    char pattern[] = "/tmp/docview-XXXXXX";
    return mkdtemp(pattern) != nullptr ? pattern : "";
  }
  void WriteHelp(const std::string& text) {
    std::ofstream(folder_ + "/FARSCOPE.HLP", std::ios::binary) << text;
  }
  // The topic's text, or "<none>"; `cause` gets what went wrong.
  std::string Topic(const char* title, std::string* cause = nullptr,
                    const VntClib* clib = nullptr) {
    if (clib == nullptr) clib = h_.tables().clib;
    const char* why = nullptr;
    char* text = DocViewLoadTopic(clib, kHelp, title, &why);
    if (cause != nullptr) *cause = why != nullptr ? why : "";
    if (text == nullptr) return "<none>";
    std::string copy = text;
    clib->ClibFree(text);
    return copy;
  }
  static constexpr const char* kHelp = "C:\\farscope.hlp";

  std::string folder_;
  TuiHarness h_;
};

TEST_F(DocViewTest, TopicsAsTheViewerGetsThem) {
  const std::string long_line(85, 'w');
  WriteHelp(
      "[Vantar ZRA Client for DOS Help]\r\nFirst line\r\n\r\n\r\nSecond line\r\n{LF}\r\n"
      "Third\r\n[keys help]\r\n" +
      long_line + "\r\n  indented  \n{LF}x\r\n[Last Topic]\r\nends here\r\nat the end");
  EXPECT_EQ(Topic("Vantar ZRA Client for DOS Help"), "First line\nSecond line\n\nThird\n");
  // The title line is compared without regard to case; a long line comes in two pieces.
  EXPECT_EQ(Topic("Keys Help"), std::string(80, 'w') + "\nwwwww\n  indented  \n{LF}x\n");
  EXPECT_EQ(Topic("LAST TOPIC"), "ends here\nat the end\n");
  std::string cause;
  EXPECT_EQ(Topic("Copy Help", &cause), "<none>");
  EXPECT_EQ(cause, "no such topic");
  EXPECT_EQ(Topic("Keys"), "<none>");  // the whole line is compared
  std::filesystem::remove(folder_ + "/FARSCOPE.HLP");
  EXPECT_EQ(Topic("Keys Help", &cause), "<none>");
  EXPECT_EQ(cause, "no help file");
}

TEST_F(DocViewTest, ALongTopicGrowsItsBuffer) {
  std::string file = "[Big]\r\n", expected;
  for (int i = 0; i < 200; ++i) {
    const std::string line = "line " + std::to_string(i) + " of a topic longer than one step";
    file += line + "\r\n";
    expected += line + "\n";
  }
  ASSERT_GT(expected.size(), 3 * 2048u);
  WriteHelp(file);
  EXPECT_EQ(Topic("Big"), expected);
  // Without memory to grow, the topic shows what was gathered, and says it was cut.
  VntClib no_growth = *h_.tables().clib;
  no_growth.ClibRealloc = [](void*, uint16_t) -> void* { return nullptr; };
  std::string cause;
  const std::string cut = Topic("Big", &cause, &no_growth);
  EXPECT_EQ(cause, "the topic was cut: no memory for more of it");
  EXPECT_GT(cut.size(), 1900u);
  EXPECT_LT(cut.size(), 2048u);
  EXPECT_EQ(expected.compare(0, cut.size(), cut), 0);
}

TEST_F(DocViewTest, TheViewerShowsAndScrollsTheTopic) {
  std::string file = "[Keys Help]\r\n";
  for (int i = 1; i <= 30; ++i) file += "Help line " + std::to_string(i) + "\r\n";
  WriteHelp(file);
  h_.ExpectScreen("viewer_open.txt");
  for (int i = 0; i < 20; ++i) h_.Key(machine::kKeyDown);
  // The cursor row goes to the viewer's last row, then the lines move up.
  h_.Then([](TuiHarness& h) {
    EXPECT_EQ(h.Row(5, 4, 40), "Help line 8");
    EXPECT_EQ(h.Row(18, 4, 40), "Help line 21");
  });
  h_.ClickControl(kTuiIdCancel);  // OK
  EXPECT_EQ(DocViewShowTopic(h_.screen(), kHelp, "Keys Help", nullptr), 0);
  // Esc closes it too.
  h_.Key(machine::kKeyEsc);
  EXPECT_EQ(DocViewShowTopic(h_.screen(), kHelp, "Keys Help", nullptr), 0);
}

TEST_F(DocViewTest, AMissingTopicOrFileShowsTheMessageAndCloses) {
  for (bool file : {false, true}) {
    SCOPED_TRACE(file);
    if (file) WriteHelp("[Keys Help]\r\nonly this\r\n");
    h_.ExpectScreen("viewer_no_topic.txt", TuiRect{10, 8, 70, 16});
    h_.Key(machine::kKeyEnter);
    EXPECT_EQ(DocViewShowTopic(h_.screen(), kHelp, "Copy Help", &kLog), ERR_NO_MEMORY);
    EXPECT_EQ(g_log.back(), file ? "DOCVIEW: no such topic ('Copy Help' in C:\\farscope.hlp)"
                                 : "DOCVIEW: no help file ('Copy Help' in C:\\farscope.hlp)");
  }
}

// The help hand-over loads DOCVIEW.DDL from the program directory, and the viewer runs on a
// screen of its own (its idle routine is empty, so its keys are typed ahead).
TEST_F(DocViewTest, TheModuleRunsFromItsFile) {
  std::filesystem::copy_file(std::string(FARSCOPE_TEST_MODULE_DIR) + "/DOCVIEW.DDL",
                             folder_ + "/DOCVIEW.DDL");
  ASSERT_TRUE(h_.m().modules().Register(*DocViewModule()));
  WriteHelp("[Copy Help]\r\nHow to copy an entry.\r\n");
  UiAttachRecord record{};
  record.clib = h_.tables().clib;
  record.video = h_.tables().video;
  record.kbd = h_.tables().kbd;
  record.mouse = h_.tables().mouse;
  record.load_module = HostLoadModule;
  record.unload_module = HostUnloadModule;
  record.ini_names.program_directory = "C:\\";
  const uint16_t before = h_.m().memory().LargestFree();
  // What the screen showed while the viewer ran, looked at from the machine's service points.
  struct Seen {
    TuiHarness* h;
    bool title = false, text = false;
  } seen{&h_};
  auto look = [](void* p) {
    auto* s = static_cast<Seen*>(p);
    s->title = s->title || s->h->Row(1).find("Copy Help") != std::string::npos;
    s->text = s->text || s->h->Row(5).find("How to copy an entry.") != std::string::npos;
  };
  h_.m().AddPollHook(look, &seen);
  h_.m().keyboard().InjectKey(machine::kKeyEsc, 0);
  FrameUiShowHelp(h_.screen(), nullptr, 3, &record);
  h_.m().RemovePollHook(look, &seen);
  EXPECT_TRUE(seen.title);
  EXPECT_TRUE(seen.text);
  EXPECT_EQ(h_.m().memory().LargestFree(), before);  // the module is gone again
}

TEST(HelpFile, EveryTopicIsThere) {
  std::ifstream in(FARSCOPE_HELP_FILE, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  for (uint16_t topic = 0; topic < kFrameUiHelpTopicCount; ++topic) {
    const std::string head = std::string("[") + FrameUiHelpTitle(topic) + "]\r\n";
    const size_t at = text.find(head);
    ASSERT_NE(at, std::string::npos) << head;
    EXPECT_NE(text[at + head.size()], '[') << head << " has no text";
  }
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    EXPECT_EQ(line.back(), '\r') << line;  // DOS line ends
    EXPECT_LE(line.size(), 81u) << line;   // no line is split by the viewer
  }
}

}  // namespace
