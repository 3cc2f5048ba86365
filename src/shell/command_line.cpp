/*
 * Turns the program's arguments into a CommandLine and writes the help and version texts. The
 * option table drives both the help and the parser's check of names and values, but what an option
 * does is decided in the chain of names in ParseCommandLine, so a new option needs an entry in
 * both. Words that are no options are joined into `tail` for others to interpret.
 */
#include "shell/command_line.h"

#include <cmath>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "platform/key_script.h"

namespace {

struct Option {
  const char* name;
  const char* argument;  // nullptr: a switch
  const char* help;
};

// The one declaration of the options; --help is made from it.
const std::vector<Option>& Options() {
  static const std::vector<Option> options = {
      {"--headless", nullptr, "run without window or sound: virtual screen and clock, keys from --keys"},
      {"--keys", "FILE", "headless: the key script to type (see below)"},
      {"--clock", "SECONDS", "headless: the clock's start, in seconds since midnight (default 0)"},
      {"--screenshot", "FILE", "write page 0 as a PNG when the run ends"},
      {"--tones", "FILE", "log every tone as \"START FREQUENCY TICKS\""},
      {"--drive", "DIR", "take DIR as the drive's root when searching for the data files"},
      {"--fullscreen", nullptr, "start in fullscreen (Alt+Enter toggles)"},
      {"--help", nullptr, "show this help and exit"},
      {"--version", nullptr, "show the version and exit"},
  };
  return options;
}

}  // namespace

std::string UsageText() {
  std::string text =
      "Usage: stakblok [OPTION]... [NUMBER]\n"
      "A falling-block puzzle game on a 320 x 200, 16-colour screen.\n"
      "NUMBER from 1 to 44 makes every piece that shape.\n\nOptions:\n";
  for (const Option& option : Options()) {
    std::string left = std::string("  ") + option.name + (option.argument ? std::string(" ") + option.argument : "");
    // Help texts start at column 24; a longer left part gets two blanks instead.
    if (left.size() < 24) left.resize(24, ' ');
    else left += "  ";
    text += left + option.help + "\n";
  }
  text +=
      "\nKey script: keys separated by blanks or line ends, \"#\" to the end of a line is a comment.\n"
      "  " + KeyScriptNames() + "\n"
      "  any other single character types itself; \"text\" types each character between the quotes;\n"
      "  wait S lets S seconds pass with no key; shot FILE writes a screenshot.\n"
      "\nIn the game: arrows move, F1 help, F2 sound on/off, Escape quits; Alt+Enter toggles fullscreen.\n";
  return text;
}

// The server's GameVersion relies on this form: "stakblok ", the version and a single newline.
std::string VersionText() { return "stakblok 1.1\n"; }

CommandLineOutcome ParseCommandLine(int argc, const char* const* argv, CommandLine& line, std::string& error) {
  line = CommandLine{};
  std::vector<std::string> words;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Only "--" begins an option: "-x" and "-" are ordinary words, and so is everything after a
    // bare "--".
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
    // Splits at the first "=", so the value may hold more of them: "--keys=a=b" names the file
    // "a=b".
    if (const std::size_t eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      haveValue = true;
    }
    const Option* option = nullptr;
    for (const Option& o : Options())
      if (name == o.name) option = &o;
    if (option == nullptr) {
      error = "unknown option " + std::string(name);
      return CommandLineOutcome::Error;
    }
    if (option->argument != nullptr && !haveValue) {
      if (i + 1 >= argc) {
        error = std::string(name) + " needs " + option->argument;
        return CommandLineOutcome::Error;
      }
      // The next argument is taken whatever it looks like, even if it begins with "--".
      value = argv[++i];
    } else if (option->argument == nullptr && haveValue) {
      error = std::string(name) + " takes no value";
      return CommandLineOutcome::Error;
    }
    // Help and version return at once: an error before them wins, and what follows them is not
    // looked at.
    if (name == "--help") return CommandLineOutcome::Help;
    if (name == "--version") return CommandLineOutcome::Version;
    if (name == "--headless") line.headless = true;
    else if (name == "--fullscreen") line.fullscreen = true;
    else if (name == "--keys") line.keysFile = value;
    else if (name == "--screenshot") line.screenshotFile = value;
    else if (name == "--tones") line.tonesFile = value;
    else if (name == "--drive") line.driveDirectory = value;
    else if (name == "--clock") {
      const std::string text(value);
      char* end = nullptr;
      const long double seconds = std::strtold(text.c_str(), &end);
      // The number must use up the whole text and lie within one day: "3600.5" passes, while
      // "12x", "nan", "-1" and "86400" do not.
      if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(seconds) || seconds < 0 ||
          seconds >= 86400) {
        error = "--clock needs seconds from 0 to below 86400";
        return CommandLineOutcome::Error;
      }
      line.clockStart = seconds;
      line.clockGiven = true;
    }
  }
  // Tested after the loop, so that --headless may stand before or after the options that need it.
  if (!line.headless && (!line.keysFile.empty() || line.clockGiven)) {
    error = "--keys and --clock go with --headless";
    return CommandLineOutcome::Error;
  }
  // Joins the words with single blanks: "a" and "b" become "a b".
  for (const std::string& word : words) line.tail += (line.tail.empty() ? "" : " ") + word;
  return CommandLineOutcome::Run;
}
