// DOS paths through a mapped drive, by int 21h as a program calls DOS: open, create, delete,
// rename, directories, attributes, find-first and writes, with any bytes as the path (`..`,
// drive letters, device names, a link inside the drive that leads out of it, odd bytes). The
// oracle: nothing outside the drive's folder changes, and nothing is created beside it.
//
// Input: operations, each an operation byte, a length byte n and n bytes of path; a rename also
// takes a second length and path.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "machine/machine.h"
#include "machine/regs.h"

namespace fs = std::filesystem;

namespace {

constexpr uint16_t kPathSegment = 0x5000;  // the first path at 5000:0000, the second at 5000:0100

// The int 21h functions (AX) by operation; each takes its path at DS:DX.
constexpr uint16_t kCalls[] = {
    0x3D02,  // open for reading and writing
    0x3C00,  // create
    0x5B00,  // create new
    0x4100,  // delete
    0x5600,  // rename (the new name at ES:DI)
    0x3900,  // make directory
    0x3A00,  // remove directory
    0x3B00,  // change directory
    0x4300,  // get attributes
    0x4301,  // set attributes
    0x4E00,  // find first
    0x4000,  // write (to the last handle opened; the path's bytes are the data)
};
constexpr uint8_t kCallCount = sizeof kCalls / sizeof kCalls[0];
constexpr uint8_t kCreateNew = 2, kRename = 4, kSetAttributes = 9, kFindFirst = 10, kWrite = 11;

// Every entry below `root` except the drive's folder: its kind, size, mode and contents.
std::map<std::string, std::string> Snapshot(const fs::path& root, const fs::path& drive) {
  std::map<std::string, std::string> out;
  std::error_code e;
  for (auto it = fs::recursive_directory_iterator(root, e);
       it != fs::recursive_directory_iterator(); it.increment(e)) {
    if (e) break;
    const fs::path& p = it->path();
    if (p == drive) {
      it.disable_recursion_pending();
      continue;
    }
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) continue;
    std::string what = std::to_string(st.st_mode) + ":" + std::to_string(st.st_size) + ":";
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(p, std::ios::binary);
      what.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else if (S_ISLNK(st.st_mode)) {
      what += fs::read_symlink(p, e).string();
      it.disable_recursion_pending();
    }
    out[p.string()] = what;
  }
  return out;
}

void PutPath(machine::Arena& a, uint32_t at, const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i) a.Write8(at + static_cast<uint32_t>(i), bytes[i]);
  a.Write8(at + static_cast<uint32_t>(n), 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string pattern = (fs::temp_directory_path() / "dospathfuzz-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return 0;
  const fs::path root = pattern;
  const fs::path drive = root / "drive";
  std::error_code e;
  fs::create_directories(drive / "SUB", e);
  fs::create_directories(root / "outside", e);
  std::ofstream(drive / "FILE.TXT") << "inside";
  std::ofstream(drive / "SUB" / "DEEP.TXT") << "deep";
  std::ofstream(root / "outside" / "SECRET.TXT") << "secret";
  std::ofstream(root / "BESIDE.TXT") << "beside";
  fs::create_directory_symlink(root / "outside", drive / "LINK", e);
  fs::create_symlink(root / "outside" / "SECRET.TXT", drive / "FILELINK.TXT", e);
  const auto before = Snapshot(root, drive);
  {
    machine::MachineConfig cfg;
    cfg.clock_mode = machine::ClockMode::kVirtual;
    cfg.drives = {{'C', drive.string(), false, 0}};
    machine::Machine m(cfg);
    m.StartProgram("C:\\FARSCOPE.EXE", "");
    machine::Arena& a = m.arena();
    uint16_t handle = 0;
    for (size_t at = 0; at + 2 <= size;) {
      const uint8_t op = data[at];
      const size_t n = std::min<size_t>(data[at + 1], size - at - 2);
      PutPath(a, uint32_t{kPathSegment} << 4, data + at + 2, n);
      at += 2 + n;
      machine::Regs r;
      r.ds = kPathSegment;
      r.dx = 0;
      const uint8_t call = op % kCallCount;
      r.ax = kCalls[call];
      if (call == kRename) {  // the second path follows
        const size_t m2 = at < size ? std::min<size_t>(data[at], size - at - 1) : 0;
        PutPath(a, (uint32_t{kPathSegment} << 4) + 0x100, data + at + 1, m2);
        at += at < size ? 1 + m2 : 0;
        r.es = kPathSegment;
        r.di = 0x100;
      } else if (call == kSetAttributes) {
        r.cx = op & 0x27;  // read-only, hidden, system, archive
      } else if (call == kFindFirst) {
        r.cx = 0x37;                // everything
      } else if (call == kWrite) {  // the path's bytes to the last handle opened, then close it
        r.bx = handle;
        r.cx = static_cast<uint16_t>(n);
        m.Int(0x21, r);
        r = machine::Regs();
        r.ax = 0x3E00;
        r.bx = handle;
      }
      m.Int(0x21, r);
      if (call <= kCreateNew && !r.carry()) handle = r.ax;
    }
  }
  const auto after = Snapshot(root, drive);
  if (before != after) std::abort();
  // Attributes set through DOS may have taken the owner's write right: give it back first.
  for (auto it = fs::recursive_directory_iterator(root, e);
       it != fs::recursive_directory_iterator(); it.increment(e)) {
    if (e) break;
    if (!it->is_symlink())
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, e);
  }
  fs::remove_all(root, e);
  return 0;
}
