// `make install` into a staging directory as a packager runs it: the files
// it puts in place, the web page among them, the manual page as man and
// groff render it, and a local game of the installed door in a directory
// that holds only the installed samples. Then the words the command line
// answers by itself, which must leave the directory they are run in as
// they found it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/pty_terminal.h"

extern char** environ;

namespace torvanix::test {
namespace {

namespace fs = std::filesystem;

// A directory of the test's own, removed with everything in it.
struct ScratchDirectory {
  ScratchDirectory() {
    std::string pattern = (fs::temp_directory_path() / "torvanix-install-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) Path = pattern;
  }
  ~ScratchDirectory() {
    std::error_code ignored;
    if (!Path.empty()) fs::remove_all(Path, ignored);
  }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  fs::path Path;
};

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct Finished {
  int Code = -1;  // the exit code; -1 when the command did not end normally
  std::string Out;
  std::string Err;
};

// What a command inherits must not change what it does: an outer make's
// flags and jobserver, or a pager for man.
constexpr const char* DroppedVariables[] = {"MAKEFLAGS", "MFLAGS",  "MAKELEVEL",
                                            "MANPAGER",  "PAGER",   "MAN_KEEP_FORMATTING",
                                            "LANG",      "MANWIDTH"};

std::vector<std::string> CommandEnvironment() {
  std::vector<std::string> entries;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (std::find(std::begin(DroppedVariables), std::end(DroppedVariables), name) ==
        std::end(DroppedVariables))
      entries.push_back(entry);
  }
  entries.insert(entries.end(), {"LANG=C.UTF-8", "MANWIDTH=80"});
  return entries;
}

// Runs the command in directory; what it writes goes to files kept in
// logs, never in that directory. Everything the child needs is made before
// the fork.
Finished RunIn(std::vector<std::string> argv, const fs::path& directory, const fs::path& logs) {
  const fs::path out = logs / "stdout", err = logs / "stderr";
  std::vector<std::string> environment = CommandEnvironment();
  std::vector<char*> argp = PointersTo(argv), envp = PointersTo(environment);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || outFd < 0 || errFd < 0 || chdir(directory.c_str()) != 0) _exit(126);
    dup2(in, STDIN_FILENO);
    dup2(outFd, STDOUT_FILENO);
    dup2(errFd, STDERR_FILENO);
    execvpe(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  Finished done;
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return done;
  if (WIFEXITED(status)) done.Code = WEXITSTATUS(status);
  done.Out = ReadWhole(out);
  done.Err = ReadWhole(err);
  return done;
}

// Every file below root, as paths relative to it.
std::set<std::string> FilesBelow(const fs::path& root) {
  std::set<std::string> files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_directory()) files.insert(fs::relative(entry.path(), root).string());
  }
  return files;
}

std::string Listing(const std::set<std::string>& files) {
  std::string text;
  for (const std::string& file : files) text += " " + file;
  return text;
}

// A rendered page with the words it hyphenated at line ends made whole again.
std::string JoinHyphenatedWords(const std::string& page) {
  const std::string hyphen = "\u2010\n";
  std::string joined;
  size_t at = 0;
  for (size_t found; (found = page.find(hyphen, at)) != std::string::npos;) {
    joined += page.substr(at, found - at);
    at = page.find_first_not_of(' ', found + hyphen.size());
  }
  return joined + page.substr(std::min(at, page.size()));
}

// What make install puts below the prefix, and where it comes from.
struct InstalledFile {
  const char* Path;             // below the prefix
  const char* Source;           // in the source tree; nullptr for what the build made
  const char* Built = nullptr;  // what the build fetched, below its directory
};

constexpr const char* XtermPackage = "web-npm/node_modules/@xterm/xterm/";

