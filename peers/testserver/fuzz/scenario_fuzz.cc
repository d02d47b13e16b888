// The test server's scenario files: any text through the scenario parser. A refused text says
// why; an accepted one keeps every step's bytes inside the scenario's data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "testserver/scenario.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto scenario = std::make_unique<TsScenario>();
  TsParseError error{};
  if (!TsScenarioParse(reinterpret_cast<const char*>(data), static_cast<uint32_t>(size),
                       scenario.get(), &error)) {
    if (error.message[0] == '\0') std::abort();
    return 0;
  }
  if (scenario->step_count > kTsMaxSteps || scenario->data_length > kTsMaxData) std::abort();
  for (uint32_t i = 0; i < scenario->step_count; ++i) {
    const TsStep& s = scenario->steps[i];
    if (s.data > scenario->data_length || s.data_length > scenario->data_length - s.data) {
      std::abort();
    }
  }
  return 0;
}
