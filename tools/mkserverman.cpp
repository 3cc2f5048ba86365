// Writes the score server's manual page, made from its --help text so that
// the two cannot say different things: each "  --NAME ARG  help" line (and
// the lines that carry its help on) becomes one entry of OPTIONS.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "server/options.h"
#include "shared/troff.h"

namespace {

// Strips blanks only, so tabs stay. Text that is empty or all blanks returns early, because substr
// with npos as its start would throw.
std::string Trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return "";
  return std::string(text.substr(first, text.find_last_not_of(' ') - first + 1));
}

// One entry of OPTIONS. An empty argument means the option takes none.
struct Option {
  std::string name, argument, help;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: mkserverman OUTPUT\n";
    return 2;
  }
  std::istringstream usage(ServerUsage());
  std::string line, summary;
  std::vector<Option> options;
  for (int n = 0; std::getline(usage, line); ++n) {
    // n counts from 0, so the summary is the second line of the usage text.
    if (n == 1) summary = line;
    // rfind with position 0 can match only at the start of the line, which makes it a prefix test.
    if (line.rfind("  --", 0) == 0) {
      // The option and its argument, then two blanks or more, then its help.
      const std::size_t gap = line.find("  ", 2);
      // The search for the gap starts at 2 to pass over the indent. In "  --NAME ARG  help" the
      // gap is at 12, so head takes 10 characters from 2: "--NAME ARG".
      const std::string head = line.substr(2, gap == std::string::npos ? std::string::npos : gap - 2);
      Option option;
      const std::size_t blank = head.find(' ');
      // Without a blank, npos makes this the whole head. Otherwise the split is at the first
      // blank, and an argument of several words stays together.
      option.name = head.substr(0, blank);
      if (blank != std::string::npos) option.argument = head.substr(blank + 1);
      if (gap != std::string::npos) option.help = Trimmed(line.substr(gap));
      options.push_back(option);
    } else if (!options.empty() && line.rfind("    ", 0) == 0) {
      // The help is joined into one line, however the usage text wraps it. Indented lines before
      // the first option never get here.
      options.back().help += " " + Trimmed(line);
    }
  }
  // Checked before the output is opened, so a failure here leaves an existing page as it was.
  if (summary.empty() || options.empty()) {
    std::cerr << "mkserverman: the server's --help has no options to describe\n";
    return 1;
  }
  // Only text taken from the usage goes through Troff; the literals carry their own markup. What
  // they state, such as the 10 seconds, does not follow the usage text and has to be kept in step
  // by hand.
  std::string page =
      ".TH STAKBLOK-SERVER 6 \"\" \"StakBlok 1.1\" \"Games\"\n"
      ".SH NAME\nstakblok-server \\- world tables server for StakBlok\n"
      ".SH SYNOPSIS\n.B stakblok-server\n[\\fIOPTION\\fR]...\n"
      ".SH DESCRIPTION\n" +
      Troff(summary) +
      " The replay is the game's own program, "
      "\\fBstakblok \\-\\-verify\\fR, run in a child process with limits on CPU time, memory and wall-clock time, "
      "and only the total that replay gives enters the tables, and only for a game played to its end: its well "
      "filled and its final score shown, as in the game's own tables. A game cut off by the program's end (the "
      "window closed, the quit question's yes during play) or a recording in which no game began is refused: "
      "\"the game was not played to its end\". Entries keep no address of the player.\n.PP\n"
      "It speaks plain HTTP: in real use it listens on loopback behind a TLS proxy. SIGTERM (or SIGINT) stops "
      "it within \\fB\\-\\-stop\\-seconds\\fR (10 by default) and one more: at once it takes no more "
      "connections and no more queued games; the games being verified run on until then, and those still "
      "running are stopped and stay queued for the next server (a submission among them is answered 503, its "
      "token still good), so that nothing is lost.\n"
      ".SH OPTIONS\n";
  for (const Option& option : options) {
    // .TP takes the next line as the entry's tag and what follows as its body, so name and
    // argument share one line and the help starts another.
    page += ".TP\n.B " + Troff(option.name);
    if (!option.argument.empty()) page += " \\fI" + Troff(option.argument) + "\\fR";
    page += "\n" + Troff(option.help) + "\n";
  }
  page += ".SH FILES\n.TP\n.B world.db\nthe SQLite database by default, in the current folder; the Debian package's "
          "systemd unit keeps it in \\fI/var/lib/stakblok\\-server/\\fR\n"
          ".SH EXIT STATUS\n0 when stopped by SIGTERM or when \\fB\\-\\-remove\\fR, \\fB\\-\\-rebuild\\fR or "
          "\\fB\\-\\-requeue\\fR is done; 1 when it cannot start, or the database fails; 2 for a wrong command "
          "line, a game to remove that is not there, or one to queue again that is neither queued nor parked.\n"
          ".SH SEE ALSO\n.BR stakblok (6)\n";
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << page;
  // A failed open leaves the stream in a failed state, so this test covers it too, though no
  // message is printed.
  return out ? 0 : 1;
}
