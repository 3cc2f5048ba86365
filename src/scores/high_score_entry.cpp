#include "scores/high_score_entry.h"

#include <string>

#include "platform/platform.h"
#include "shared/game_values.h"
#include "sound/sound.h"
#include "text/text.h"

namespace {

std::string typedName;

int EntryPosition(const ScoreTable& table, std::int32_t total) {
  for (int p = 0; p < ScoreTableEntries; ++p)
    if (total >= table[p].score) return p + 1;
  return 0;
}

// Codes 32..127 are name characters (127 comes from Ctrl+Backspace);
// arrows and function keys give code 0 and are ignored like Escape.
std::string TypeName() {
  std::string name;
  for (;;) {
    DrawText(70, 125, ScoreName(name), 5, 2);
    NoteNameEntry(static_cast<int>(name.size()));
    const std::string key = WaitForKey();
    const unsigned code = static_cast<unsigned char>(key[0]);
    if (code >= 32 && code <= 127) {
      if (name.size() < ScoreNameLength) name += static_cast<char>(code);
    } else if (code == 8) {
      if (!name.empty()) name.pop_back();
    } else if (code == 13) {
      if (!name.empty()) return name;
    }
  }
}

}  // namespace

int InsertScoreEntry(ScoreTable& table, std::string_view name, std::int32_t total) {
  const int position = EntryPosition(table, total);
  if (position == 0) return 0;
  for (int q = ScoreTableEntries - 1; q >= position; --q) table[q] = table[q - 1];
  table[position - 1] = {ScoreName(name), total};
  return position;
}

std::string TakeTypedName() {
  std::string name;
  name.swap(typedName);
  return name;
}

void EnterHighScore() {
  const std::int32_t total = Game.Score;
  const int structure = GameOptions.Structure;
  const bool hasTable = structure >= 1 && structure < ScoreTableCount;

  ScoreFile file;
  if (!OpenScoreFile(file)) return;
  const ScoreTable structureTable = hasTable ? ReadScoreTable(file, structure) : ScoreTable{};
  if (!hasTable || EntryPosition(structureTable, total) == 0) {
    // No congratulation and no name; the overall table is still offered the
    // total, under a blank name.
    ScoreTable overall = ReadScoreTable(file, 0);
    if (InsertScoreEntry(overall, "", total) != 0) WriteScoreTable(file, 0, overall);
    CloseScoreFile(file);
    return;
  }
  // Nothing is moved before the name is complete (moving the entries down
  // first left a doubled entry and a lost one when the window was closed
  // while typing), and the file is not held while the player types, so that
  // another running copy may save its own entry in the meantime.
  CloseScoreFile(file);

  PlaySoundEffect(7);
  FillBox(60, 64, 260, 140, 0);
  DrawText(70, 75, "Congratulations!", 3, 0);
  DrawText(70, 92, "You have reached the HighScore.", 2, 0);
  DrawText(70, 110, "Type in your name:", 4, 0);
  const std::string name = TypeName();
  NoteNameEntry(-1);
  typedName = name;

  // Only now are the tables changed: read again, so that an entry another
  // copy wrote while the name was typed is kept, and each replaced whole.
  if (!OpenScoreFile(file)) return;
  ScoreTable ofStructure = ReadScoreTable(file, structure), overall = ReadScoreTable(file, 0);
  if (InsertScoreEntry(ofStructure, name, total) != 0) WriteScoreTable(file, structure, ofStructure);
  if (InsertScoreEntry(overall, name, total) != 0) WriteScoreTable(file, 0, overall);
  CloseScoreFile(file);
}
