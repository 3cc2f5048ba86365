// Screens drawn over others. Page 0 is the one shown; a screen that must
// give back what it covers first saves page 0 on a page of its own.
#pragma once

enum class SavedPage { Description = 1, SoundSwitch = 2, HighScores = 3, Quit = 4, DeleteScores = 5 };

void SavePage(SavedPage page);     // page 0 onto `page`
void RestorePage(SavedPage page);  // and back

// A dialog box: cleared, framed in colour 1, with a frame in colour 9 just
// inside it.
void DrawDialogBox(int x1, int y1, int x2, int y2);

// A dialog box over the shown page: saved first, given back on closing.
void OpenDialog(SavedPage page, int x1, int y1, int x2, int y2);
void CloseDialog(SavedPage page);
