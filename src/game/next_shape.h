// The shape after the falling one: drawn at random from the structure's
// range, or forced by a number on the command line, and shown in the preview.
#pragma once

#include <string_view>

// CurrentShape takes NextShape, LandedShape the former CurrentShape, and a
// new NextShape is drawn.
void ChooseNextShape();

// The preview box beside the well with the pattern of NextShape.
void DrawNextShape();

// The value of the decimal number that the text begins with (leading blanks
// skipped; a sign, a fraction and an exponent are read), 0 when it does not
// begin with one. Too large a number reads as infinite, never as a wrong
// small one.
long double LeadingNumber(std::string_view text);

// The shape forced by the command tail: its leading number when that lies
// in 1..44 (fraction kept), otherwise 0 for none.
float CommandLineShape();
