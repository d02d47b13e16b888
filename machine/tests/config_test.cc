/*
 * Checks how the text of machine.cfg becomes a MachineConfig and how the file is found. The
 * parsing tests pass text straight to ParseMachineConfig with a base folder and look at the fields
 * or the error. The loading tests write real files into a temporary folder and steer
 * LoadMachineConfig with the FARSCOPE_MACHINE variable. That variable belongs to the whole
 * process, so each of them clears it before relying on the defaults. Describe turns a
 * configuration into one string, which lets the last test compare two of them at once.
 */
#include "machine/config.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace machine {
namespace {

// One text covers many keys and also some rules of form: [screen] appears twice and both parts
// count, comments may follow a value after a semicolon, and keys and values come in mixed case.
TEST(MachineConfig, ParsesEverySection) {
  const char* text =
      "# a test PC\n"
      "[memory]\n"
      "conventional_kb = 512\n"
      "first_mcb = 0900\n"
      "upper = C800-CFFF, D000-DFFF   ; two regions\n"
      "upper_owner = xms\n"
      "xms_kb = 4096\n"
      "ems = yes\n"
      "ems_kb = 1024\n"
      "ems_frame = C800\n"
      "[dos]\n"
      "version = 5.0\n"
      "files = 30\n"
      "boot_drive = d\n"
      "windows_nt = yes\n"
      "[drives]\n"
      "C = disk\n"
      "D = /abs/folder\n"
      "D.readonly = yes\n"
      "D.serial = 1234ABCD\n"
      "[clock]\n"
      "mode = virtual\n"
      "start = 2026-12-21 23:59:59.90\n"
      "[environment]\n"
      "tcp_cfg = C:\\NET\n"
      "[network]\n"
      "lanwp = yes\n"
      "mstcp = no\n"
      "remap_1494 = 127.0.0.1:5000\n"
      "workstation = OFFICE-7\n"
      "[serial]\n"
      "com2 = tcp:127.0.0.1:5001\n"
      "COM4 = absent\n"
      "INT14 = Digiboard\n"
      "[screen]\n"
      "frontend = Window\n"
      "snapshot = shots/window.ppm\n"
      "[devices]\n"
      "lpt1 = printer.out\n"
      "mouse = no\n"
      "mouse_buttons = 2\n"
      "[screen]\n"
      "png = shots/last.png\n"
      "text = shots/last.txt\n"
      "control = /run/control\n"
      "[video]\n"
      "memory_kb = 2048\n"
      "vesa = yes\n"
      "granularity_kb = 4\n"
      "windows = ab\n"
      "window_function = no\n"
      "chipset = GC0F-21\n";
  MachineConfig c;
  std::string error;
  ASSERT_TRUE(ParseMachineConfig(text, "/base", &c, &error)) << error;
  EXPECT_EQ(c.conventional_kb, 512u);
  // Segments are hexadecimal without a prefix, while sizes such as conventional_kb are decimal.
  EXPECT_EQ(c.first_mcb, 0x900);
  ASSERT_EQ(c.upper.size(), 2u);
  EXPECT_EQ(c.upper[0].first_seg, 0xC800);
  // The range includes its last segment: 0xCFFF - 0xC800 + 1 = 0x800 paragraphs, or 32 KB.
  EXPECT_EQ(c.upper[0].paras, 0x800);
  EXPECT_FALSE(c.upper_owned_by_dos);
  EXPECT_EQ(c.dos_major, 5);
  EXPECT_EQ(c.files, 30);
  // Written as a small d in the text; drive letters are stored in upper case.
  EXPECT_EQ(c.boot_drive, 'D');
  EXPECT_TRUE(c.windows_nt);
  ASSERT_EQ(c.drives.size(), 2u);
  // A relative folder is joined to the base folder passed to the parser, an absolute one is kept.
  EXPECT_EQ(c.drives[0].host_folder, "/base/disk");
  EXPECT_EQ(c.drives[1].host_folder, "/abs/folder");
  EXPECT_TRUE(c.drives[1].read_only);
  EXPECT_EQ(c.drives[1].serial, 0x1234ABCDu);
  EXPECT_EQ(c.clock_mode, ClockMode::kVirtual);
  EXPECT_TRUE(c.start_time_given);
  // 23:59:59.90 is 86,399 seconds and 900 milliseconds after midnight.
  EXPECT_EQ(c.start_ms_of_day, 86399900u);
  EXPECT_EQ(c.start_date.day, 21);
  EXPECT_EQ(c.devices["LPT1"], "/base/printer.out");
  // The mouse keys share the [devices] section but are settings of their own, so they must not
  // turn up in the map of devices.
  EXPECT_EQ(c.devices.count("MOUSE"), 0u);
  EXPECT_FALSE(c.mouse_present);
  EXPECT_EQ(c.mouse_buttons, 2);
  EXPECT_EQ(c.screen_png, "/base/shots/last.png");
  EXPECT_EQ(c.screen_text, "/base/shots/last.txt");
  EXPECT_EQ(c.screen_control, "/run/control");
  EXPECT_EQ(c.video.memory_kb, 2048u);
  EXPECT_EQ(c.video.window_granularity_kb, 4);
  EXPECT_TRUE(c.video.window_a && c.video.window_b);
  EXPECT_FALSE(c.video.window_function);
  EXPECT_EQ(c.video.chipset, VideoChipset::kGc0F21);
  EXPECT_EQ(c.xms_kb, 4096u);
  EXPECT_TRUE(c.ems_present);
  EXPECT_EQ(c.ems_kb, 1024u);
  EXPECT_EQ(c.ems_frame, 0xC800);
  ASSERT_EQ(c.environment.size(), 1u);
  // The variable's name is put in upper case, its value is left alone.
  EXPECT_EQ(c.environment[0], "TCP_CFG=C:\\NET");
  EXPECT_TRUE(c.network.lanwp);
  EXPECT_FALSE(c.network.mstcp);
  ASSERT_EQ(c.network.remaps.size(), 1u);
  EXPECT_EQ(c.network.workstation, "OFFICE-7");
  // Ports are indexed from 0, so COM2 is entry 1 and COM4 entry 3.
  EXPECT_TRUE(c.serial.present[1]);
  // COM1 is not in the text, so its far end shows the default kind, which the tcp setting must
  // differ from.
  EXPECT_NE(c.serial.far_end[1].kind, c.serial.far_end[0].kind);
  EXPECT_FALSE(c.serial.present[3]);
  EXPECT_EQ(c.serial.int14, Int14Driver::kDigiboard);
  EXPECT_EQ(c.frontend, Frontend::kWindow);
  EXPECT_EQ(c.window_snapshot, "/base/shots/window.ppm");
}

// "B = a:" names a drive instead of a folder: B takes over A's folder and records A in
// second_letter_of, which is 0 for an ordinary drive. Settings such as N.remote touch only their
// own drive.
TEST(MachineConfig, ASecondLetterOfOneFloppyDriveAndANetworkDrive) {
  const char* text =
      "[drives]\n"
      "A = floppy\n"
      "B = a:\n"
      "N = net\n"
      "N.remote = yes\n"
      "N.free_kb = 3000\n";
  MachineConfig c;
  std::string error;
  ASSERT_TRUE(ParseMachineConfig(text, "/base", &c, &error)) << error;
  ASSERT_EQ(c.drives.size(), 3u);
  EXPECT_EQ(c.drives[1].letter, 'B');
  EXPECT_EQ(c.drives[1].host_folder, "/base/floppy");
  EXPECT_EQ(c.drives[1].second_letter_of, 'A');
  EXPECT_EQ(c.drives[0].second_letter_of, 0);
  EXPECT_FALSE(c.drives[0].remote);
  EXPECT_TRUE(c.drives[2].remote);
  EXPECT_EQ(c.drives[2].free_kb, 3000u);
  EXPECT_EQ(c.drives[0].free_kb, 0u);
  // The first letter must come first, and be another letter.
  for (const char* bad : {"[drives]\nB = A:\n", "[drives]\nA = x\nA = A:\n"}) {
    // A new object for each text, so drives read from one cannot affect the next.
    MachineConfig fresh;
    EXPECT_FALSE(ParseMachineConfig(bad, "/", &fresh, &error)) << bad;
  }
}

TEST(MachineConfig, RejectsBadLinesWithTheirNumber) {
  // Each text has one fault, so a failure points at one rule. Several sit right at a limit: 04FF
  // is just below a segment the parser could take, and the last workstation name has 16
  // characters.
  const char* bad[] = {
      "[memory]\nconventional_kb = 700\n",  // more than conventional memory can be
      "[memory]\nupper = 9000-9FFF\n",      // not upper memory
      "[dos]\nfiles = many\n",
      "[drives]\n1 = x\n",
      "[clock]\nstart = 2026-13-01 00:00:00\n",
      "[nosuch]\nkey = 1\n",
      "[serial]\nCOM9 = pty\n",
      "[serial]\nint14 = fossil\n",
      "[network]\nremap_1494 = nowhere\n",
      "[network]\nworkstation = TWO WORDS\n",
      "[network]\nworkstation = SIXTEEN-CHARS-XX\n",
      "[memory]\nfirst_mcb = 04FF\n",  // DOS's own tables lie below the first MCB
      "[video]\ngranularity_kb = 0\n",
      "[memory]\nems_frame = C900\n",  // not on a 16 KB boundary
      "[memory]\nems_frame = F000\n",  // the BIOS
      "[video]\nwindows = C\n",
      "[video]\nchipset = et4000\n",
      "[dos\n",
      "just text\n",
  };
  for (const char* text : bad) {
    MachineConfig c;
    std::string error;
    EXPECT_FALSE(ParseMachineConfig(text, "/", &c, &error)) << text;
    // Only the word is looked for; the number after it is not compared.
    EXPECT_NE(error.find("line "), std::string::npos) << text;
  }
}

// The steps build on one another in one folder: no file at all, then machine.cfg beside the
// program, then a file named by the variable, then a named file that does not exist. Their order
// matters, because each relies on the files left by the earlier ones.
TEST(MachineConfig, FoundThroughTheEnvironmentElseBesideTheProgram) {
  // An array, not a pointer to a literal, because mkdtemp writes the final name over the X's.
  char dir[] = "/tmp/machinecfgXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string folder = dir;
  // A value inherited from the shell that runs the tests would otherwise choose the file.
  unsetenv("FARSCOPE_MACHINE");

  MachineConfig defaults;
  std::string error;
  ASSERT_TRUE(LoadMachineConfig(folder, &defaults, &error)) << error;
  // Without a file there is one drive, C, on the folder passed in.
  ASSERT_EQ(defaults.drives.size(), 1u);
  EXPECT_EQ(defaults.drives[0].letter, 'C');
  EXPECT_EQ(defaults.drives[0].host_folder, folder);

  std::ofstream(folder + "/machine.cfg") << "[dos]\nfiles = 33\n";
  MachineConfig beside;
  ASSERT_TRUE(LoadMachineConfig(folder, &beside, &error)) << error;
  EXPECT_EQ(beside.files, 33);

  // machine.cfg with 33 is still there, so reading 44 shows that the variable wins.
  std::ofstream(folder + "/other.cfg") << "[dos]\nfiles = 44\n[drives]\nE = e\n";
  setenv("FARSCOPE_MACHINE", (folder + "/other.cfg").c_str(), 1);
  MachineConfig named;
  ASSERT_TRUE(LoadMachineConfig(folder, &named, &error)) << error;
  EXPECT_EQ(named.files, 44);
  // The file's own drive replaces the default C instead of being added to it.
  ASSERT_EQ(named.drives.size(), 1u);
  EXPECT_EQ(named.drives[0].host_folder, folder + "/e");

  // A named file that is missing is an error; machine.cfg is not used in its place.
  setenv("FARSCOPE_MACHINE", (folder + "/missing.cfg").c_str(), 1);
  MachineConfig missing;
  EXPECT_FALSE(LoadMachineConfig(folder, &missing, &error));
  unsetenv("FARSCOPE_MACHINE");
  std::filesystem::remove_all(folder);
}

// The settings as the test compares them: every field a line of machine.cfg can set.
std::string Describe(const MachineConfig& c) {
  std::ostringstream o;
  o << c.conventional_kb << " " << c.first_mcb << " " << c.program_kb << " " << c.upper.size();
  for (const UpperRegion& u : c.upper) o << " " << u.first_seg << "+" << u.paras;
  o << " " << c.upper_owned_by_dos << " " << c.xms_present << " " << c.xms_kb << " | "
    << int(c.dos_major) << "." << int(c.dos_minor) << " " << c.files << " " << c.handles << " "
    << c.boot_drive << c.current_drive << " " << c.windows_nt << " |";
  for (const DriveMapping& d : c.drives) {
    // Different spellings of one folder must compare equal: "/tmp/x/." normalises to "/tmp/x/",
    // and the trailing slash is then cut. The size test keeps the root "/" whole.
    std::string folder = std::filesystem::path(d.host_folder).lexically_normal().string();
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    o << " " << d.letter << "=" << folder << " " << d.read_only << d.serial;
  }
  // The casts print enumerators as plain numbers.
  o << " | " << int(c.clock_mode) << " " << c.start_time_given << " " << c.multitasker << " | "
    << int(c.frontend) << " " << c.window_snapshot << " | " << c.network.lanwp << c.network.mstcp
    << c.network.pctcp << " " << int(c.network.pctcp_vector) << " " << c.network.address << " "
    << c.network.broadcast_set << " " << c.network.broadcast.address << ":"
    << c.network.broadcast.port << " " << c.network.remaps.size() << " "
    << c.network.mstcp_directory << " " << c.network.workstation << " |";
  for (int i = 0; i < kComPorts; ++i) {
    o << " " << c.serial.present[i] << int(c.serial.far_end[i].kind);
  }
  o << " " << int(c.serial.int14);
  o << " | " << c.environment.size() << " | " << c.mouse_present << c.mouse_buttons << " "
    << c.devices.size();
  o << " | " << c.screen_png << " " << c.video.memory_kb << " " << c.video.vesa << " "
    << c.video.window_granularity_kb << " " << c.video.window_a << c.video.window_b
    << c.video.window_function << " " << c.ems_present << c.ems_kb << " " << c.ems_frame;
  return o.str();
}

// The machine.cfg the build installs beside the program: read as it is, and with every setting
// line of it switched on, it gives the defaults.
TEST(MachineConfig, TheInstalledFileShowsTheDefaults) {
  std::ifstream f(FARSCOPE_MACHINE_CFG);
  ASSERT_TRUE(f) << FARSCOPE_MACHINE_CFG;
  std::stringstream text;
  text << f.rdbuf();

  char dir[] = "/tmp/machinecfgXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string folder = dir;
  unsetenv("FARSCOPE_MACHINE");
  // Loaded while the folder is still empty; once machine.cfg is written there, this call would no
  // longer give the defaults.
  MachineConfig defaults;
  std::string error;
  ASSERT_TRUE(LoadMachineConfig(folder, &defaults, &error)) << error;
  EXPECT_EQ(defaults.frontend, Frontend::kAuto);
  EXPECT_TRUE(defaults.network.lanwp && defaults.network.mstcp);

  std::ofstream(folder + "/machine.cfg") << text.str();
  MachineConfig installed;
  ASSERT_TRUE(LoadMachineConfig(folder, &installed, &error)) << error;
  EXPECT_EQ(Describe(installed), Describe(defaults));

  // A setting switched off is "# name = value", the name of letters, digits, '_' and '.'.
  const auto commented_setting = [](const std::string& line) {
    // The name is searched from index 2, behind "# ". In "# files = 30" it ends at 7, where " = "
    // follows, so the line counts. In "# A sentence" it ends at 3, where " se" follows, so it is
    // prose. An end at 2 means there is no name at all.
    if (line.rfind("# ", 0) != 0) return false;
    const size_t name_end = line.find_first_not_of(
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_.", 2);
    return name_end != 2 && name_end != std::string::npos && line.compare(name_end, 3, " = ") == 0;
  };
  std::string all_on;
  int settings = 0;
  std::string line;
  // str() did not move the read position, so this loop still starts at the first line.
  while (std::getline(text, line)) {
    if (commented_setting(line)) {
      // Removes the "# ", turning "# files = 30" into a live setting; other lines are copied
      // unchanged.
      line.erase(0, 2);
      ++settings;
    }
    all_on += line + "\n";
  }
  // Without this the comparison below would also pass if the pattern matched no line and nothing
  // had been switched on.
  EXPECT_GE(settings, 25);
  // Opening the file for output empties it, so the first version is fully replaced.
  std::ofstream(folder + "/machine.cfg") << all_on;
  MachineConfig switched_on;
  ASSERT_TRUE(LoadMachineConfig(folder, &switched_on, &error)) << error;
  EXPECT_EQ(Describe(switched_on), Describe(defaults));
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace machine
