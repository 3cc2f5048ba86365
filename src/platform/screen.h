// The 320 x 200, 16-colour screen with its six pages, and the text console
// that comes before it. Page 0 is shown and is the only page drawn on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

constexpr int ScreenWidth = 320;
constexpr int ScreenHeight = 200;
constexpr int PageCount = 6;
constexpr int ShownPage = 0;

void OpenGraphicsScreen();
void ClearScreen();
void SetPixel(int x, int y, int colour);
void ResetPixel(int x, int y);
void DrawLine(int x1, int y1, int x2, int y2, int colour);
void DrawBox(int x1, int y1, int x2, int y2, int colour);
void FillBox(int x1, int y1, int x2, int y2, int colour);
int GetPixel(int x, int y);
void CopyPage(int source, int target);
void TurtleDraw(std::string_view commands);
void ConsoleWrite(std::string_view text);
void ConsoleWriteLine(std::string_view text);

// For tests: all pages black, text phase again, pen at (0, 0). What the
// backends read of the screen is in backend.h.
void ResetScreenForTest();
