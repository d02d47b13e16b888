/*
 * Runs the C library's file, directory, clock, console and reboot services against a real machine
 * object and checks both what they return and what they leave behind. Most tests build a fresh
 * ClibWorld, prepare files on the host folder or through the library, call through the ClibTable
 * function table, and then look at the host folder, the screen memory or the recorded DOS calls.
 * The table-driven tests differ in one point: some take a new world per row, while the remove and
 * directory test runs its rows in one world, so their order matters. Tests that add a host folder
 * of their own also remove it, since ClibWorld deletes just its own.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clib_world.h"
#include "dosrecorder.h"

namespace {

// Gives a failing row its flags as four hex digits, the form the table uses; a uint16_t needs at
// most four digits and a NUL, so eight bytes are enough.
std::string HexFlags(uint16_t flags) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", flags);
  return text;
}

// ClibOpen's flags against files that exist (holding "OLD") or not.
TEST(ClibFiles, OpenFlagTable) {
  struct Case {
    uint16_t flags;
    bool exists;
    bool opens;
    const char* after;  // contents after the open; null: the file does not exist
  };
  // Read the flags as bits: the low two select the access, 0x0008 keeps the contents, 0x0100
  // creates, 0x0200 truncates and 0x0400 is exclusive. So 0x0501 is exclusive, create and write,
  // and 0x0209 is truncate, keep and write.
  const Case cases[] = {
      {0x0000, true, true, "OLD"},  // read
      {0x0000, false, false, nullptr},
      {0x0001, true, true, "OLD"},  // write: no truncation by itself
      {0x0002, false, false, nullptr},
      {0x0101, false, true, ""},    // create when missing
      {0x0101, true, true, ""},     // create without keep: deleted and created anew
      {0x0109, true, true, "OLD"},  // create and keep: appending
      {0x0109, false, true, ""},
      {0x0501, true, false, "OLD"},  // create exclusive: fails when it exists
      {0x0501, false, true, ""},
      {0x0401, true, true, "OLD"},      // exclusive alone means nothing
      {0x0201, true, true, ""},         // truncate
      {0x0201, false, false, nullptr},  // truncate alone fails on a missing file
      {0x0209, true, true, "OLD"},      // truncate with keep: contents kept
      {0x0102, true, true, ""},
      {0x8102, false, true, ""},  // untranslated, create, read-write (the disk cache)
  };
  for (const Case& k : cases) {
    // A new world per row gives an empty drive, so a file made by one row cannot count as existing
    // in the next.
    ClibWorld w;
    const VntClib* c = w.clib();
    if (k.exists) w.WriteHostFile("FILE.DAT", "OLD");
    int handle = c->ClibOpen("C:\\FILE.DAT", k.flags);
    EXPECT_EQ(handle >= 0, k.opens) << HexFlags(k.flags) << (k.exists ? " existing" : " missing");
    if (handle >= 0) {
      // The access bits hold: a read-only handle cannot write, a write-only one cannot read.
      char byte;
      // 0 is read, 1 is write and 2 is both; 0x8102 & 3 gives 2, so that handle must pass the
      // write check and the read check.
      int access = k.flags & 3;
      EXPECT_EQ(c->ClibWrite(handle, "N", 1) == 1, access != 0) << HexFlags(k.flags);
      c->ClibSeek(handle, 0, 0);
      EXPECT_EQ(c->ClibReadText(handle, &byte, 1) >= 0, access != 1) << HexFlags(k.flags);
      EXPECT_EQ(c->ClibClose(handle), 0);
      if (access != 0) {
        // The one-byte write lands at offset 0, also with the keep bit: "OLD" turns into "NLD",
        // and an empty file into "N". The empty case is separate because substr(1) on an empty
        // string throws.
        std::string want =
            std::string(k.after).empty() ? "N" : "N" + std::string(k.after).substr(1);
        EXPECT_EQ(w.ReadHostFile("FILE.DAT"), want) << HexFlags(k.flags);
        continue;
      }
    }
    // Reached by opens that failed and by read-only handles, neither of which may change the file.
    // A failed 0x0501 must leave "OLD", and a failed 0x0201 must not create anything.
    EXPECT_EQ(w.HostFileExists("FILE.DAT"), k.after != nullptr) << HexFlags(k.flags);
    if (k.after != nullptr) {
      EXPECT_EQ(w.ReadHostFile("FILE.DAT"), k.after) << HexFlags(k.flags);
    }
  }
}

// Create without keep and plain truncate would both destroy the contents, so each must be refused
// before the file is touched; "KEEP" is read back from the host to prove it. Opening for reading
// stays possible.
TEST(ClibFiles, OpenRefusesAReadOnlyFileForRecreation) {
  ClibWorld w;
  const VntClib* c = w.clib();
  w.WriteHostFile("RO.DAT", "KEEP");
  ASSERT_EQ(c->ClibSetAttributes("RO.DAT", machine::kAttrReadOnly), 0);
  EXPECT_EQ(c->ClibOpen("RO.DAT", 0x0101), -1);
  EXPECT_EQ(c->ClibOpen("RO.DAT", 0x0201), -1);
  EXPECT_EQ(w.ReadHostFile("RO.DAT"), "KEEP");
  int h = c->ClibOpen("RO.DAT", 0x0000);
  EXPECT_GE(h, 0);
  EXPECT_EQ(c->ClibClose(h), 0);
  // ClibAccess: existence, and for mode 2 writability.
  w.WriteHostFile("RW.DAT", "x");
  EXPECT_EQ(c->ClibAccess("RO.DAT", 0), 0);
  EXPECT_EQ(c->ClibAccess("RO.DAT", 2), -1);
  EXPECT_EQ(c->ClibAccess("RW.DAT", 2), 0);
  EXPECT_EQ(c->ClibAccess("NONE.DAT", 0), -1);
  EXPECT_EQ(c->ClibAccess(nullptr, 0), -1);
}

// A chunk that ends in CR makes the library look at one more byte. If that is LF, the pair becomes
// a single "\n" and the LF is consumed; otherwise the CR is returned and the byte must remain
// unread.
TEST(ClibFiles, ReadTextJoinsCrLfAlsoAcrossReads) {
  struct Case {
    std::string file;
    uint16_t chunk;
    std::vector<std::string> reads;
  };
  // In "ab\r\r\nc" with chunks of 3, the first read ends at the first CR and finds another CR
  // behind it, so "ab\r" is returned. The second read takes "\r\nc" and joins it to "\nc": two
  // characters from three bytes, so a count below the chunk size does not mean the end of the
  // file.
  const Case
      cases[] =
          {
              {"ab\r\ncd\r\n", 100, {"ab\ncd\n"}},
              {"ab\r\ncd", 3, {"ab\n", "cd"}},  // the CR ends the first read, its LF follows
              {"ab\rxcd", 3, {"ab\r", "xcd"}},  // a lone CR: the next byte stays for the next read
              {"ab\r\r\nc", 3, {"ab\r", "\nc"}},
              {"\r\n\r\n", 1, {"\n", "\n"}},
              {"x\r", 2, {"x\r"}},
          };
  for (const Case& k : cases) {
    ClibWorld w;
    const VntClib* c = w.clib();
    w.WriteHostFile("T.TXT", k.file);
    int h = c->ClibOpen("T.TXT", 0);
    ASSERT_GE(h, 0);
    std::vector<std::string> reads;
    char buffer[128];
    int n;
    while ((n = c->ClibReadText(h, buffer, k.chunk)) > 0) reads.emplace_back(buffer, n);
    // The loop also stops on -1, so this check tells a clean end of file from a failed read.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(reads, k.reads) << k.file.size() << " bytes in chunks of " << k.chunk;
    EXPECT_EQ(c->ClibClose(h), 0);
  }
}

TEST(ClibFiles, BadHandlesGiveMinusOne) {
  ClibWorld w;
  const VntClib* c = w.clib();
  char b[4];
  // 77 is a possible handle that is not open. 70000 does not fit in 16 bits and would turn into
  // 4464 if cut, so the range has to be checked before the handle is narrowed.
  for (int handle : {-1, 77, 70000}) {
    EXPECT_EQ(c->ClibReadText(handle, b, 4), -1) << handle;
    EXPECT_EQ(c->ClibWrite(handle, b, 4), -1) << handle;
    EXPECT_EQ(c->ClibClose(handle), -1) << handle;
    EXPECT_EQ(c->ClibSeek(handle, 0, 0), -1) << handle;
    // Commit reports failure as a nonzero value, not necessarily -1 as the calls above do.
    EXPECT_NE(c->ClibCommit(handle), 0) << handle;
  }
}

TEST(ClibFiles, HandleServicesReachDos) {
  ClibWorld w;
  const VntClib* c = w.clib();
  uint16_t h = 0;
  ASSERT_EQ(c->ClibDosCreate("C:\\NEW.DAT", 0, &h), 0);
  uint16_t done = 0;
  EXPECT_EQ(c->ClibDosWrite(h, "hello world", 11, &done), 0);
  EXPECT_EQ(done, 11);
  EXPECT_EQ(c->ClibCommit(h), 0);
  // Origin 2 counts from the end and origin 1 from the current position, so the file of 11 bytes
  // gives 11 and then 11 - 5 = 6.
  EXPECT_EQ(c->ClibSeek(h, 0, 2), 11);
  EXPECT_EQ(c->ClibSeek(h, -5, 1), 6);
  // Set after the last write and read back through a new handle, so the stamp must survive the
  // close. DOS stores seconds in steps of two; 58 is even and comes back exactly.
  EXPECT_EQ(
      c->ClibSetFileTime(h, machine::DosDateWord(1999, 12, 31), machine::DosTimeWord(23, 59, 58)),
      0);
  EXPECT_EQ(c->ClibDosClose(h), 0);
  ASSERT_EQ(c->ClibDosOpen("NEW.DAT", machine::kOpenRead, &h), 0);
  char buffer[16] = {};
  EXPECT_EQ(c->ClibDosRead(h, buffer, sizeof buffer, &done), 0);
  EXPECT_EQ(std::string(buffer, done), "hello world");
  uint16_t date = 0, time = 0;
  EXPECT_EQ(c->ClibGetFileTime(h, &date, &time), 0);
  EXPECT_EQ(date, machine::DosDateWord(1999, 12, 31));
  EXPECT_EQ(time, machine::DosTimeWord(23, 59, 58));
  EXPECT_EQ(c->ClibDosClose(h), 0);
  // h still holds the number of the handle just closed, so the second close must be refused by
  // DOS.
  EXPECT_EQ(c->ClibDosClose(h), machine::kDosErrInvalidHandle);

  EXPECT_EQ(c->ClibDosCreateNew("NEW.DAT", 0, &h), machine::kDosErrFileExists);
  EXPECT_EQ(c->ClibDosOpen("NONE.DAT", 0, &h), machine::kDosErrFileNotFound);
  ClibExtendedErrorRecord e{};
  EXPECT_EQ(c->ClibExtendedError(&e), machine::kDosErrFileNotFound);
  // A null record is allowed and gives the code alone. The same answer a second time shows that
  // asking does not clear the error.
  EXPECT_EQ(c->ClibExtendedError(nullptr), machine::kDosErrFileNotFound);

  EXPECT_EQ(c->ClibRename("NEW.DAT", "MOVED.DAT"), 0);
  uint16_t attributes = 0;
  EXPECT_EQ(c->ClibGetAttributes("MOVED.DAT", &attributes), 0);
  EXPECT_EQ(c->ClibGetAttributes("NEW.DAT", &attributes), machine::kDosErrFileNotFound);
  EXPECT_EQ(c->ClibDosCreate("SECOND.DAT", 0, &h), 0);
  EXPECT_EQ(c->ClibDosClose(h), 0);

  ClibFindRecord found{};
  std::vector<std::string> names;
  // The record carries the search from one call to the next, so the same one is passed on; a
  // nonzero result ends the loop.
  for (uint16_t e2 = c->ClibFindFirst("C:\\*.DAT", 0, &found); e2 == 0;
       e2 = c->ClibFindNext(&found)) {
    names.push_back(found.name);
  }
  // The order in which the search returns names is not part of the check.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"MOVED.DAT", "SECOND.DAT"}));
  EXPECT_EQ(c->ClibDosDelete("MOVED.DAT"), 0);
  EXPECT_EQ(c->ClibDosDelete("MOVED.DAT"), machine::kDosErrFileNotFound);
}

TEST(ClibFiles, RemoveAndDirectoriesKeepTheErrorNumber) {
  ClibWorld w;
  const VntClib* c = w.clib();
  w.WriteHostFile("FILE.TXT", "x");
  w.WriteHostFile("RO.TXT", "x");
  ASSERT_EQ(c->ClibSetAttributes("RO.TXT", machine::kAttrReadOnly), 0);
  struct Case {
    const char* what;
    // A pointer to a member of the table that is itself a function pointer: c->*k.call fetches the
    // function, which then takes just the path.
    int (*VntClib::*call)(const char*);
    const char* path;
    int result;
    int error_number;  // kept when the result is 1
  };
  // The rows build on each other. SUB must exist before INNER can be made in it, INNER makes SUB a
  // full directory, and FILE.TXT has to survive the attempt to remove it as a directory before it
  // is deleted.
  const Case cases[] = {
      {"make", &VntClib::ClibMakeDirectory, "SUB", 0, 0},
      {"make twice", &VntClib::ClibMakeDirectory, "SUB", 1, 13},
      {"make below a missing one", &VntClib::ClibMakeDirectory, "NONE\\SUB", 1, 2},
      {"make in a sub-directory", &VntClib::ClibMakeDirectory, "SUB\\INNER", 0, 0},
      {"remove a full directory", &VntClib::ClibRemoveDirectory, "SUB", 1, 13},
      {"remove a file as directory", &VntClib::ClibRemoveDirectory, "FILE.TXT", 1, 2},
      {"remove the inner one", &VntClib::ClibRemoveDirectory, "SUB\\INNER", 0, 0},
      {"remove a missing one", &VntClib::ClibRemoveDirectory, "NONE", 1, 2},
      {"remove a file", &VntClib::ClibRemove, "FILE.TXT", 0, 0},
      {"remove it again", &VntClib::ClibRemove, "FILE.TXT", 1, 2},
      {"remove a read-only file", &VntClib::ClibRemove, "RO.TXT", 1, 13},
      {"remove a directory as file", &VntClib::ClibRemove, "SUB", 1, 13},
      {"remove in a missing directory", &VntClib::ClibRemove, "NONE\\X.TXT", 1, 2},
      {"remove a device", &VntClib::ClibRemove, "NUL", 1, 13},
      {"remove with a bad drive", &VntClib::ClibRemove, "Q:\\X.TXT", 1, 2},
  };
  // Holds the error number of the last failure. After "make below a missing one" it is 2, and the
  // successful row that follows must still read 2, not 0.
  int kept = 0;
  for (const Case& k : cases) {
    EXPECT_EQ((c->*k.call)(k.path), k.result) << k.what;
    if (k.result != 0) kept = k.error_number;
    EXPECT_EQ(c->ClibGetErrno(), kept) << k.what;  // success leaves the number as it was
  }
}

TEST(ClibFiles, TheBootDriveIsWhatDosAnswers) {
  struct Case {
    uint8_t dos_major;
    char boot_drive;
    uint16_t answer;  // 0: DOS 3 knows no boot-drive call
  };
  const Case cases[] = {{6, 'D', 4}, {4, 'A', 1}, {3, 'A', 0}};
  for (const Case& k : cases) {
    // The change runs inside the ClibWorld constructor before the machine is built, so capturing k
    // by reference is fine. Drives are numbered from 1: 'A' gives 1 and 'D' gives 4.
    ClibWorld w([&](machine::MachineConfig& cfg) {
      cfg.dos_major = k.dos_major;
      cfg.boot_drive = k.boot_drive;
    });
    EXPECT_EQ(w.clib()->ClibGetBootDrive(), k.answer) << "DOS " << int{k.dos_major};
  }
}

TEST(ClibFiles, CurrentDirectoriesAndDrives) {
  std::string d_folder;
  // Drive D needs its own host folder, made while the configuration is still open to change. The
  // name is kept outside the lambda because the test itself must delete the folder at the end.
  ClibWorld w([&](machine::MachineConfig& cfg) {
    char pattern[] = "/tmp/clibtest-d-XXXXXX";
    d_folder = mkdtemp(pattern);
    cfg.drives.push_back({'D', d_folder, false, 0xD15C0000});
  });
  const VntClib* c = w.clib();
  char buffer[80];
  EXPECT_STREQ(c->ClibGetCwd(buffer, sizeof buffer), "C:\\");
  EXPECT_EQ(c->ClibGetDrive(), 3);
  EXPECT_EQ(c->ClibGetBootDrive(), 3);
  ASSERT_EQ(c->ClibMakeDirectory("SUB"), 0);
  ASSERT_EQ(c->ClibMakeDirectory("SUB\\DEEPER"), 0);
  EXPECT_EQ(c->ClibChangeDirectory("SUB\\DEEPER"), 0);
  EXPECT_STREQ(c->ClibGetCwd(buffer, sizeof buffer), "C:\\SUB\\DEEPER");
  // Too small for "C:\SUB\DEEPER" and its NUL (14 bytes).
  EXPECT_EQ(c->ClibGetCwd(buffer, 13), nullptr);
  EXPECT_STREQ(c->ClibGetCwd(buffer, 14), "C:\\SUB\\DEEPER");
  // Without a buffer one of the given size comes from the heap.
  char* allocated = c->ClibGetCwd(nullptr, 100);
  ASSERT_NE(allocated, nullptr);
  EXPECT_STREQ(allocated, "C:\\SUB\\DEEPER");
  EXPECT_GE(c->ClibMsize(allocated), 100u);
  EXPECT_EQ(c->ClibFree(allocated), 0);
  uint32_t free_before = 0, free_after = 0;
  c->ClibHeapStats(nullptr, &free_before, nullptr);
  EXPECT_EQ(c->ClibGetCwd(nullptr, 5), nullptr);  // too small: nothing is kept
  c->ClibHeapStats(nullptr, &free_after, nullptr);
  EXPECT_EQ(free_after, free_before);

  // A drive letter changes the drive first.
  ASSERT_EQ(c->ClibMakeDirectory("D:\\WORK"), 0);
  // The lower-case letter is accepted, and the directory is reported with a capital one. C keeps
  // its own current directory meanwhile, which the next lookup reads without switching back.
  EXPECT_EQ(c->ClibChangeDirectory("d:\\WORK"), 0);
  EXPECT_EQ(c->ClibGetDrive(), 4);
  EXPECT_STREQ(c->ClibGetCwd(buffer, sizeof buffer), "D:\\WORK");
  char* on_c = c->ClibGetDriveDirectory(3, 64);
  ASSERT_NE(on_c, nullptr);
  EXPECT_STREQ(on_c, "C:\\SUB\\DEEPER");
  c->ClibFree(on_c);
  // Drive 0 stands for the current drive, now D. As with drive 3 above, the text is a heap block
  // that the caller frees.
  char* current = c->ClibGetDriveDirectory(0, 64);
  ASSERT_NE(current, nullptr);
  EXPECT_STREQ(current, "D:\\WORK");
  c->ClibFree(current);
  EXPECT_EQ(c->ClibGetDriveDirectory(5, 64), nullptr);  // E: is not there
  EXPECT_EQ(c->ClibGetDriveDirectory(3, 4), nullptr);
  EXPECT_EQ(c->ClibChangeDirectory("C:"), 0);
  EXPECT_EQ(c->ClibGetDrive(), 3);
  // A failed change gives the DOS error code and must leave the current drive as it was.
  EXPECT_EQ(c->ClibChangeDirectory("Q:\\"), machine::kDosErrInvalidDrive);
  EXPECT_EQ(c->ClibGetDrive(), 3);
  EXPECT_EQ(c->ClibChangeDirectory("NOWHERE"), machine::kDosErrPathNotFound);
  EXPECT_EQ(c->ClibChangeDirectory("\\"), 0);
  EXPECT_STREQ(c->ClibGetCwd(buffer, sizeof buffer), "C:\\");

  uint32_t serial = 0;
  EXPECT_EQ(c->ClibGetMediaId(4, &serial), 0);
  EXPECT_EQ(serial, 0xD15C0000u);
  // 0 means the current drive, which is C again after the change to "C:", so this is the serial
  // number ClibWorld gave drive C.
  EXPECT_EQ(c->ClibGetMediaId(0, &serial), 0);
  EXPECT_EQ(serial, 0x1234ABCDu);
  EXPECT_EQ(c->ClibGetMediaId(9, &serial), machine::kDosErrInvalidDrive);
  ClibDiskFreeRecord disk{};
  EXPECT_EQ(c->ClibDiskFree(3, &disk), 0);
  EXPECT_EQ(disk.bytes_per_sector, 512);
  EXPECT_GT(disk.total_clusters, 0);
  EXPECT_LE(disk.available_clusters, disk.total_clusters);
  // Unlike the media id call, which returns the DOS error, this one reports a missing drive as -1.
  EXPECT_EQ(c->ClibDiskFree(9, &disk), -1);
  std::error_code ignored;
  std::filesystem::remove_all(d_folder, ignored);
}

TEST(ClibFiles, ClockGivesTimeAndDate) {
  ClibWorld w([](machine::MachineConfig& cfg) {
    cfg.start_time_given = true;
    cfg.start_date.year = 2024;
    cfg.start_date.month = 2;
    cfg.start_date.day = 29;
    // 13:45:30.5 as milliseconds since midnight: 825 minutes are 49,500 seconds, plus 30, times
    // 1000, plus 500 gives 49,530,500.
    cfg.start_ms_of_day = ((13 * 60 + 45) * 60 + 30) * 1000 + 500;
  });
  const VntClib* c = w.clib();
  ClibTime t{};
  ClibDate d{};
  c->ClibGetTime(&t);
  c->ClibGetDate(&d);
  EXPECT_EQ(t.hour, 13);
  EXPECT_EQ(t.minute, 45);
  EXPECT_EQ(t.second, 30);
  // A tick lasts about 55 ms, or 5.5 hundredths, so the time read can be off by that much; 6
  // covers one tick.
  EXPECT_NEAR(t.hundredths, 50, 6);  // the DOS clock counts in timer ticks
  EXPECT_EQ(d.day, 29);
  EXPECT_EQ(d.month, 2);
  EXPECT_EQ(d.year, 2024);
  EXPECT_EQ(d.weekday, 4);  // a Thursday
}

// The clock comes from DOS's get date and get time, each character from direct console output;
// 255, which would read a key instead, is never passed.
TEST(ClibFiles, ClockAndConsoleAreDosCalls) {
  using Call = machine::DosRecorder::Call;
  ClibWorld w;
  // Created after the world, so the calls made while the library starts are not in the list.
  machine::DosRecorder dos(w.machine());
  ClibTime t{};
  ClibDate d{};
  w.clib()->ClibGetTime(&t);
  w.clib()->ClibGetDate(&d);
  w.clib()->ClibPutChar('A');
  w.clib()->ClibPutChar(255);
  w.clib()->ClibPutChar('\n');
  // Five library calls leave four DOS calls, as 255 makes none. The line feed goes out alone;
  // ClibPutChar adds no CR.
  EXPECT_EQ(
      dos.Calls(),
      (std::vector<Call>{
          {.ax = 0x2C00}, {.ax = 0x2A00}, {.ax = 0x0600, .dx = 'A'}, {.ax = 0x0600, .dx = '\n'}}));
}

TEST(ClibFiles, ConsoleOutput) {
  ClibWorld w;
  const VntClib* c = w.clib();
  // The console may already hold text from the start, so the comparison takes just what is added
  // after this point.
  const std::string before = w.machine().console().mirrored();
  EXPECT_EQ(c->ClibPutChar('A'), 'A');
  EXPECT_EQ(c->ClibPutChar(255), 255);  // not written
  // "-7" is 2 characters, "ok" padded to three is 3, "BEEF" is 4, and the two bars make 11.
  EXPECT_EQ(c->ClibPrintf("%d|%-3s|%04X", -7, "ok", 0xBEEF), 11);
  EXPECT_EQ(w.machine().console().mirrored().substr(before.size()), "A-7|ok |BEEF");
  const uint8_t* screen = w.machine().arena().At(machine::kTextMemoryColour);
  // Text memory holds a character byte and then an attribute byte for each cell, so the second
  // character is at index 2.
  EXPECT_EQ(screen[0], 'A');
  EXPECT_EQ(screen[2], '-');
  // Formatting into the 256-byte buffer is cut, never overrun.
  const std::string long_text(400, 'z');
  // 400 characters are cut to 255, which leaves one byte of the buffer for the NUL.
  EXPECT_EQ(c->ClibPrintf("%s", long_text.c_str()), 255);

  char buffer[64];
  // 5 for the padded number, 4 for CAFE, 6 for <null>, 2 bars and 2 for the line end make 19: the
  // formatter writes "\n" as CR LF and a null string as <null>.
  EXPECT_EQ(c->ClibSprintf(buffer, "%5d|%lX|%s\n", -42, uint32_t{0xCAFE},
                           static_cast<const char*>(nullptr)),
            19);
  EXPECT_STREQ(buffer, "  -42|CAFE|<null>\r\n");
}

// Builds the machine by hand because ClibWorld starts the library in its constructor, and the int
// 24h vector must be read before that to prove that ClibInit replaces it and ClibShutdown puts it
// back.
TEST(ClibFiles, CriticalErrorHandlerKeepsTheCodeAndFails) {
  machine::MachineConfig cfg;
  cfg.clock_mode = machine::ClockMode::kVirtual;
  machine::Machine m(cfg);
  m.StartProgram("C:\\FARSCOPE.EXE", "");
  const machine::InterruptVector dos_handler = m.pic().GetVector(0x24);
  // The element type gives the state its alignment, and the added element makes up for the
  // division rounding down.
  std::vector<std::max_align_t> storage(ClibStateSize() / sizeof(std::max_align_t) + 1);
  ASSERT_EQ(ClibInit(storage.data(), nullptr), 0);
  const VntClib* c = ClibTable();
  uint16_t* word = c->ClibCriticalErrorCode();
  ASSERT_NE(word, nullptr);
  EXPECT_EQ(*word, 0xFFFF);  // nothing recorded yet
  EXPECT_NE(m.pic().GetVector(0x24), dos_handler);
  machine::Regs r;
  r.ax = 0x8000;  // a device
  r.di = 0x1502;  // drive not ready, with a high byte that is not part of the code
  m.pic().Int(0x24, r);
  EXPECT_EQ(r.al(), 3);  // fail
  // The pointer obtained earlier refers to the live word, so it shows the new code without another
  // call: DI 0x1502 is reduced to its low byte, 0x02.
  EXPECT_EQ(*word, 0x0002);
  ClibShutdown();
  EXPECT_EQ(m.pic().GetVector(0x24), dos_handler);
}

// Ends the process from inside the reset, so control never returns to ClibReboot. The exit code
// carries the result to the death test: 42 when the flag was already stored, 1 when it was not.
void ResetHandler(void* context) {
  auto* m = static_cast<machine::Machine*>(context);
  // The reset flag tells the BIOS to skip the memory test.
  std::_Exit(m->arena().Read16(machine::kBdaResetFlag) == 0x1234 ? 42 : 1);
}

// The reboot is a jump to the processor's start address, with the reset flag stored first.
TEST(ClibFiles, RebootJumpsToTheStartAddress) {
  ClibWorld w;
  struct Jump {
    // Copies the flag to 0x500 at the moment of the jump. Reading the flag after ClibReboot
    // returns could not show that it was stored before the jump.
    static void Taken(void* context, machine::Regs&) {
      auto* m = static_cast<machine::Machine*>(context);
      m->arena().Write16(0x500, m->arena().Read16(machine::kBdaResetFlag));
    }
  };
  w.machine().RegisterFarEntry(machine::FarPtr{0xFFFF, 0x0000}, &Jump::Taken, &w.machine());
  w.machine().arena().Write16(0x500, 0);
  w.clib()->ClibReboot();
  EXPECT_EQ(w.machine().arena().Read16(0x500), 0x1234);
}

TEST(ClibFilesDeathTest, RebootSetsTheResetFlagAndResetsTheMachine) {
  ClibWorld w;
  w.machine().SetResetHandler(&ResetHandler, &w.machine());
  // The statement runs in a child process, because the handler ends the process it runs in; the
  // parent sees just the exit code.
  EXPECT_EXIT(w.clib()->ClibReboot(), ::testing::ExitedWithCode(42), "");
}

}  // namespace
