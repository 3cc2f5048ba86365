/*
 * Holds the texts that describe the program and turns argv into a CommandLine. Three tables of
 * options, keys and files feed both the --help text and the troff manual page, and the option
 * table also tells the parser which names exist and which of them take a value. Parsing runs in
 * two stages: a loop stores each option and sets the other words aside, then a row of checks
 * refuses combinations that do not fit together. The first problem found ends the parsing with a
 * single message.
 */
#include "command_line.h"

#include <cmath>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/key_script.h"
#include "platform/world_link.h"
#include "shared/troff.h"
#include "shared/world_name.h"

// The order here is the order in --help and in the manual. A new option needs both an entry here
// and a branch in ParseCommandLine: with the entry alone it would be accepted and have no effect,
// with the branch alone it would be refused as unknown.
const std::vector<OptionDoc>& ProgramOptions() {
  // Built at the first call and kept until the program ends, so a pointer to an entry, such as the
  // one ParseCommandLine takes, stays valid.
  static const std::vector<OptionDoc> options = {
      {"--headless", nullptr, "run without window or sound: virtual screen and clock, keys from --keys"},
      {"--keys", "FILE", "headless: the key script to type (see below)"},
      {"--clock", "SECONDS", "headless: the clock's start, in seconds since midnight (default 0)"},
      {"--seed", "HEX", "headless: the first game starts from this random state (1 to 16 hex digits), as a score server's challenge gives it"},
      {"--screenshot", "FILE", "write the screen as a PNG when the run ends"},
      {"--tones", "FILE", "log every tone as \"START FREQUENCY TICKS\""},
      {"--drive", "DIR", "take DIR as the drive's root when searching for the data files"},
      {"--record", "FILE", "record the games of this run into FILE, one after the other, instead of the replays folder"},
      {"--replay", "FILE", "watch the recorded games of FILE in the window (Escape ends, Space pauses, Right and Left double and halve the pace)"},
      {"--verify", "FILE", "play the recorded games of FILE back headless, as fast as possible, and say whether each went as recorded"},
      {"--verdict-fields", nullptr, "with --verify: say each game's verdict as one line of tab-separated NAME=VALUE fields, "
                                    "for a program to read (verdict=verified, went-another-way or refused; structure, "
                                    "speed, random-squares, forced-shape, total, to-end=yes or no; or reason)"},
      {"--server", "URL", "play the menu's games for the world tables of the server at URL (http:// or https://, a host, "
                          "an optional :port and path): each starts from the server's challenge, and its recording "
                          "is sent after it, with the name typed at the high-score entry or --name; the answer "
                          "(rank and total, or why not) is printed. Without --server nothing is sent anywhere"},
      {"--name", "NAME", "with --server: the name a game goes under when none is typed at the high-score entry "
                         "(1 to 24 printable ASCII characters); a game with no name is not sent"},
      {"--submit", "FILE", "with --server: send the game of FILE, a file of the outbox folder (a recording alone has "
                           "no token), and print the server's answer, waiting up to 90 seconds; the file goes once the "
                           "game is entered or refused by the server; exit status 0 entered or queued, 1 refused, 2 "
                           "not reached or still being judged"},
      {"--fullscreen", nullptr, "start in fullscreen (Alt+Enter toggles)"},
      {"--help", nullptr, "show this help and exit"},
      {"--version", nullptr, "show the version and exit"},
  };
  return options;
}

// Descriptive text only: changing an entry changes what the help says, not what a key does.
const std::vector<KeyDoc>& ProgramKeys() {
  static const std::vector<KeyDoc> keys = {
      {"Up", "turn the piece a quarter turn; in lists, move up"},
      {"Left, Right", "shift the piece"},
      {"Down", "drop the piece; in lists, move down"},
      {"Enter", "choose; in the description and the high scores, next page"},
      {"1 to 7", "choose a menu item or a page"},
      {"Escape", "ask whether to quit; leave the description or the high scores"},
      {"Delete", "in the high scores: delete all tables (after \"y\")"},
      {"F1", "the game's description, from anywhere"},
      {"F2", "sound on or off, from anywhere (the game starts silent)"},
      {"Alt+Enter", "fullscreen on or off"},
  };
  return keys;
}

