#include "stub_hooks.hpp"

#include "boot/handoff.hpp"
#include "uefi/tables/cpu_regs.hpp"
#include "uefi/tables/cpu_state.hpp"
#include "uefi/graphics/graphics.hpp"
#include "uefi/stub.hpp"

FakeCpu fake_cpu;
int fdt_guard_attach_calls;
int fdt_guard_detach_calls;

bool fdt_guard_is_attached() { return fdt_guard_attach_calls > fdt_guard_detach_calls; }

uint32_t cpu_read_cpsr() { return fake_cpu.cpsr; }
uint32_t cpu_read_sctlr() { return fake_cpu.sctlr; }
uint32_t cpu_read_hsctlr() {
  fake_cpu.hsctlr_reads++;
  return fake_cpu.hsctlr;
}
uint32_t cpu_read_id_mmfr0() { return fake_cpu.id_mmfr0; }

extern "C" void fdt_guard_attach(void) { fdt_guard_attach_calls++; }
extern "C" void fdt_guard_detach(void) { fdt_guard_detach_calls++; }

extern "C" [[noreturn]] void uefi_join_boot(uint32_t destination, const void* tree, uint32_t tree_size) {
  throw JoinCalled{destination, tree, tree_size, fdt_guard_is_attached()};
}

void reset_stub_options() {
  console_level = 7;
  opt_noinitrd = 0;
  opt_novamap = 0;
  opt_disable_early_pci_dma = 0;
  unused_option_flag = 0;
  runtime_map_one_to_one = 0;
  graphics_request = GraphicsRequest{};
  system_table_ref = nullptr;
  cpu_state_record = nullptr;
  fake_cpu = FakeCpu{};
  fdt_guard_attach_calls = 0;
  fdt_guard_detach_calls = 0;
  set_fake_kernel_sizes(0x014942B0, 0x38F84);
}
