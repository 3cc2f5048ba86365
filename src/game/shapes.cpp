// Placeholder: replaced by the real implementation.
#include "game/shapes.h"
Shape ShapeTable[ShapeCount + 1];
void LoadShapes() {}
