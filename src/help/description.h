#pragma once

// The description viewer; also the F1 trap's handler.
void ShowDescription();
