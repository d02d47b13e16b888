// The engine procedures the connection loader calls, through the attached EngProcedureTable.
#include "engine/sesscore.h"
#include "internal.h"

namespace hostconn {

namespace {

// The block a driver gets while it reads settings before the image applies: no lines.
const char kEmptyFallback[2] = {'\0', '\0'};

Status Load(Status (*procedure)(uint16_t, EngDriverLoadRecord*), uint16_t handle, const char* file,
            const char* image) {
  EngDriverLoadRecord record{};
  record.file_name = file;
  record.image = image;
  return procedure(handle, &record);
}

}  // namespace

Status EngineApplySettings(uint16_t handle, const char* image) {
  // The engine takes the host's program name with the image and keeps a copy of the image.
  return Load(Env().engine->EngApplySettings, handle, "farscope.exe", image);
}

Status EngineLoadPd(uint16_t handle, const char* file) {
  return Load(Env().engine->EngLoadPd, handle, file, kEmptyFallback);
}

Status EngineLoadWd(uint16_t handle, const char* file) {
  return Load(Env().engine->EngLoadWd, handle, file, kEmptyFallback);
}

Status EngineLoadVd(uint16_t handle, const char* file) {
  return Load(Env().engine->EngLoadVd, handle, file, kEmptyFallback);
}

Status EngineUnloadDrivers(uint16_t handle) {
  return Env().engine->EngUnloadDrivers(handle);
}

}  // namespace hostconn