// UsageText and ManualPage only print these names, so a file renamed where it is opened has to be
// renamed here by hand as well.
const std::vector<FileDoc>& ProgramFiles() {
  static const std::vector<FileDoc> files = {
      {"STAKBLOK.SHP", "the 44 shapes and their weights"},
      {"STAKBLOK.FNT", "the 5 x 6 font"},
      {"STAKBLOK.DSC", "the description shown by F1"},
      {"STAKBLOK.HSC", "the high-score tables and the start count, created at the first start"},
      {"replays/", "beside STAKBLOK.HSC: every game played in the window or on the web page, recorded "
                   "(DATE-TIME-sSTRUCTURE-TOTAL.sbr); those that entered a table and the last 10 are kept"},
      {"outbox/", "beside STAKBLOK.HSC, private to the player: each game played with --server that its server has "
                  "not answered yet (DATE-TIME-sSTRUCTURE-TOTAL.sbo: the server's address, the challenge's "
                  "single-use token and expiry, the name and the recording); sent again at the next start with "
                  "that --server until the server enters or refuses it (a game sent again is told what became "
                  "of it); one queued, still being judged, not reached, or answered by anything but the server "
                  "itself (a proxy's error page) stays"},
  };
  return files;
}

namespace {

// Fills text with blanks up to width, so that the descriptions line up. "  --keys FILE" has 13
// characters and gets 11 blanks at width 24.
std::string Pad(std::string text, std::size_t width) {
  // A text that already fills the column gets two blanks instead, so it never runs into its
  // description; that line merely starts its description further right.
  if (text.size() < width) text.resize(width, ' ');
  else text += "  ";
  return text;
}

// STAKBLOK_DATA_DIR: the installed data folder, fixed by the build
// (cmake/data_dirs.cmake).
constexpr const char* FilesFoundText =
    "The data files lie together in the current directory when the shape file is there; otherwise in the "
    "program's own directory or its installed data folder (" STAKBLOK_DATA_DIR "), on whatever filesystem; "
    "otherwise in the first directory on the current filesystem that holds STAKBLOK.SHP. The score file lies "
    "beside them when that directory may be written and is not an installed copy's data folder, as in a build "
    "folder or a portable copy; otherwise each player, root too, keeps one in $XDG_DATA_HOME/stakblok "
    "(~/.local/share/stakblok when XDG_DATA_HOME is not set).";

// Kept as plain prose without troff markup, because UsageText prints it raw while ManualPage
// passes the same text through Troff. The limits and exit statuses in it are wording only and must
// follow the code that applies them.
constexpr const char* ReplaysText =
    "Every game played in the window is recorded into the replays folder beside the score file "
    "(DATE-TIME-sSTRUCTURE-TOTAL.sbr); the games that entered a table and the last 10 are kept. --replay "
    "FILE shows one again at its pace, --verify FILE plays it back headless and prints \"FILE: structure S, "
    "speed N, random squares R, total T: verified\" (with \", forced shape N\" before the total when a "
    "command-line number forced every shape), or the piece and tick where the game went another way (exit "
    "status 1). A file that is damaged, cut off, of other shapes, with a shape no turn could make, with a "
    "game that does not begin where the one before it ended, with a clock that runs backwards, or faster "
    "than a player and the game could have made it (more than 64 keys within 19 ticks, 1.04 s: four keys held "
    "at the typematic's 10.9 repeats a second and 16 presses besides; or more clock readings, polls, F1 and F2 "
    "presses, score file reads or landed pieces than play asks for in the time it recorded) is refused "
    "with one line and exit status 2. Verified means that these keys, played by these rules with these "
    "shapes from this random state, give this total; not that a person typed them at the pace they came. "
    "Neither option writes the score file or any recording. The web page keeps its recordings in the "
    "browser's storage beside its score file, in the same way, and index.html?replay=NAME plays one back as "
    "--replay does.";

}  // namespace