const InstalledFile InstalledFiles[] = {
    {"bin/torvanix", nullptr},
    {"share/man/man6/torvanix.6", "docs/torvanix.6"},
    {"share/torvanix/TORVANIX.cfg", "data/TORVANIX.cfg"},
    {"share/torvanix/TORVANIX.INS", "data/TORVANIX.INS"},
    {"share/torvanix/web/index.html", "web/index.html"},
    {"share/torvanix/web/torvanix.js", "web/torvanix.js"},
    {"share/torvanix/web/torvanix.css", "web/torvanix.css"},
    {"share/torvanix/web/xterm.js", nullptr, "lib/xterm.js"},
    {"share/torvanix/web/xterm.css", nullptr, "css/xterm.css"},
    {"share/doc/torvanix/README.md", "README.md"},
    {"share/doc/torvanix/SYSOP.md", "docs/SYSOP.md"},
    {"share/doc/torvanix/nginx-torvanix.conf", "docs/nginx-torvanix.conf"}};

// What the manual page must explain, by the section of the rendered page
// that must have an entry (a line that starts with it) for each.
struct PageSection {
  const char* Heading;
  std::vector<std::string> Entries;
};

const PageSection PageSections[] = {
    {"SYNOPSIS",
     {"torvanix dropfile", "torvanix [LOCAL]", "torvanix WATCH [node]", "torvanix SERVE [port]",
      "torvanix --help | --version"}},
    {"COMMAND LINE",
     {"dropfile", "DOOR.SYS", "SFDOORS.DAT", "CALLINFO.BBS", "DOOR32.SYS", "LOCAL", "(nothing)",
      "WATCH [node]", "SERVE [port]", "--help, -h, -?, /?", "--version"}},
    {"CONFIGURATION",
     {"BBSNAME", "SFIRST", "SLAST", "DOORTIME", "MONOBULL", "ANSIBULL", "RIPBULL", "HOWHARD",
      "TIMEPLAY", "COM1IRQ to COM4IRQ", "COM1DEV to COM4DEV", "STDIO", "FD:n", "TELNET:n", "device",
      "CONSOLE"}},
    {"WATCHING A CALL", {"Every door serves its screen"}},
    {"FILES",
     {"TORVANIX.cfg", "TORVANIX.INS", "dropfile", "TORVANIX.DAT", "TORVANIX.PLY", "TORVANIX.ERR",
      "bin/torvanix", "share/torvanix/TORVANIX.cfg", "share/torvanix/web/", "share/doc/torvanix/"}},
    {"EXIT STATUS", {"The door itself always exits with 0"}},
    {"EXAMPLES", {"make install"}}};

// A rendered line without its indentation, and with the blanks that
// justified it back to one between words.
std::string PlainLine(const std::string& line) {
  std::string plain;
  for (const char c : line) {
    if (c != ' ' || (!plain.empty() && plain.back() != ' ')) plain += c;
  }
  return plain;
}

// The lines of a rendered section: from its heading to the next line that
// starts at the left margin.
std::vector<std::string> SectionLines(const std::string& page, const std::string& heading) {
  std::vector<std::string> lines;
  std::istringstream in(page);
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] != ' ') {
      inside = line == heading;
      continue;
    }
    if (inside) lines.push_back(PlainLine(line));
  }
  return lines;
}

bool HasEntry(const std::vector<std::string>& lines, const std::string& entry) {
  return std::any_of(lines.begin(), lines.end(),
                     [&entry](const std::string& line) { return line.rfind(entry, 0) == 0; });
}

// What a local game leaves in its directory besides the two samples.
const std::set<std::string> GameLeaves = {"TORVANIX.DAT",      "TORVANIX.DAT.lock", "TORVANIX.PLY",
                                          "TORVANIX.PLY.lock", "TORVMONO.BBS",      "TORVANSI.BBS",
                                          "TORVRIP.BBS"};

class MakeInstallTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(Scratch.Path.empty()) << "no scratch directory"; }

  fs::path Stage() const { return Scratch.Path / "stage"; }
  fs::path Release() const { return Scratch.Path / "release"; }
  fs::path Installed(const std::string& path) const { return Stage() / "usr" / path; }
  Finished Run(const std::vector<std::string>& argv) {
    return RunIn(argv, Scratch.Path, Scratch.Path);
  }

  void MakeInstall() {
    const Finished make =
        Run({"make", "-C", TORVANIX_SOURCE_DIR, "install", "DESTDIR=" + Stage().string(),
             "PREFIX=/usr", "RELEASE_BUILD=" + Release().string(), "JOBS=4"});
    ASSERT_EQ(make.Code, 0) << make.Out << make.Err;
  }

  void ExpectLayout() {
    std::set<std::string> expected;
    for (const InstalledFile& file : InstalledFiles) {
      expected.insert("usr/" + std::string(file.Path));
      const fs::path path = Installed(file.Path);
      EXPECT_TRUE(fs::is_regular_file(path)) << file.Path;
      if (file.Source != nullptr) {
        EXPECT_TRUE(ReadWhole(path) == ReadWhole(fs::path(TORVANIX_SOURCE_DIR) / file.Source))
            << file.Path << " is not a copy of " << file.Source;
      }
      if (file.Built != nullptr) {
        const fs::path fetched = Release() / XtermPackage / file.Built;
        EXPECT_FALSE(ReadWhole(path).empty()) << file.Path;
        EXPECT_TRUE(ReadWhole(path) == ReadWhole(fetched))
            << file.Path << " is not a copy of the pinned package's " << fetched;
      }
    }
    EXPECT_EQ(Listing(FilesBelow(Stage())), Listing(expected));
    const fs::perms mode = fs::status(Installed("bin/torvanix")).permissions();
    EXPECT_NE(mode & fs::perms::others_exec, fs::perms::none) << "the door runs for every user";
    EXPECT_NE(ReadWhole(Release() / "CMakeCache.txt").find("CMAKE_BUILD_TYPE:STRING=Release"),
              std::string::npos)
        << "the installed door is the optimised build";
  }

  void ExpectPageRenders() {
    const std::string page = Installed("share/man/man6/torvanix.6").string();
    const Finished groff = Run({"groff", "-ww", "-man", "-Tutf8", page});
    EXPECT_EQ(groff.Code, 0);
    EXPECT_EQ(groff.Err, "") << "groff warns";
    const Finished man = Run({"man", "-l", page});
    EXPECT_EQ(man.Code, 0);
    EXPECT_EQ(man.Err, "") << "man warns";
    const std::string text = JoinHyphenatedWords(man.Out);
    for (const PageSection& section : PageSections) {
      const std::vector<std::string> lines = SectionLines(text, section.Heading);
      for (const std::string& entry : section.Entries) {
        EXPECT_TRUE(HasEntry(lines, entry)) << section.Heading << " has no entry " << entry;
      }
    }
    const Finished version = Run({Installed("bin/torvanix").string(), "--version"});
    ASSERT_EQ(version.Code, 0);
    const std::string shown = version.Out.substr(0, version.Out.find('\n'));
    EXPECT_NE(text.find(shown), std::string::npos) << "the page is not of " << shown;
  }

  // Logs on, reads the instructions from the installed sample, and quits.
  void PlayLocalGame(PtyTerminal& term) {
    PtyOptions options;
    options.Binary = Installed("bin/torvanix").string();
    options.Arguments = {"LOCAL"};
    options.FilesToCopy = {Installed("share/torvanix/TORVANIX.cfg").string(),
                           Installed("share/torvanix/TORVANIX.INS").string()};
    std::string error;
    ASSERT_TRUE(PtyStart(term, options, error)) << error;
    const auto typeAt = [&term](const std::string& text, const std::string& keys) {
      ASSERT_TRUE(PtyWaitForText(term, text)) << PtyScreenDump(term);
      ASSERT_TRUE(PtyType(term, keys));
    };
    ASSERT_NO_FATAL_FAILURE(typeAt("Enter your name -=> ? ", "ann sysop\r"));
    ASSERT_NO_FATAL_FAILURE(typeAt("Present", " "));
    ASSERT_NO_FATAL_FAILURE(typeAt("Choice -=> ", "I"));
    ASSERT_NO_FATAL_FAILURE(typeAt("How to play Torvanix", ""));
    ASSERT_NO_FATAL_FAILURE(typeAt(" to end.", "E\r"));
    ASSERT_NO_FATAL_FAILURE(typeAt("Choice -=> ", "Q"));
    ASSERT_TRUE(PtyWaitForExit(term)) << PtyScreenDump(term);
    EXPECT_EQ(PtyExitCode(term), 0) << "wait status " << term.WaitStatus;
  }

  void ExpectGameLeftItsFiles(const PtyTerminal& term) {
    std::set<std::string> expected = GameLeaves;
    expected.insert({"TORVANIX.cfg", "TORVANIX.INS"});
    EXPECT_EQ(Listing(FilesBelow(term.Directory)), Listing(expected));
    for (const char* sample : {"TORVANIX.cfg", "TORVANIX.INS"}) {
      EXPECT_TRUE(ReadWhole(fs::path(term.Directory) / sample) ==
                  ReadWhole(Installed("share/torvanix/") / sample))
          << sample << " changed";
    }
    EXPECT_NE(ReadWhole(fs::path(term.Directory) / "TORVMONO.BBS").find("Ann Sysop"),
              std::string::npos)
        << "the score board names the player";
  }

  ScratchDirectory Scratch;
};

