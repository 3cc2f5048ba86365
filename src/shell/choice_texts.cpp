// Placeholder: replaced by the real implementation.
#include "shell/choice_texts.h"
std::string ChoiceTexts[8];
void EmptyChoiceTexts() {}
void PutMainMenuTexts() {}