std::string UsageText() {
  std::string text =
      "Usage: stakblok [OPTION]... [NUMBER]\n"
      "A falling-block puzzle game on a 320 x 200, 16-colour screen.\n"
      "NUMBER from 1 to 44 makes every piece that shape.\n\nOptions:\n";
  // An option's value name counts towards the 24 columns, since it is joined to the option before
  // padding. Each help text goes out as one long line; no wrapping is done here.
  for (const OptionDoc& option : ProgramOptions())
    text += Pad(std::string("  ") + option.name + (option.argument ? std::string(" ") + option.argument : ""), 24) +
            option.help + "\n";
  text += "\nKeys:\n";
  for (const KeyDoc& key : ProgramKeys()) text += Pad(std::string("  ") + key.key, 16) + key.does + "\n";
  text += "\nFiles:\n";
  for (const FileDoc& file : ProgramFiles()) text += Pad(std::string("  ") + file.name, 16) + file.holds + "\n";
  text += std::string("  ") + FilesFoundText + "\n";
  text += "\nReplays:\n  " + std::string(ReplaysText) + "\n";
  // The key names come from KeyScriptNames, so this part of the help follows the key script's own
  // list; the syntax around it is written by hand, here and again in ManualPage.
  text +=
      "\nKey script: keys separated by blanks or line ends, \"#\" to the end of a line is a comment.\n"
      "  " + KeyScriptNames() + "\n"
      "  any other single character types itself; \"text\" types each character between the quotes;\n"
      "  wait S lets S seconds pass with no key; shot FILE writes a screenshot.\n";
  return text;
}

// Builds the page from the same tables as UsageText. Table texts and shared paragraphs go through
// Troff, while the literals written here carry their own requests and font changes and must not,
// or their markup would be treated as text.
std::string ManualPage() {
  // The version in this header is a literal of its own, apart from ProgramVersion, so a new
  // version number has to be set in both places.
  std::string page =
      ".TH STAKBLOK 6 \"\" \"StakBlok 1.1\" \"Games\"\n"
      ".SH NAME\nstakblok \\- falling-block puzzle game\n"
      ".SH SYNOPSIS\n.B stakblok\n[\\fIOPTION\\fR]... [\\fINUMBER\\fR]\n"
      ".SH DESCRIPTION\n"
      "Pieces built from squares fall into a walled well 18 squares wide and 21 deep. Turn, shift and drop "
      "them; full rows vanish. Before every game choose one of six shape structures, one of four speeds "
      "and an amount of random squares. The best ten scores of every structure and of all structures are "
      "kept. Everything is drawn on a 320 x 200, 16-colour screen in the game's own font; the game is silent "
      "until F2 is pressed.\n.PP\n"
      "A \\fINUMBER\\fR from 1 to 44 makes every piece that shape.\n"
      ".SH OPTIONS\n";
  for (const OptionDoc& option : ProgramOptions()) {
    // .TP makes the line after it the tag of an indented paragraph, so the option's name must come
    // directly after it and the help on a line of its own.
    page += ".TP\n.B " + Troff(option.name);
    // The value's name is added without Troff, between the switches to italic and back, so the
    // table's argument texts must stay free of characters that troff treats specially.
    if (option.argument) page += std::string(" \\fI") + option.argument + "\\fR";
    page += "\n" + Troff(option.help) + "\n";
  }
  page += ".SH KEYS\n";
  for (const KeyDoc& key : ProgramKeys()) page += ".TP\n.B " + Troff(key.key) + "\n" + Troff(key.does) + "\n";
  page += ".SH KEY SCRIPTS\n"
          "With \\fB\\-\\-headless\\fR the keys come from the \\fB\\-\\-keys\\fR file: keys separated by "
          "blanks or line ends; \\(lq#\\(rq to the end of a line is a comment. The key names are: " +
          Troff(KeyScriptNames()) +
          ". Any other single character types itself; text between double quotes types each of its "
          "characters; \\fBwait\\fR \\fIS\\fR lets \\fIS\\fR seconds pass with no key; \\fBshot\\fR "
          "\\fIFILE\\fR writes a screenshot. When the script is used up the run ends.\n"
          ".SH FILES\n";
  for (const FileDoc& file : ProgramFiles()) page += ".TP\n.B " + Troff(file.name) + "\n" + Troff(file.holds) + "\n";
  page += ".PP\n" + Troff(FilesFoundText) + "\n";
  page += ".SH REPLAYS\n" + Troff(ReplaysText) + "\n";
  // Exit statuses 1 and 2 for recordings are described in ReplaysText too; keep the two in step.
  page += ".SH EXIT STATUS\n0 after quitting or when a key script is used up, and when every recorded game "
          "verified; 1 after a start-up failure, when no window can be opened, or when a recorded game went "
          "another way than recorded; 2 for a wrong command line or a recording that cannot be played back.\n";
  return page;
}

