// The fixture of the NetBIOS modules' tests: the engine's libraries over a machine whose NetBIOS
// has the test's LANAs and names, and the module files of the build.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "machine/netbios.h"
#include "nbpeer.h"
#include "tdharness.h"

class NbFixture : public ::testing::Test {
 protected:
  NbFixture() : h_(FARSCOPE_TEST_MODULE_DIR) {}
  // NetBIOS with adapters on `lanas` and the directory `names` (replaces the one before).
  void NetBios(const std::vector<uint8_t>& lanas, const std::vector<machine::NetBiosName>& names) {
    netbios_.reset();
    machine::NetBiosSettings settings;
    settings.present = true;
    settings.lanas = lanas;
    settings.names = names;
    netbios_ = std::make_unique<machine::NetBios>(h_.m(), settings);
  }

  TdHarness h_;
  std::unique_ptr<machine::NetBios> netbios_;
};
