// The soak's entry: runs each part (all, or those named on the command
// line), then prints the table of figures as Markdown and lists the faults.
// SOAK_HANGUPS, SOAK_NODE_SECONDS, SOAK_KILLS and SOAK_SEED change the sizes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "soak/soak.h"

namespace {

using namespace torvanix::soak;

// Name is both the word matched on the command line and the label in the progress line; Run adds
// its figures and faults to the one Report that all parts share.
struct Part {
  const char* Name;
  void (*Run)(Report&, const Options&);
};

// Parts run in this order, whatever the order of the names on the command line.
constexpr Part Parts[] = {{"hangups", SoakHangUps},
                          {"nodes", SoakNodes},
                          {"kills", SoakKills},
                          {"diskfull", SoakDiskFull},
                          {"files", SoakFileKinds}};

// An unset or empty variable gives the fallback, while text that does not start with a number
// gives 0 through atoi.
int Setting(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : fallback;
}

bool Wanted(const char* part, int argc, char** argv) {
  if (argc < 2) return true;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], part) == 0) return true;
  return false;
}

void PrintTable(const Report& report) {
  std::printf("| part | check | figure | target | met |\n|---|---|---|---|---|\n");
  for (const Report::Row& row : report.Rows)
    std::printf("| %s | %s | %s | %s | %s |\n", row.Part.c_str(), row.What.c_str(),
                row.Value.c_str(), row.Target.empty() ? "" : row.Target.c_str(),
                row.Met ? "yes" : "**no**");
  std::printf("\n");
  if (report.Faults.empty()) std::printf("No faults.\n");
  for (const std::string& fault : report.Faults) std::printf("- fault: %s\n", fault.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  options.HangUps = Setting("SOAK_HANGUPS", options.HangUps);
  options.NodeSeconds = Setting("SOAK_NODE_SECONDS", options.NodeSeconds);
  options.Kills = Setting("SOAK_KILLS", options.Kills);
  // The seed passes through int and back, so an unset variable leaves the default unchanged.
  options.Seed = static_cast<unsigned>(Setting("SOAK_SEED", static_cast<int>(options.Seed)));
  Report report;
  for (const Part& part : Parts) {
    if (!Wanted(part.Name, argc, argv)) continue;
    // Progress goes to stderr so that stdout holds just the Markdown report.
    std::fprintf(stderr, "soak: %s ...\n", part.Name);
    part.Run(report, options);
  }
  PrintTable(report);
  // Rows alone are not enough: an unclean exit in SoakDiskFull raises a fault while its figures
  // can all be met. Skipped parts report a met row, so they do not fail the run.
  bool met = report.Faults.empty();
  for (const Report::Row& row : report.Rows) met = met && row.Met;
  return met ? 0 : 1;
}
