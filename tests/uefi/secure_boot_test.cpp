// The secure-boot decision from "SecureBoot", "SetupMode" and "MokSBStateRT", row by
// row, with the variables read and the message shown.
#include <optional>
#include <string>
#include <vector>

#include "uefi/firmware/efi_variables.hpp"
#include "uefi/inputs/secure_boot.hpp"
#include "uefi_test.hpp"

namespace {

// Stores up to three variables in a fake firmware, asks query_secure_boot_state for its decision
// and compares the state, the console text and the exact list of variables read. Each table row
// describes the variables as stored, plus ways in which a read may misreport them: a wrong size,
// an error after the byte was written, or attributes left unwritten. The list of reads matters as
// much as the result, because it shows where the decision stopped.
struct Stored {
  std::vector<uint8_t> data;
  uint32_t attributes = 0x7;  // non-volatile, boot and runtime access
  // How the firmware lies about it: the size a read reports, the status it answers
  // after writing the byte, and whether it writes the attributes.
  std::optional<EfiUintn> reported_size = {};
  EfiStatus answer = 0;
  bool writes_attributes = true;
};

// The contents go in first; the misreporting is then set on the variable that the fake returns by
// reference. With the defaults of Stored the variable is reported as it is.
void store(FakeFirmware& fw, const std::u16string& name, const EfiGuid& vendor, const Stored& stored) {
  FakeVariable& v = fw.inputs.set_variable(name, vendor, stored.data, stored.attributes);
  v.reported_size = stored.reported_size;
  v.answer = stored.answer;
  v.writes_attributes = stored.writes_attributes;
}

struct SecureBootCase {
  const char* name;
  // An empty optional means that the variable does not exist, which differs from Stored{{}}, a
  // variable that exists with no bytes.
  std::optional<Stored> secure_boot;
  std::optional<Stored> setup_mode;
  std::optional<Stored> mok_state;
  EfiStatus secure_boot_read_fault;  // 0: the store answers
  SecureBootState result;
  // Without the "EFI stub: " prefix and line ending, which the test adds; empty means that nothing
  // may be printed.
  std::string message;
  std::vector<std::u16string> read;
};

// The default 0x7 without its non-volatile bit. The shim's variable counts only without that bit:
// a value of 1 turns the result to disabled with 0x6 but not with 0x7.
constexpr uint32_t volatile_runtime = 0x6;
constexpr EfiStatus device_error = 0x80000007;

class SecureBoot : public UefiTest, public ::testing::WithParamInterface<SecureBootCase> {};

TEST_P(SecureBoot, DecidesFromTheVariables) {
  const SecureBootCase& c = GetParam();
  if (c.secure_boot) store(fw, u"SecureBoot", EFI_GLOBAL_VARIABLE, *c.secure_boot);
  if (c.setup_mode) store(fw, u"SetupMode", EFI_GLOBAL_VARIABLE, *c.setup_mode);
  if (c.mok_state) store(fw, u"MokSBStateRT", mok_state_vendor_guid, *c.mok_state);
  if (c.secure_boot_read_fault) fw.fail("GetVariable", 1, c.secure_boot_read_fault);

  EXPECT_EQ(query_secure_boot_state(), c.result);
  EXPECT_EQ(fw.console_text(), c.message.empty() ? "" : "EFI stub: " + c.message + "\r\n");
  std::vector<std::u16string> read;
  // Reads are recorded in the order they were made, so the comparison below checks order and count
  // as well as names.
  for (auto& [name, with_attributes] : fw.inputs.variables_read) {
    read.push_back(name);
    EXPECT_EQ(with_attributes, name == u"MokSBStateRT") << "attributes asked only for the shim's variable";
  }
  EXPECT_EQ(read, c.read);
  // Asking for one byte makes a genuine two-byte variable fail the read instead of being cut to
  // its first byte.
  for (const FakeCall& call : fw.calls_of("GetVariable")) EXPECT_EQ(call.a, 1u) << "a one-byte read";
  EXPECT_EQ(fw.live_pool_buffers(), 0u);
}

const char* const enabled = "UEFI Secure Boot is enabled.";
const char* const unknown = "ERROR: Could not determine UEFI Secure Boot status.";
// The shim's variable is read only once SecureBoot counts as on and SetupMode does not report
// setup mode. A missing or unreadable SecureBoot ends the decision after one read.
const std::vector<std::u16string> all_three = {u"SecureBoot", u"SetupMode", u"MokSBStateRT"};
const std::vector<std::u16string> first_two = {u"SecureBoot", u"SetupMode"};

// In Stored the values are data, attributes, reported size, status and whether attributes are
// written, so Stored{{0}, 0x7, 2} is a 0 whose read succeeds but claims two bytes. That gives
// enabled, whereas a SecureBoot that really holds two bytes gives unknown. The other two variables
// never lead to unknown: when their read fails, they merely lose their power to turn the result to
// disabled, as with SetupMode {1, 1}.
INSTANTIATE_TEST_SUITE_P(
    Table, SecureBoot,
    ::testing::Values(
        SecureBootCase{"no_secure_boot_variable", {}, Stored{{1}}, {}, 0, secure_boot_disabled, "", {u"SecureBoot"}},
        SecureBootCase{"secure_boot_of_two_bytes", Stored{{1, 0}}, {}, {}, 0, secure_boot_unknown, unknown,
                       {u"SecureBoot"}},
        SecureBootCase{"secure_boot_unreadable", {}, {}, {}, 0x80000007, secure_boot_unknown, unknown,
                       {u"SecureBoot"}},
        SecureBootCase{"off_setup_mode_still_read", Stored{{0}}, Stored{{0}}, {}, 0, secure_boot_disabled, "",
                       first_two},
        SecureBootCase{"on_in_setup_mode", Stored{{1}}, Stored{{1}}, {}, 0, secure_boot_disabled, "", first_two},
        SecureBootCase{"on_nothing_else", Stored{{1}}, {}, {}, 0, secure_boot_enabled, enabled, all_three},
        // A read that succeeds with no byte says nothing of the state: it counts as on.
        SecureBootCase{"secure_boot_of_no_byte", Stored{{}}, Stored{{0}}, {}, 0, secure_boot_enabled, enabled,
                       all_three},
        SecureBootCase{"two_counts_as_on", Stored{{2}}, Stored{{0}}, {}, 0, secure_boot_enabled, enabled, all_three},
        SecureBootCase{"setup_mode_two_is_not_setup", Stored{{1}}, Stored{{2}}, {}, 0, secure_boot_enabled, enabled,
                       all_three},
        SecureBootCase{"setup_mode_of_two_bytes_counts_as_zero", Stored{{1}}, Stored{{1, 1}}, {}, 0,
                       secure_boot_enabled, enabled, all_three},
        SecureBootCase{"shim_off_volatile", Stored{{1}}, Stored{{0}}, Stored{{1}, volatile_runtime}, 0,
                       secure_boot_disabled, "", all_three},
        SecureBootCase{"shim_off_but_non_volatile", Stored{{1}}, Stored{{0}}, Stored{{1}, 0x7}, 0,
                       secure_boot_enabled, enabled, all_three},
        SecureBootCase{"shim_other_value", Stored{{1}}, Stored{{0}}, Stored{{2}, volatile_runtime}, 0,
                       secure_boot_enabled, enabled, all_three},
        SecureBootCase{"shim_of_two_bytes", Stored{{1}}, Stored{{0}}, Stored{{1, 0}, volatile_runtime}, 0,
                       secure_boot_enabled, enabled, all_three},
        // Firmware that breaks its contract may only push the answer toward "enabled".
        // A 0 written with another size than one byte is no answer, so no "off".
        SecureBootCase{"secure_boot_zero_reported_as_no_byte", Stored{{0}, 0x7, 0}, Stored{{0}}, {}, 0,
                       secure_boot_enabled, enabled, all_three},
        SecureBootCase{"secure_boot_zero_reported_as_two_bytes", Stored{{0}, 0x7, 2}, Stored{{0}}, {}, 0,
                       secure_boot_enabled, enabled, all_three},
        SecureBootCase{"setup_mode_one_left_by_a_failed_read", Stored{{1}}, Stored{{1}, 0x7, {}, device_error}, {},
                       0, secure_boot_enabled, enabled, all_three},
        SecureBootCase{"setup_mode_one_reported_as_no_byte", Stored{{1}}, Stored{{1}, 0x7, 0}, {}, 0,
                       secure_boot_enabled, enabled, all_three},
        SecureBootCase{"shim_off_without_attributes_written", Stored{{1}}, Stored{{0}},
                       Stored{{1}, volatile_runtime, {}, 0, false}, 0, secure_boot_enabled, enabled, all_three},
        SecureBootCase{"shim_off_reported_as_no_byte", Stored{{1}}, Stored{{0}}, Stored{{1}, volatile_runtime, 0}, 0,
                       secure_boot_enabled, enabled, all_three},
        SecureBootCase{"shim_off_left_by_a_failed_read", Stored{{1}}, Stored{{0}},
                       Stored{{1}, volatile_runtime, {}, device_error}, 0, secure_boot_enabled, enabled, all_three}),
    [](const ::testing::TestParamInfo<SecureBootCase>& info) { return std::string(info.param.name); });

}  // namespace
