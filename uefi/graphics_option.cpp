// The "video=efifb:" request. The graphics step that acts on it is not on the road
// yet, so the request is accepted and nothing is recorded.
#include "uefi/options.hpp"

void parse_efifb_option(const char*) {}
