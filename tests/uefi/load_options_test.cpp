#include "uefi_test.hpp"
