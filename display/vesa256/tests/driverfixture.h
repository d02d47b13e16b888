// DISPVESA under test: the virtual-driver fixture with a VESA BIOS, loading DISPVESA.DDL.
#pragma once

#include "vdfixture.h"
#include "vesa256/dispvesa.h"

namespace vesa256 {

using Bytes = std::vector<uint8_t>;
using DriverOptions = VdDriverOptions;

class DriverFixture : public VdDriverFixture {
 public:
  DriverFixture() : VdDriverFixture(DispVesaModule(), "DISPVESA.DDL") {}

  DispVesa* driver() { return data<DispVesa>(); }
};

}  // namespace vesa256
