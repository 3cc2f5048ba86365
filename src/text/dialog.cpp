/*
 * Opening copies page 0 away before the box is drawn over it, so a second opening on the same page
 * before closing would overwrite that copy.
 */
#include "text/dialog.h"

#include "platform/screen.h"

void SavePage(SavedPage page) { CopyPage(ShownPage, static_cast<int>(page)); }
void RestorePage(SavedPage page) { CopyPage(static_cast<int>(page), ShownPage); }

void DrawDialogBox(int x1, int y1, int x2, int y2) {
  FillBox(x1, y1, x2, y2, 0);
  DrawBox(x1, y1, x2, y2, 1);
  DrawBox(x1 + 1, y1 + 1, x2 - 1, y2 - 1, 9);
}

void OpenDialog(SavedPage page, int x1, int y1, int x2, int y2) {
  SavePage(page);
  DrawDialogBox(x1, y1, x2, y2);
}

void CloseDialog(SavedPage page) { RestorePage(page); }
