// The sound switch's box as the tests expect it, drawn in-process.
#pragma once

#include "platform/platform.h"
#include "support/pictures.h"
#include "text/text.h"

// `under` with the box saying `message` over it.
inline Picture WithSoundBox(const Picture& under, const char* message) {
  PaintPicture(under);
  FillBox(98, 85, 222, 109, 0);
  DrawBox(98, 85, 222, 109, 1);
  DrawBox(99, 86, 221, 108, 9);
  DrawText(109, 95, message, 6, 0);
  return Snapshot();
}
