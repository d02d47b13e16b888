// The help hand-over: what it loads, what the help module is given, and what it shows when the
// module cannot be loaded.
#include "uiframe/uiframe.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/vntlog.h"
#include "engine/vntmodule.h"
#include "harness.h"
#include "machine/keyboard.h"

namespace {

// A module loader that stands for the host's: it records what it is asked and hands out a help
// module whose procedures record what they get.
struct Calls {
  Status load_result = STATUS_SUCCESS;
  std::vector<std::string> events;
  std::string path;
  std::string title;
  const VntClib* head_clib = nullptr;
} g;

Status Attach(const UiAttachRecord* record) {
  const auto* help = reinterpret_cast<const DocViewAttachRecord*>(record);
  g.events.push_back("attach");
  g.title = help->title;
  g.head_clib = record->clib;
  return STATUS_SUCCESS;
}
Status Run() {
  g.events.push_back("run");
  return STATUS_SUCCESS;
}
Status Detach() {
  g.events.push_back("detach");
  return STATUS_SUCCESS;
}
const UiProcTable kHelpModule = {Attach, Detach, Run};

Status FakeLoad(const char* path, ModuleLinkHost* link) {
  g.path = path;
  g.events.push_back("load");
  if (g.load_result != STATUS_SUCCESS) return g.load_result;
  link->procedures = &kHelpModule;
  link->proc_count = kUiProcCount;
  return STATUS_SUCCESS;
}
Status FakeUnload(ModuleLinkHost*) {
  g.events.push_back("unload");
  return STATUS_SUCCESS;
}

std::vector<std::string> g_log;
int FakeLogPrintf(uint32_t, uint32_t, const char* format, ...) {
  g_log.push_back(format);
  return 1;
}
const VntLog kLog = {nullptr, nullptr, FakeLogPrintf, nullptr, nullptr};

class ShowHelpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g = Calls{};
    g_log.clear();
    record_.clib = h_.tables().clib;
    record_.log = &kLog;
    record_.load_module = FakeLoad;
    record_.unload_module = FakeUnload;
    record_.ini_names.program_directory = "C:\\CLIENT\\";
  }
  TuiHarness h_;
  UiAttachRecord record_{};
};

TEST_F(ShowHelpTest, TheViewerIsLoadedAttachedWithTheTitleRunAndUnloaded) {
  const struct {
    uint16_t topic;
    const char* title;
  } cases[] = {{0, "Vantar ZRA Client for DOS Help"},
               {1, "Keys Help"},
               {9, "Event Log Help"},
               {18, "Miscellaneous Help"}};
  for (const auto& c : cases) {
    g.events.clear();
    FrameUiShowHelp(h_.screen(), nullptr, c.topic, &record_);
    EXPECT_EQ(g.path, "C:\\CLIENT\\docview.ddl");
    EXPECT_EQ(g.title, c.title);
    EXPECT_EQ(g.head_clib, record_.clib);  // the caller's head goes along
    EXPECT_EQ(g.events, (std::vector<std::string>{"load", "attach", "run", "detach", "unload"}));
  }
}

TEST_F(ShowHelpTest, WhatHappensWhenHelpCannotBeShown) {
  // No record: nothing. A topic beyond the last: the refusal beep, nothing loaded.
  FrameUiShowHelp(h_.screen(), nullptr, 0, nullptr);
  FrameUiShowHelp(h_.screen(), nullptr, kFrameUiHelpTopicCount, &record_);
  EXPECT_EQ(h_.beeps(), 1u);
  EXPECT_TRUE(g.events.empty());
  // A missing module file is silent.
  g.load_result = ERR_DDL_NOT_FOUND;
  FrameUiShowHelp(h_.screen(), nullptr, 2, &record_);
  EXPECT_EQ(g.events, std::vector<std::string>{"load"});
  EXPECT_TRUE(g_log.empty());
  // No memory: the message in a box titled with the topic, and in the event log.
  g.load_result = ERR_NO_MEMORY;
  h_.ExpectScreen("help_no_memory.txt", TuiRect{8, 8, 72, 16});
  h_.Key(machine::kKeyEnter);
  FrameUiShowHelp(h_.screen(), nullptr, 2, &record_);
  EXPECT_EQ(g_log, std::vector<std::string>{"%s"});
}

}  // namespace