// The bare number, without name or line break, which VersionText wraps into "stakblok 1.1" and a
// line end for printing.
std::string ProgramVersion() { return "1.1"; }

std::string VersionText() { return "stakblok " + ProgramVersion() + "\n"; }

// Combinations are checked only after the whole line is read, so the order of the options does not
// matter to them. On Error, Help or Version, line may be only partly filled. error is not cleared
// on entry, so it means something only when Error is returned.
CommandLineOutcome ParseCommandLine(int argc, const char* const* argv, CommandLine& line, std::string& error) {
  line = CommandLine{};
  std::vector<std::string> words;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Only words starting with two dashes are options. "-5" or a lone "-" joins the plain words,
    // and so does everything after a bare "--", even "--help".
    if (optionsEnded || arg.size() < 2 || arg.substr(0, 2) != "--") {
      words.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    std::string_view name = arg, value;
    bool haveValue = false;
    // Splits at the first "=", so a value may hold more of them: "--keys=a=b" gives the name
    // "--keys" and the value "a=b".
    if (const std::size_t eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      haveValue = true;
    }
    const OptionDoc* option = nullptr;
    // Names must match in full; a shortened "--head" is unknown.
    for (const OptionDoc& o : ProgramOptions())
      if (name == o.name) option = &o;
    if (option == nullptr) {
      error = "unknown option " + std::string(name);
      return CommandLineOutcome::Error;
    }
    // Without "=", the next word is the value whatever it looks like: "--keys --headless" names a
    // key file called "--headless" and does not switch headless on.
    if (option->argument != nullptr && !haveValue) {
      if (i + 1 >= argc) {
        error = std::string(name) + " needs " + option->argument;
        return CommandLineOutcome::Error;
      }
      value = argv[++i];
    } else if (option->argument == nullptr && haveValue) {
      error = std::string(name) + " takes no value";
      return CommandLineOutcome::Error;
    }
    // These two end the parsing at once, so later words are not looked at and no combination is
    // checked; a mistake before them is still reported first.
    if (name == "--help") return CommandLineOutcome::Help;
    if (name == "--version") return CommandLineOutcome::Version;
    // An option given twice keeps its last value. The file and directory options treat an empty
    // value, as in "--keys=", like an option not given, because the checks below test for empty
    // strings.
    if (name == "--headless") line.headless = true;
    else if (name == "--fullscreen") line.fullscreen = true;
    else if (name == "--keys") line.keysFile = value;
    else if (name == "--screenshot") line.screenshotFile = value;
    else if (name == "--tones") line.tonesFile = value;
    else if (name == "--drive") line.driveDirectory = value;
    else if (name == "--record") line.recordFile = value;
    else if (name == "--verify") line.verifyFile = value;
    else if (name == "--verdict-fields") line.verdictFields = true;
    else if (name == "--replay") line.replayFile = value;
    else if (name == "--submit") line.submitFile = value;
    else if (name == "--server") {
      // The address is stored as WorldServerUrl spells it, not as typed. error is handed on, so
      // the message for a bad address is ParseWorldServer's to set.
      WorldServer server;
      if (!ParseWorldServer(value, server, error)) return CommandLineOutcome::Error;
      line.server = WorldServerUrl(server);
    } else if (name == "--name") {
      if (!IsWorldName(value)) {
        error = "--name needs 1 to 24 printable ASCII characters, not blanks alone";
        return CommandLineOutcome::Error;
      }
      line.name = value;
    }
    else if (name == "--clock") {
      // strtold needs a terminated string, which a string_view does not promise, hence the copy.
      const std::string text(value);
      char* end = nullptr;
      const long double seconds = std::strtold(text.c_str(), &end);
      // end must reach the end of the text, so "12x" is refused. isfinite is needed for "nan",
      // which strtold accepts and which would pass both range comparisons. 86399.5 is allowed,
      // 86400 is not.
      if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(seconds) || seconds < 0 ||
          seconds >= 86400) {
        error = "--clock needs seconds from 0 to below 86400";
        return CommandLineOutcome::Error;
      }
      line.clockStart = seconds;
      line.clockGiven = true;
    } else if (name == "--seed") {
      std::uint64_t state = 0;
      // Sixteen digits of 4 bits fill the 64-bit state exactly, so nothing is shifted out. A "0x"
      // prefix is refused, as "x" is no hex digit.
      const bool hex = !value.empty() && value.size() <= 16 &&
                       value.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
      // Each digit moves the state up 4 bits and fills the gap; setting bit 0x20 turns capitals
      // into small letters. "1F" gives 1, then 1 x 16 + 15 = 31. For bad input the loop runs over
      // an empty view and the error follows.
      for (char c : hex ? value : std::string_view{})
        state = state << 4 | static_cast<std::uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
      if (!hex) {
        error = "--seed needs 1 to 16 hex digits";
        return CommandLineOutcome::Error;
      }
      line.seed = state;
      line.seedGiven = true;
    }
  }
  const bool playback = !line.verifyFile.empty() || !line.replayFile.empty();
  // Each test counts as 0 or 1, so the sum is the number of these options given.
  if (!line.verifyFile.empty() + !line.replayFile.empty() + !line.recordFile.empty() > 1) {
    error = "--record, --replay and --verify go one at a time";
    return CommandLineOutcome::Error;
  }
  if (playback && !line.keysFile.empty()) {
    error = "--keys does not go with --replay or --verify";
    return CommandLineOutcome::Error;
  }
  if (!line.replayFile.empty() && line.headless) {
    error = "--replay shows the window; --verify plays back headless";
    return CommandLineOutcome::Error;
  }
  if (line.verdictFields && line.verifyFile.empty()) {
    error = "--verdict-fields goes with --verify";
    return CommandLineOutcome::Error;
  }
  // --verify implies --headless. This has to come before the check that ties --clock to
  // --headless, so that "--verify FILE --clock 60" passes without --headless being typed.
  if (!line.verifyFile.empty()) line.headless = true;
  // Needed for --verify in particular: headless is already set for it, so the next check would let
  // the seed through.
  if (line.seedGiven && playback) {
    error = "--seed does not go with --replay or --verify";
    return CommandLineOutcome::Error;
  }
  if (!line.headless && (!line.keysFile.empty() || line.clockGiven || line.seedGiven)) {
    error = "--keys, --clock and --seed go with --headless";
    return CommandLineOutcome::Error;
  }
  // Joins the plain words with single blanks, "3" and "x" giving "3 x". They are not checked here
  // for being a shape number. This must come before the --server check, which looks at the tail.
  for (const std::string& word : words) line.tail += (line.tail.empty() ? "" : " ") + word;
  if (line.server.empty() && (!line.name.empty() || !line.submitFile.empty())) {
    error = "--name and --submit go with --server";
    return CommandLineOutcome::Error;
  }
  if (!line.server.empty()) {
    // The server would refuse these games: no token is spent on them.
    if (playback) {
      error = "--server does not go with --replay or --verify";
      return CommandLineOutcome::Error;
    }
    if (line.seedGiven) {
      error = "--seed does not go with --server: the server's challenge gives the seed";
      return CommandLineOutcome::Error;
    }
    // Any plain word is refused here, whether or not it would name a shape.
    if (!line.tail.empty()) {
      error = "a shape NUMBER does not go with --server: games with forced shapes do not enter the world tables";
      return CommandLineOutcome::Error;
    }
  }
  // The options not listed are already ruled out: --keys, --clock and --seed need headless without
  // playback, --verdict-fields needs --verify, and playback and plain words do not go with
  // --server, which --submit requires.
  if (!line.submitFile.empty() &&
      (line.headless || line.fullscreen || !line.recordFile.empty() || !line.screenshotFile.empty() ||
       !line.tonesFile.empty() || !line.driveDirectory.empty())) {
    error = "--submit goes with --server and --name alone";
    return CommandLineOutcome::Error;
  }
  return CommandLineOutcome::Run;
}
