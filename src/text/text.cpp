// Placeholder: replaced by the real implementation.
#include "text/text.h"
void DrawText(int, int, std::string_view, int, int) {}
void DrawBlockText(int, int, int, std::string_view, int, int) {}
