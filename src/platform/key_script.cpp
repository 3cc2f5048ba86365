/*
 * Turns the text of a key script into a flat list of steps, and lists the key names it accepts.
 * The parser walks the text once with a single index, which its word helper moves on and its fail
 * helper pairs with the line count for messages. Parser and listing read the same table, so a key
 * added there is both parsed and listed. The caller gets the whole script as steps, or an empty
 * list and a message.
 */
#include "platform/key_script.h"

#include <cmath>
#include <cstdlib>

#include "platform/key_codes.h"
#include "shared/letters.h"

namespace {

struct NamedKey {
  const char* name;
  std::string code;
};

const std::vector<NamedKey>& NamedKeys() {
  static const std::vector<NamedKey> keys = [] {
    std::vector<NamedKey> named = {
        {"Enter", KeyEnter}, {"Esc", KeyEscape},   {"Backspace", KeyBackspace}, {"Tab", KeyTab},
        {"Space", " "},      {"Up", KeyUp},        {"Down", KeyDown},           {"Left", KeyLeft},
        {"Right", KeyRight}, {"Del", KeyDelete},   {"Home", KeyHome},           {"End", KeyEnd},
        {"PgUp", KeyPageUp}, {"PgDn", KeyPageDown}, {"Ins", KeyInsert},
    };
    // NamedKey keeps only a pointer, so the names must be literals; one built inside the loop
    // would dangle.
    static const char* const functionKeys[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"};
    for (int n = 1; n <= 12; ++n) named.push_back({functionKeys[n - 1], FunctionKey(n)});
    named.push_back({"CtrlBackspace", KeyCtrlBackspace});
    return named;
  }();
  return keys;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

}  // namespace

bool ParseKeyScript(std::string_view text, std::vector<ScriptStep>& steps, std::string& error) {
  steps.clear();
  std::size_t i = 0;
  int line = 1;
  auto fail = [&](const std::string& what) {
    error = "key script line " + std::to_string(line) + ": " + what;
    steps.clear();
    return false;
  };
  // The next blank-separated word, or "" at the end of the line or script.
  auto word = [&]() {
    while (i < text.size() && IsBlank(text[i]) && text[i] != '\n') ++i;
    const std::size_t start = i;
    while (i < text.size() && !IsBlank(text[i])) ++i;
    return text.substr(start, i - start);
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\n') {
      ++line, ++i;
      continue;
    }
    if (IsBlank(c)) {
      ++i;
      continue;
    }
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (c == '"') {
      const std::size_t close = text.find('"', i + 1);
      // The line count has not moved yet, so the message names the line of the opening quote.
      if (close == std::string_view::npos) return fail("text without its closing quote");
      for (std::size_t k = i + 1; k < close; ++k) {
        // Line ends inside quotes are typed as keys but still counted, so later messages name the
        // right line.
        if (text[k] == '\n') ++line;
        steps.push_back({ScriptStep::Kind::Key, std::string(1, text[k]), 0, {}});
      }
      i = close + 1;
      continue;
    }
    const std::string_view token = word();
    // A single character stands for itself, so a name in the table needs at least two to be
    // reached.
    if (token.size() == 1) {
      steps.push_back({ScriptStep::Kind::Key, std::string(token), 0, {}});
      continue;
    }
    if (SameLetters(token, "wait")) {
      const std::string number(word());
      char* end = nullptr;
      // The whole word must be used up: "1.5" passes, "5s" leaves end short of the terminator. The
      // finite test is needed because NaN would slip through both range comparisons.
      const long double seconds = number.empty() ? NAN : std::strtold(number.c_str(), &end);
      if (number.empty() || end != number.c_str() + number.size() || !std::isfinite(seconds) || seconds < 0 ||
          seconds > 1e7L)
        return fail("wait needs a number of seconds from 0 to 10000000");
      steps.push_back({ScriptStep::Kind::Wait, {}, seconds, {}});
      continue;
    }
    if (SameLetters(token, "shot")) {
      const std::string_view file = word();
      // word() stops at the line end, so a name on the next line does not count.
      if (file.empty()) return fail("shot needs a file name");
      steps.push_back({ScriptStep::Kind::Shot, {}, 0, std::string(file)});
      continue;
    }
    bool found = false;
    for (const NamedKey& key : NamedKeys()) {
      if (SameLetters(token, key.name)) {
        steps.push_back({ScriptStep::Kind::Key, key.code, 0, {}});
        found = true;
        break;
      }
    }
    if (!found) return fail("unknown key \"" + std::string(token) + "\"");
  }
  return true;
}

std::string KeyScriptNames() {
  std::string names;
  for (const NamedKey& key : NamedKeys()) {
    if (!names.empty()) names += ' ';
    names += key.name;
  }
  return names;
}
