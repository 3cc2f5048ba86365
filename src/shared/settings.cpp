#include "shared/settings.h"

namespace {
// The welcome screen reads "programmed by" over this line; it must stay 14
// characters long to keep the layout.
constexpr std::string_view Credit = "Team StakBlok!";
static_assert(Credit.size() == 14, "the credit line is 14 characters long");
}  // namespace

const std::string_view CreditLine = Credit;

// Offered on the anniversary screens; a reserved example domain, so that no
// mail goes astray.
const std::string_view CommentsAddress = "comments@stakblok.example";
