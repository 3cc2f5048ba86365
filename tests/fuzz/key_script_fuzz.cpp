// The key-script reader on any text: it either fails with a message naming
// a line of the text and no steps, or gives steps that are all well formed
// (a key of one character or a two-character code, a finite wait within
// range, a shot file name without blanks) and that read back the same when
// written out as a script again.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/key_script.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The two-character codes and the names that type them, from the reader's
// own list of names.
const std::map<std::string, std::string>& NameOfCode() {
  static const std::map<std::string, std::string> names = [] {
    std::map<std::string, std::string> result;
    const std::string list = KeyScriptNames();
    std::size_t start = 0;
    while (start < list.size()) {
      std::size_t end = list.find(' ', start);
      if (end == std::string::npos) end = list.size();
      const std::string name = list.substr(start, end - start);
      std::vector<ScriptStep> steps;
      std::string error;
      if (!ParseKeyScript(name, steps, error) || steps.size() != 1 || steps[0].kind != ScriptStep::Kind::Key)
        FuzzFail("a key name of the list does not read as one key", __FILE__, __LINE__, name);
      result.emplace(steps[0].key, name);
      start = end + 1;
    }
    return result;
  }();
  return names;
}

std::string Written(const std::vector<ScriptStep>& steps) {
  std::string script;
  for (const ScriptStep& step : steps) {
    switch (step.kind) {
      case ScriptStep::Kind::Key:
        if (step.key.size() == 1) script += "\"" + step.key + "\"\n";
        else script += NameOfCode().at(step.key) + "\n";
        break;
      case ScriptStep::Kind::Wait: {
        char number[64];
        std::snprintf(number, sizeof number, "%.*Lg", LDBL_DECIMAL_DIG, step.seconds);
        script += std::string("WAIT ") + number + "\n";
        break;
      }
      case ScriptStep::Kind::Shot: script += "Shot " + step.file + "\n"; break;
    }
  }
  return script;
}

bool SameSteps(const std::vector<ScriptStep>& a, const std::vector<ScriptStep>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].kind != b[i].kind || a[i].key != b[i].key || a[i].seconds != b[i].seconds || a[i].file != b[i].file)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<ScriptStep> steps = {ScriptStep{}};  // what a caller had before
  std::string error;
  const bool ok = ParseKeyScript(text, steps, error);

  if (!ok) {
    FUZZ_REQUIRE(steps.empty());
    const std::string prefix = "key script line ";
    FUZZ_REQUIRE(error.compare(0, prefix.size(), prefix) == 0, error);
    std::size_t digits = 0;
    long line = 0;
    while (prefix.size() + digits < error.size() && error[prefix.size() + digits] >= '0' &&
           error[prefix.size() + digits] <= '9' && digits < 10)
      line = line * 10 + (error[prefix.size() + digits++] - '0');
    const long lines = 1 + static_cast<long>(std::count(text.begin(), text.end(), '\n'));
    FUZZ_REQUIRE(digits > 0 && line >= 1 && line <= lines, error);
    return 0;
  }

  for (const ScriptStep& step : steps) {
    switch (step.kind) {
      case ScriptStep::Kind::Key:
        FUZZ_REQUIRE(step.key.size() == 1 || NameOfCode().count(step.key) == 1);
        // A quote always opens a text, so it can never be a key of its own.
        FUZZ_REQUIRE(step.key != "\"");
        break;
      case ScriptStep::Kind::Wait:
        FUZZ_REQUIRE(std::isfinite(step.seconds) && step.seconds >= 0 && step.seconds <= 1e7L);
        break;
      case ScriptStep::Kind::Shot:
        FUZZ_REQUIRE(!step.file.empty());
        for (const char c : step.file) FUZZ_REQUIRE(!IsBlank(c), step.file);
        break;
    }
  }
  std::vector<ScriptStep> again;
  const std::string written = Written(steps);
  FUZZ_REQUIRE(ParseKeyScript(written, again, error), error + "\n  in:\n" + written);
  FUZZ_REQUIRE(SameSteps(steps, again), written);
  return 0;
}
