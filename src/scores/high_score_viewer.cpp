#include "scores/high_score_viewer.h"

#include <iterator>
#include <string>

#include "platform/platform.h"
#include "scores/score_file.h"
#include "shared/choice_texts.h"
#include "shared/letters.h"
#include "sound/sound.h"
#include "text/dialog.h"
#include "text/number_text.h"
#include "text/text.h"

namespace {

constexpr int PageCountShown = ScoreTableCount;

// Each exactly 31 characters, so a title covers a longer one drawn before.
constexpr const char* PageTitles[] = {
    "",
    "HighScore with all levels      ",
    "Extremely Simple Shapes        ",
    "Plain Structured Shapes        ",
    "Standard Tumbla Shapes         ",
    "Shapes With Moderate Complexity",
    "Quite Troublesome Shapes       ",
    "Shapes With Extreme Intricacy  ",
};
static_assert(std::size(PageTitles) == PageCountShown + 1);

// The longest score text, "-2147483648", is 11 characters. A score longer
// than its 10-character field is shown in full, reaching further right,
// and every score is blank-filled to 11 so that such a long one leaves no
// digit behind; on this screen the 11th cell is always black anyway.
constexpr int ScoreTextWidth = 11;

struct ViewerState {
  int page = 1;
};

std::string ScoreText(std::int32_t score) {
  std::string text = NumberText(std::int64_t{score});
  if (static_cast<int>(text.size()) < ScoreTextWidth) text.append(ScoreTextWidth - text.size(), ' ');
  return text;
}

void DrawScorePage(int page) {
  DrawText(40, 50, ChoiceTexts[page], 6, 2);
  DrawText(240, 50, "Page" + NumberText(std::int64_t{page}) + "/" + std::to_string(PageCountShown), 4, 2);
  const ScoreTable entries = ReadScoreTableOnce(page - 1);
  for (int i = 1; i <= ScoreTableEntries; ++i) {
    const int y = 60 + 12 * i;
    DrawText(35, y, NumberText(std::int64_t{i}) + ".", 1, 2);
    DrawText(80, y, ScoreName(entries[i - 1].name), 1, 2);
    DrawText(232, y, ScoreText(entries[i - 1].score), 1, 2);
  }
}

void AskToDelete(const ViewerState& viewer) {
  OpenDialog(SavedPage::DeleteScores, 98, 82, 222, 112);
  DrawText(108, 90, "Delete the entire", 6, 0);
  DrawText(108, 100, "HighScore?", 6, 0);
  const std::string key = WaitForKey();
  CloseDialog(SavedPage::DeleteScores);
  if (UpperCopy(key) == "Y") {
    ResetScoreTables();
    DrawScorePage(viewer.page);
  }
}

}  // namespace

void ShowHighScores() {
  ViewerState viewer;
  SavePage(SavedPage::HighScores);
  ClearScreen();
  DrawBlockText(40, 20, 3, "HIGHSCORE", 2, 8);
  EmptyChoiceTexts();
  for (int p = 1; p <= PageCountShown; ++p) ChoiceTexts[p] = PageTitles[p];
  DrawScorePage(viewer.page);

  for (;;) {
    const std::string key = WaitForKey();
    if (key == KeyDown || key == KeyEnter) {
      if (viewer.page < PageCountShown) {
        PlaySoundEffect(1);
        DrawScorePage(++viewer.page);
      }
    } else if (key == KeyUp) {
      if (viewer.page > 1) {
        PlaySoundEffect(1);
        DrawScorePage(--viewer.page);
      }
    } else if (key.size() == 1 && key[0] >= '1' && key[0] <= '0' + PageCountShown) {
      PlaySoundEffect(1);
      viewer.page = key[0] - '0';
      DrawScorePage(viewer.page);
    } else if (key == KeyDelete) {
      AskToDelete(viewer);
    } else if (key == KeyEscape) {
      break;
    } else {
      DrawScorePage(viewer.page);
    }
  }

  RestorePage(SavedPage::HighScores);
  PutMainMenuTexts();
}
