// The program run as a child process, the way a user starts it: the machine built from its
// settings file (FARSCOPE_MACHINE), the console text on standard output, the exit status. Most
// runs use farscope_testhost, the program over the tests' own engine and UI modules; the real
// farscope is run as far as the engine in the tree allows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "hostmodules.h"

extern char** environ;

namespace {

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteHostFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

struct ChildRun {
  int status;  // the exit status, or -1 when the program did not exit normally
  std::string out;
};

// Runs `program` with `args`, the machine's settings in `settings` (none: the program's own
// defaults), standard output captured.
ChildRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                    const std::string& settings) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return ChildRun{-1, ""};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "FARSCOPE_MACHINE=", 17) != 0) env.push_back(*e);
  }
  if (!settings.empty()) env.push_back("FARSCOPE_MACHINE=" + settings);
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipe_fds[1], 1);
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, 2);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(pipe_fds[1]);
  ChildRun run{-1, ""};
  char buffer[4096];
  ssize_t n;
  while ((n = read(pipe_fds[0], buffer, sizeof buffer)) > 0) run.out.append(buffer, n);
  close(pipe_fds[0]);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  if (WIFEXITED(wstatus)) run.status = WEXITSTATUS(wstatus);
  return run;
}

const char kUsage[] =
    "FARSCOPE [name] [Options]\n"
    "Options:\n"
    "  /?                  command line help\n"
    "  /v                  verbose information\n"
    "  /batch              batch option, do not echo progress output\n"
    "  /username:<name>    username to logon as\n"
    "  /domain:<domain>    domain from which to authenticate username\n"
    "  /password:<pw>      password for domain/username\n"
    "  /cmdline:<string>   command line to execute on logon\n"
    "  /workdir:<path>     default working directory on AppServer\n"
    "  /clientname:<name>  client name (default in <boot-drive>:\\QMCNAME.INI)\n"
    "  /logfile:<file>     event log file (default=[INI file setting])\n"
    "  /inifarscope:<file> Vantar ZRA Client configuration file (def=farscope.ini)\n"
    "  /inimodule:<file>   Protocol file (def=module.ini)\n"
    "  /inimodem:<file>    Modem settings file (def=modem.ini)\n"
    "  /iniappsrv:<file>   AppServer settings file (def=appsrv.ini)\n"
    "  /noumb              suppress use of UMB memory\n";

enum class Program { kTestHost, kFarscope };
void PrintTo(Program p, std::ostream* os) {
  *os << (p == Program::kTestHost ? "test host" : "farscope");
}

// A PC of the tests': drive C holds the program's files (the engine's module file and the INI
// files as the project installs them), drive D is another folder.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { Prepare(Program::kTestHost); }
  void Prepare(Program program) {
    program_ = program;
    char pattern[] = "/tmp/hostprogram-XXXXXX";
    char* made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    root_ = made;
    std::filesystem::create_directories(root_ + "/c");
    std::filesystem::create_directories(root_ + "/d");
    for (const char* ini : {"MODULE.INI", "FARSCOPE.INI", "APPSRV.INI"}) {
      std::filesystem::copy_file(std::string(FARSCOPE_INI_SOURCE) + "/" + ini, C(ini));
    }
    if (program_ == Program::kTestHost) {
      ASSERT_TRUE(WriteHostTestModuleFile(*HostTestEngine(), C("SESSCORE.DDL")));
    } else {
      // The engine's module file as the build wrote it beside the program.
      const std::filesystem::path folder = std::filesystem::path(FARSCOPE_PROGRAM).parent_path();
      std::filesystem::copy_file(folder / "SESSCORE.DDL", C("SESSCORE.DDL"));
    }
    Settings("");
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  // The machine's settings file; `dos` lines go into its [dos] section, `network` lines into
  // its [network] section.
  void Settings(const std::string& dos, const std::string& network = "") {
    WriteHostFile(root_ + "/machine.cfg",
                  "[drives]\nC = c\nD = d\n[clock]\nmode = virtual\n"
                  "[screen]\nfrontend = headless\n[dos]\n" +
                      dos + "[network]\n" + network);
  }
  void ConnectionManager(const machine::ModuleDescriptor* module) {
    ASSERT_TRUE(WriteHostTestModuleFile(*module, C("connmgr.ddl")));
  }
  ChildRun Farscope(const std::vector<std::string>& args) {
    return RunProgram(program_ == Program::kTestHost ? FARSCOPE_TESTHOST : FARSCOPE_PROGRAM, args,
                      root_ + "/machine.cfg");
  }
  std::string C(const std::string& name) const { return root_ + "/c/" + name; }

  std::string root_;
  Program program_ = Program::kTestHost;
};

// The runs that need no module of the tests' own, with both programs: the test host, and the
// real farscope over the engine in the tree.
class BothPrograms : public ProgramTest, public ::testing::WithParamInterface<Program> {
 protected:
  void SetUp() override { Prepare(GetParam()); }
};

