// MemIniImage: the one encoder and its decoder. The input, read as INI lines, is built into an
// image (sections from "[name]" lines, every other non-empty line a key line); the oracle is that
// VNTMEMINI, given the image, answers each key with the value of its first line in the first
// section of its name. The input is also handed to VNTMEMINI as it stands (a block ending in
// NULs, which is what the library takes), and every lookup stays within its buffer.
#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/memimage.h"
#include "engine/vntmemini.h"
#include "fuzzmachine.h"

namespace {

struct Section {
  std::string name;
  std::vector<std::string> lines;
};

std::vector<Section> Sections(const std::string& text) {
  std::vector<Section> out;
  size_t at = 0;
  while (at <= text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    if (line[0] == '[') {
      const size_t close = line.find(']');
      out.push_back(
          {line.substr(1, close == std::string::npos ? std::string::npos : close - 1), {}});
    } else if (!out.empty()) {
      out.back().lines.push_back(line);
    }
  }
  return out;
}

void Lookups(const VntMemIni* ini, const char* section, const char* key) {
  for (uint16_t room : {uint16_t{1}, uint16_t{5}, uint16_t{200}}) {
    std::vector<char> buffer(room);
    // The buffer always holds a string; the result is its length unless a value did not fit
    // (the default then stays and the result is the value's length).
    const uint16_t n = ini->MemIniGetString(section, key, "dflt", buffer.data(), room);
    const size_t held = strnlen(buffer.data(), room);
    if (held >= room || (n < room && held != n)) std::abort();
  }
  ini->MemIniGetInt(section, key, 3);
  ini->MemIniGetLong(section, key, 3);
  ini->MemIniGetBool(section, key, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMemIniImageMax) return 0;
  FuzzMachine fm;
  if (fm.clib == nullptr) return 0;
  std::vector<std::max_align_t> storage(MemIniStateSize() / sizeof(std::max_align_t) + 1);
  if (MemIniInit(storage.data(), fm.clib) != STATUS_SUCCESS) return 0;
  const VntMemIni* ini = MemIniTable();

  // The input as a block.
  // Three NULs after it: the scan for the closing double NUL starts at the second byte.
  std::vector<char> block(data, data + size);
  block.insert(block.end(), 3, '\0');
  ini->MemIniSetImage(block.data());
  Lookups(ini, "Server", "Address");

  // The input as INI lines, built and read back.
  const std::string text = std::string(reinterpret_cast<const char*>(data), size).c_str();
  const std::vector<Section> sections = Sections(text);
  std::vector<std::vector<const char*>> lines(sections.size());
  std::vector<MemIniSection> records;
  for (size_t i = 0; i < sections.size(); ++i) {
    for (const std::string& l : sections[i].lines) lines[i].push_back(l.c_str());
    records.push_back(
        {sections[i].name.c_str(), lines[i].data(), static_cast<uint32_t>(lines[i].size())});
  }
  std::vector<char> image(kMemIniImageMax);
  uint32_t image_size = 0;
  if (!records.empty() &&
      MemIniImageBuild(records.data(), static_cast<uint32_t>(records.size()), image.data(),
                       static_cast<uint32_t>(image.size()), &image_size) == STATUS_SUCCESS) {
    if (MemIniImageSize(image.data()) != image_size) std::abort();
    if (ini->MemIniSetImage(image.data()) == 0) std::abort();
    for (size_t i = 0; i < sections.size(); ++i) {
      // Only the first section of a name is searched.
      bool first = true;
      for (size_t j = 0; j < i; ++j) {
        first = first && strcasecmp(sections[j].name.c_str(), sections[i].name.c_str()) != 0;
      }
      if (!first) continue;
      for (size_t k = 0; k < sections[i].lines.size(); ++k) {
        const std::string& line = sections[i].lines[k];
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        const std::string key = line.substr(0, eq);
        // The first line with this key gives the value.
        bool earlier = false;
        for (size_t j = 0; j < k; ++j) {
          earlier = earlier || strncasecmp(sections[i].lines[j].c_str(), (key + "=").c_str(),
                                           key.size() + 1) == 0;
        }
        if (earlier || key.find('=') != std::string::npos) continue;
        const std::string value = line.substr(eq + 1);
        std::vector<char> buffer(value.size() + 1);
        const uint16_t n =
            ini->MemIniGetString(sections[i].name.c_str(), key.c_str(), "", buffer.data(),
                                 static_cast<uint16_t>(buffer.size()));
        if (n != value.size() || value.compare(0, n, buffer.data(), n) != 0) std::abort();
      }
      Lookups(ini, sections[i].name.c_str(), "missing");
    }
  }
  ini->MemIniFreeImage();
  MemIniShutdown();
  return 0;
}