TEST_F(MakeInstallTest, InstallsEachFileAndTheInstalledDoorPlaysFromTheSamples) {
  ASSERT_NO_FATAL_FAILURE(MakeInstall());
  ExpectLayout();
  ExpectPageRenders();
  PtyTerminal term;
  ASSERT_NO_FATAL_FAILURE(PlayLocalGame(term));
  ExpectGameLeftItsFiles(term);
}

// The built door run with one word in an empty directory of its own.
struct AnsweredRun {
  Finished Done;
  std::set<std::string> Left;  // what the directory holds afterwards
};

AnsweredRun RunDoorWith(const std::string& word) {
  ScratchDirectory logs, empty;
  AnsweredRun run;
  run.Done = RunIn({TORVANIX_BINARY, word}, empty.Path, logs.Path);
  run.Left = FilesBelow(empty.Path);
  return run;
}

class HelpWordTest : public ::testing::TestWithParam<const char*> {};

TEST_P(HelpWordTest, PrintsTheUsageAndTouchesNoFile) {
  const AnsweredRun run = RunDoorWith(GetParam());
  EXPECT_EQ(run.Done.Code, 0);
  EXPECT_TRUE(run.Done.Out.rfind("Usage: torvanix DROPFILE", 0) == 0) << run.Done.Out;
  for (const char* form : {"LOCAL", "WATCH [N]", "SERVE [PORT]", "--version", "torvanix(6)"}) {
    EXPECT_NE(run.Done.Out.find(form), std::string::npos) << "the usage leaves out " << form;
  }
  EXPECT_EQ(run.Done.Err, "");
  EXPECT_EQ(Listing(run.Left), "") << "the directory must stay empty";
}

INSTANTIATE_TEST_SUITE_P(EveryForm, HelpWordTest,
                         ::testing::Values("--help", "-h", "-?", "/?", "--HELP", "-H"));

TEST(VersionWordTest, PrintsTheVersionAndTouchesNoFile) {
  const AnsweredRun run = RunDoorWith("--version");
  EXPECT_EQ(run.Done.Code, 0);
  EXPECT_EQ(run.Done.Out, "torvanix 1.0b\n");
  EXPECT_EQ(run.Done.Err, "");
  EXPECT_EQ(Listing(run.Left), "") << "the directory must stay empty";
}

// Mistakes at the command line are told in plain words on standard error,
// and none of them leaves a file behind.
TEST(CommandLineMistakeTest, EachIsToldAndMakesNothing) {
  struct Case {
    const char* Word;
    int Code;
    const char* Told;  // the start of standard error
  };
  const Case cases[] = {
      {"--bogus", 2, "Usage: torvanix DROPFILE"},
      {"-x", 2, "Usage: torvanix DROPFILE"},
      {"--HELP-ME", 2, "Usage: torvanix DROPFILE"},
      {"LOCAL", 1, "torvanix: this is not a door directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Word);
    const AnsweredRun run = RunDoorWith(c.Word);
    EXPECT_EQ(run.Done.Code, c.Code);
    EXPECT_EQ(run.Done.Out, "");
    EXPECT_TRUE(run.Done.Err.rfind(c.Told, 0) == 0) << run.Done.Err;
    EXPECT_EQ(Listing(run.Left), "") << "nothing may be made by a mistake";
  }
}

}  // namespace
}  // namespace torvanix::test
