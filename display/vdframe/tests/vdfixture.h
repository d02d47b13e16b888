// A display virtual driver under test: a machine with drive C in a scratch folder, the engine's
// libraries, the driver loaded from its module file through VNTMODULE, and a fake WinStation
// driver that answers the channel binding and keeps the channel input the driver registers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "display/pnmodinfo.h"
#include "display/vdframe.h"
#include "engine/drvinfo.h"
#include "engine/sesscore.h"
#include "engine/vntmodule.h"
#include "machine/machine.h"
#include "machine/overlay.h"
#include "machine/video.h"
#include "wd/wsdrv.h"

struct VdDriverOptions {
  // Lines of [Pictolan3.0] ("key=value").
  std::vector<std::string> settings;
  machine::VideoProfile video;
  bool mouse = true;
  bool xms = true;  // 15 MB of it
  // Files put on drive C before the open: name and contents.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  char current_drive = 'C';                   // drive B shows the same folder
  uint16_t channel_number = kDisplayChannel;  // the fake WinStation driver's answer
};

class VdDriverFixture {
 public:
  using Bytes = std::vector<uint8_t>;

  // The driver `module`, loaded from the module file `file` (a bare name).
  VdDriverFixture(const machine::ModuleDescriptor* module, const char* file);
  ~VdDriverFixture();
  VdDriverFixture(const VdDriverFixture&) = delete;
  VdDriverFixture& operator=(const VdDriverFixture&) = delete;

  // Builds the machine and the libraries and loads the driver; the open's status.
  Status Open(const VdDriverOptions& options = {});
  Status Close();

  Status Info(Bytes* record, uint16_t size, uint16_t* needed);
  Status Set(uint16_t info_class, const Bytes& data);
  Status Query(uint16_t info_class, Bytes* buffer, uint16_t* length);
  Status Poll();
  // One packet on the display channel.
  Status Input(const Bytes& packet);

  // The loaded driver's data `Data`, whose first member is its VdModule.
  template <typename Data>
  Data* data() {
    return reinterpret_cast<Data*>(VdModuleOf(static_cast<VdInstance*>(link.instance)));
  }

  machine::Machine& machine() { return *machine_; }
  std::vector<uint8_t> Framebuffer();
  uint16_t ScreenWidth();

  ModuleLink link{};
  VdOpenParams params{};
  VdChannelRegistration registration{};  // what the driver registered
  std::vector<uint16_t> wd_classes;      // what the driver asked of the WinStation driver
  uint16_t channel_number = kDisplayChannel;

 private:
  Status Call(uint16_t procedure, void* argument);

  const machine::ModuleDescriptor* module_;
  std::string file_;
  std::unique_ptr<machine::Machine> machine_;
  std::string folder_;
  std::vector<std::unique_ptr<std::max_align_t[]>> storage_;
  std::string fallback_;
  bool libraries_ = false;
  bool opened_ = false;
  ModuleLink wd_link_{};
};

// The resolution pairs of the mode area at `area` of a display driver's module-information
// record, read from the record's bytes.
std::vector<PnResolution> Pairs(const std::vector<uint8_t>& record, size_t area);
