// The key script of a headless run: keys, typed text, waits and screenshots.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct ScriptStep {
  enum class Kind { Key, Wait, Shot };
  Kind kind = Kind::Key;
  std::string key;      // Key: the code PollKey returns
  long double seconds = 0;  // Wait
  std::string file;     // Shot
};

// Parses a whole script. On a fault, returns false with a message naming
// the line.
bool ParseKeyScript(std::string_view text, std::vector<ScriptStep>& steps, std::string& error);

// The key names of the script language, for --help.
std::string KeyScriptNames();
