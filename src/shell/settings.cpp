// Placeholder: replaced by the real implementation.
#include "shell/settings.h"
const std::string_view CreditLine = "              ";
const std::string_view CommentsAddress = "";
