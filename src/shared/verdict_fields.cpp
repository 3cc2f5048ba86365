/*
 * Writes a verdict as one line of tab-separated fields and reads such a line back. Escaping keeps
 * tabs and line ends out of the values, so the parser can split at raw tabs before it undoes the
 * escapes. The fields go into a map by name, which leaves their order free and shows duplicates;
 * the outcome then decides which of them must be there. Both directions use the same outcome
 * words.
 */
#include "shared/verdict_fields.h"

#include <charconv>
#include <map>

namespace {

constexpr std::string_view VerifiedWord = "verified", WentAnotherWayWord = "went-another-way",
                           RefusedWord = "refused";

std::string Escaped(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (const char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// A raw line end, a backslash with nothing after it or an unknown escape gives false, and `out`
// then holds only the part read before it.
bool Unescaped(std::string_view value, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\n' || value[i] == '\r') return false;
    if (value[i] != '\\') {
      out += value[i];
      continue;
    }
    if (++i == value.size()) return false;
    switch (value[i]) {
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      default: return false;
    }
  }
  return true;
}

// The whole text must be the number: "12x" stops short of the end, and an empty text or a value
// too large for Int is an error. A minus is taken; a plus or a leading blank is not.
template <typename Int>
bool Number(const std::string& text, Int& value) {
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, value);
  return !text.empty() && error == std::errc() && at == end;
}

}  // namespace

std::string FormatVerdictFields(const VerdictFields& v) {
  switch (v.outcome) {
    case VerdictOutcome::Verified: {
      std::string line = "verdict=" + std::string(VerifiedWord) + "\tstructure=" + std::to_string(v.structure) +
                         "\tspeed=" + Escaped(v.speed) + "\trandom-squares=" + std::to_string(v.randomSquares);
      // Left out when empty, since the parser refuses an empty forced-shape.
      if (!v.forcedShape.empty()) line += "\tforced-shape=" + Escaped(v.forcedShape);
      return line + "\ttotal=" + std::to_string(v.total) + "\tto-end=" + (v.toEnd ? "yes" : "no");
    }
    case VerdictOutcome::WentAnotherWay:
      return "verdict=" + std::string(WentAnotherWayWord) + "\treason=" + Escaped(v.reason);
    case VerdictOutcome::Refused: break;
  }
  return "verdict=" + std::string(RefusedWord) + "\treason=" + Escaped(v.reason);
}

bool ParseVerdictFields(std::string_view line, VerdictFields& verdict, std::string& why) {
  verdict = VerdictFields{};
  if (line.size() > MaxVerdictLineBytes) {
    why = "a verdict line longer than " + std::to_string(MaxVerdictLineBytes) + " bytes";
    return false;
  }
  std::map<std::string, std::string, std::less<>> fields;
  // The <= makes an empty line, or a tab at the end, yield an empty field, which is refused for
  // want of a name.
  for (std::size_t at = 0; at <= line.size();) {
    std::size_t end = line.find('\t', at);
    if (end == std::string_view::npos) end = line.size();
    const std::string_view field = line.substr(at, end - at);
    // The first = ends the name, so a value may hold more of them.
    const std::size_t equals = field.find('=');
    std::string value;
    if (equals == std::string_view::npos || equals == 0 || !Unescaped(field.substr(equals + 1), value)) {
      why = "not a verdict line: a field is not name=value";
      return false;
    }
    if (!fields.emplace(std::string(field.substr(0, equals)), std::move(value)).second) {
      why = "not a verdict line: a field comes twice";
      return false;
    }
    at = end + 1;
  }
  // Every field the outcome has, and none other.
  std::size_t known = 1;
  // `known` starts at 1 for the verdict field itself, and each field found adds one. A verified
  // line comes to 6, or 7 with forced-shape; a stray field makes the map larger than `known`, and
  // the line is refused.
  const auto take = [&](const char* name, std::string*& value) {
    const auto found = fields.find(name);
    value = found == fields.end() ? nullptr : &found->second;
    known += value != nullptr;
    return value != nullptr;
  };
  std::string* word = nullptr;
  const auto outcome = fields.find("verdict");
  if (outcome == fields.end()) {
    why = "not a verdict line: no verdict";
    return false;
  }
  bool fit = true;
  if (outcome->second == VerifiedWord) {
    verdict.outcome = VerdictOutcome::Verified;
    std::string *structure, *speed, *squares, *shape, *total, *toEnd;
    // The && chain stops at the first missing field, so no pointer is followed before `take` has
    // found its value.
    fit = take("structure", structure) && take("speed", speed) && take("random-squares", squares) &&
          take("total", total) && take("to-end", toEnd) && Number(*structure, verdict.structure) &&
          Number(*squares, verdict.randomSquares) && Number(*total, verdict.total) &&
          (*toEnd == "yes" || *toEnd == "no");
    if (fit) {
      verdict.speed = *speed;
      verdict.toEnd = *toEnd == "yes";
      if (take("forced-shape", shape)) verdict.forcedShape = *shape;
      fit = shape == nullptr || !shape->empty();
    }
  } else if (outcome->second == WentAnotherWayWord || outcome->second == RefusedWord) {
    verdict.outcome = outcome->second == RefusedWord ? VerdictOutcome::Refused : VerdictOutcome::WentAnotherWay;
    fit = take("reason", word) && !word->empty();
    if (fit) verdict.reason = *word;
  } else {
    why = "not a verdict line: no verdict is called that";
    return false;
  }
  if (!fit || known != fields.size()) {
    why = "not a verdict line: its fields are not those of its verdict";
    // Some fields may be filled in by now; a refused line leaves the verdict at its defaults.
    verdict = VerdictFields{};
    return false;
  }
  return true;
}