struct ExitCase {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* out;
};

const ExitCase kExits[] = {
    {"help", {"/?"}, 0, kUsage},
    {"help with a dash and other options", {"-?", "/v"}, 0, kUsage},
    {"an unknown option", {"/user:x"}, 2, kUsage},
    {"an option given twice", {"/v", "-V"}, 4, kUsage},
    {"two positional names", {"one", "two"}, 16, kUsage},
    {"a number beginning with '-'", {"/a:-1"}, 2, kUsage},
};

TEST_P(BothPrograms, BadOptionsShowTheUsageAndExitWithTheParsersBits) {
  for (const ExitCase& c : kExits) {
    SCOPED_TRACE(c.name);
    const ChildRun run = Farscope(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
  }
}

TEST_P(BothPrograms, AMissingAppsrvIniPrintsItsMessageAndExitsWithThirteen) {
  std::filesystem::remove(C("APPSRV.INI"));
  const ChildRun run = Farscope({});
  EXPECT_EQ(run.status, 13);  // 1037's low eight bits
  EXPECT_EQ(run.out, "Could not find file 'C:\\APPSRV.INI'\n");
}

TEST_P(BothPrograms, TooFewFilesStopTheStartBeforeTheOptionsAreRead) {
  Settings("files = 20\n");
  ChildRun run = Farscope({"/?"});
  EXPECT_EQ(run.status, 13);
  EXPECT_EQ(run.out, "In config.sys, FILES= must be set to 30 or higher (currently set to 20).\n");
  // The Windows NT DOS box skips the test.
  Settings("files = 20\nwindows_nt = yes\n");
  run = Farscope({"/?"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kUsage);
}

TEST_P(BothPrograms, WithoutTheEngineNothingIsPrintedAndTheStatusIsEngineNotFound) {
  std::filesystem::remove(C("SESSCORE.DDL"));
  const ChildRun run = Farscope({"/?"});
  EXPECT_EQ(run.status, 1048 & 0xFF);
  EXPECT_EQ(run.out, "");
}

TEST_P(BothPrograms, WithoutAConnectionManagerTheErrorIsShownAndTheStatusIsNotZero) {
  const ChildRun run = Farscope({});
  EXPECT_EQ(run.status, 1000 & 0xFF);  // ERR_DDL_NOT_FOUND
  EXPECT_EQ(run.out, "Error 1000\n");
}

TEST_F(ProgramTest, AConnectionManagerThatRefusesToAttachIsReportedAndLogged) {
  ConnectionManager(HostTestRefusingUi());
  const ChildRun run = Farscope({});
  EXPECT_EQ(run.status, kHostTestAttachFailure & 0xFF);
  EXPECT_EQ(run.out, "Error 1027\n");
  const std::string log = ReadHostFile(C("FARSCOPE.LOG"));
  EXPECT_NE(log.find("UI module 'C:\\connmgr.ddl' failed to attach (1027)\r\n"), std::string::npos);
  EXPECT_NE(log.find("Error 1027\r\n"), std::string::npos);
}

TEST_F(ProgramTest, TheConnectionManagerGetsTheRunsFilesAndLogonValues) {
  ConnectionManager(HostTestUi());
  WriteHostFile(C("QMCNAME.INI"), "[Farscope]\r\nClientName = DESK9\r\n");
  const ChildRun run = Farscope(
      {"/username:u", "/domain", "d", "/workdir:w", "/cmdline:c x", "/logfile:C:\\RUN.LOG"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "UI attach\n"
            // The current directory is C:\, so the bare names are found there as they stand.
            "UI files C:\\|FARSCOPE.INI|APPSRV.INI|MODULE.INI||C:\\RUN.LOG\n"
            "UI logon DESK9|u|d||w|c x\n"
            "UI run\n"
            "UI cmdline /username:u|/domain|d|/workdir:w|/cmdline:c x|/logfile:C:\\RUN.LOG|\n"
            "UI detach\n");
  EXPECT_TRUE(std::filesystem::exists(C("RUN.LOG")));
}

TEST_F(ProgramTest, IniFilesInTheCurrentDirectoryComeFirst) {
  ConnectionManager(HostTestUi());
  Settings("current_drive = D\n");
  std::filesystem::copy_file(C("APPSRV.INI"), root_ + "/d/APPSRV.INI");
  WriteHostFile(root_ + "/d/MODEM.INI", "[Modems]\r\n");
  const ChildRun run = Farscope({"/clientname:given"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("UI files C:\\|C:\\FARSCOPE.INI|APPSRV.INI|C:\\MODULE.INI|MODEM.INI|"
                         "farscope.log\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("UI logon given|"), std::string::npos);
  // The event log's default name is relative: it is written in the current directory.
  EXPECT_TRUE(std::filesystem::exists(root_ + "/d/FARSCOPE.LOG"));
  // No workstation name can be had: QMCNAME.INI is not created.
  EXPECT_FALSE(std::filesystem::exists(C("QMCNAME.INI")));
}

TEST_F(ProgramTest, TheWorkstationNameReplacesAnUndefinedClientNameAndIsWrittenToQmcnameIni) {
  struct Case {
    const char* name;
    const char* before;  // QMCNAME.INI before the run; null: none
    const char* after;
    const char* logon;  // the client name the connection manager is given
  };
  const Case cases[] = {
      {"no QMCNAME.INI", nullptr, "[Farscope]\r\nClientName = WS7\r\n", "UI logon WS7|"},
      {"an undefined name beside other keys",
       "[Other]\r\nKey=1\r\n[Farscope]\r\nClientName=<undefined>\r\nMore=2\r\n",
       "[Other]\r\nKey=1\r\n[Farscope]\r\nClientName = WS7\r\nMore=2\r\n", "UI logon WS7|"},
      {"a name of its own", "[Farscope]\r\nClientName = DESK9\r\n",
       "[Farscope]\r\nClientName = DESK9\r\n", "UI logon DESK9|"},
  };
  ConnectionManager(HostTestUi());
  Settings("", "workstation = WS7\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(C("QMCNAME.INI"));
    if (c.before != nullptr) WriteHostFile(C("QMCNAME.INI"), c.before);
    const ChildRun run = Farscope({});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find(c.logon), std::string::npos) << run.out;
    EXPECT_EQ(ReadHostFile(C("QMCNAME.INI")), c.after);
  }
}

TEST_F(ProgramTest, ThePasswordIsGoneFromTheProcessesArgumentsWhileItRuns) {
  ConnectionManager(HostTestUi());
  const ChildRun run = Farscope({"/password:secret", "/username:u"});
  EXPECT_EQ(run.status, 0);
  // The test module reads /proc/self/cmdline while it runs: the password's place holds the
  // one-character placeholder, the next word follows it, and the freed bytes are at the end.
  EXPECT_NE(run.out.find("UI cmdline /password:*|/username:u||||||\n"), std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("secret"), std::string::npos);
  // The logon block carries the PasswordHexText: 0007, the seed and six scrambled bytes.
  const size_t at = run.out.find("UI logon <Undefined>|u||");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(run.out.substr(at + 24, 4), "0007");
}

TEST_P(BothPrograms, ANamedEntryRunsTheBatchConnect) {
  if (GetParam() == Program::kTestHost) GTEST_SKIP() << "the batch connect needs the real engine";
  // The entry is not in APPSRV.INI: the connection loader's error, shown as the host shows
  // errors without the error-text module, and its low eight bits as the exit status.
  ChildRun run = Farscope({"Office"});
  EXPECT_EQ(run.status, 1049 & 0xFF);  // ERR_ENTRY_NOT_FOUND
  EXPECT_EQ(run.out, "Connecting to 'Office' ...\nError 1049\n");
  run = Farscope({"Office", "/batch"});
  EXPECT_EQ(run.status, 1049 & 0xFF);
  EXPECT_EQ(run.out, "");
}

INSTANTIATE_TEST_SUITE_P(Programs, BothPrograms,
                         ::testing::Values(Program::kTestHost, Program::kFarscope),
                         [](const ::testing::TestParamInfo<Program>& info) {
                           return info.param == Program::kTestHost ? "TestHost" : "Farscope";
                         });

TEST_F(ProgramTest, TheRealProgramRunsBesideItsModuleAndIniFiles) {
  const std::filesystem::path folder = std::filesystem::path(FARSCOPE_PROGRAM).parent_path();
  for (const char* ini : {"MODULE.INI", "FARSCOPE.INI", "APPSRV.INI"}) {
    EXPECT_EQ(ReadHostFile((folder / ini).string()),
              ReadHostFile(std::string(FARSCOPE_INI_SOURCE) + "/" + ini))
        << ini;
  }
  // Without settings of its own the machine's drive C is the program's folder.
  const ChildRun run = RunProgram(FARSCOPE_PROGRAM, {"/?"}, "");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, kUsage);
}

TEST_F(ProgramTest, TheProgramsFolderHoldsOnlyWhatAUserInstalls) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(FARSCOPE_PROGRAM).parent_path();
  // APPSRV.INI can hold passwords: its owner alone may read and write it.
  EXPECT_EQ(fs::status(folder / "APPSRV.INI").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The tests' own module files live elsewhere.
  for (const char* name : {"LIAR.DDL", "REFUSING.DDL", "STACKER.DDL", "TESTA.DDL", "TESTB.DDL",
                           "TESTRES.DDL", "LOOPTD.DDL"}) {
    EXPECT_FALSE(fs::exists(folder / name)) << name;
  }
  EXPECT_TRUE(fs::exists(folder / "SESSCORE.DDL"));
}

}  // namespace
