// The stub's shared state and the option flags with their initial values.
#include "uefi/stub.hpp"

EfiSystemTable* system_table_ref;

int32_t console_level = 7;
uint8_t opt_noinitrd;
uint8_t opt_novamap;
uint8_t opt_disable_early_pci_dma;
uint8_t unused_option_flag;
uint8_t runtime_map_one_to_one;
