// ARM branch-call filter: turns the absolute targets that the packer stored in
// BL instructions (top byte 0xEB) back into the PC-relative offsets they carry.
// Single-call mode converts a block's whole output in place once LZMA2 has finished
// the block (until then a match may still copy any byte already produced); multi-call
// mode passes the output through the 16-byte holding buffer temp.
#include "unpack/unpack.hpp"
#include "unpack/mem.hpp"

extern "C" {

void xzd_bcj_reset(XzBcjState* bcj) {
  bcj->filter_id = xzd_bcj_filter_arm;
  bcj->lzma2_result = result_need_more;
  bcj->filter_pos = 0;
  bcj->temp_filtered = 0;
  bcj->temp_size = 0;
}

uint32_t xzd_bcj_arm_decode(XzBcjState* bcj, uint8_t* bytes, uint32_t size) {
  const uint32_t whole = size & ~3u;
  // The ARM program counter runs 8 bytes ahead of the instruction.
  const uint32_t pc_base = bcj->filter_pos + 8;
#if defined(__arm__)
  // Counted instructions are what costs on the boot path: test first, convert the
  // BL words only, through whole words where the output lies on word boundaries
  // (as a kernel does), since no unaligned ones are allowed here.
  if (((uintptr_t)bytes & 3) == 0) {
    for (uint32_t i = 0; i < whole; i += 4) {
      uint32_t word;
      xzd_copy_bytes(&word, __builtin_assume_aligned(bytes + i, 4), 4);
      if ((word >> 24) != 0xEB) continue;
      word = 0xEB000000u | ((((word << 2) - (pc_base + i)) >> 2) & 0x00FFFFFFu);
      xzd_copy_bytes(__builtin_assume_aligned(bytes + i, 4), &word, 4);
    }
    return whole;
  }
  for (uint32_t i = 0; i < whole; i += 4) {
    if (bytes[i + 3] != 0xEB) continue;
    uint32_t target = ((uint32_t)bytes[i] | (uint32_t)bytes[i + 1] << 8 |
                       (uint32_t)bytes[i + 2] << 16) << 2;
    uint32_t offset = (target - (pc_base + i)) >> 2;
    bytes[i] = (uint8_t)offset;
    bytes[i + 1] = (uint8_t)(offset >> 8);
    bytes[i + 2] = (uint8_t)(offset >> 16);
  }
#else
  // Whether a word is a BL is close to random in code: every word is converted and
  // the result chosen without a branch.
  for (uint32_t i = 0; i < whole; i += 4) {
    uint32_t word;
    xzd_copy_bytes(&word, bytes + i, 4);
    word = xzd_from_le32(word);
    uint32_t offset = ((word << 2) - (pc_base + i)) >> 2;
    uint32_t converted = (word & 0xFF000000u) | (offset & 0x00FFFFFFu);
    word = (word >> 24) == 0xEB ? converted : word;
    word = xzd_from_le32(word);
    xzd_copy_bytes(bytes + i, &word, 4);
  }
#endif
  return whole;
}

void xzd_bcj_emit_filtered(XzBcjState* bcj, XzBufferDesc* b) {
  uint32_t n = xzd_min32(b->out_size - b->out_used, bcj->temp_filtered);
  xzd_copy_bytes(b->out_ptr + b->out_used, bcj->temp, n);
  b->out_used += n;
  bcj->temp_filtered -= n;
  bcj->temp_size -= n;
  xzd_move_bytes(bcj->temp, bcj->temp + n, bcj->temp_size);
}

XzResult xzd_bcj_run(XzBcjState* bcj, XzLzma2State* lzma2, XzBufferDesc* b) {
  // Flush what an earlier call converted but could not deliver.
  if (bcj->temp_filtered > 0) {
    xzd_bcj_emit_filtered(bcj, b);
    if (bcj->temp_filtered > 0) return result_need_more;
    if (bcj->lzma2_result == result_complete) return result_complete;
  }

  // Direct pass: LZMA2 decodes straight into the caller's output.
  if (bcj->temp_size == 0 || bcj->temp_size < b->out_size - b->out_used) {
    uint32_t start = b->out_used;
    xzd_copy_bytes(b->out_ptr + b->out_used, bcj->temp, bcj->temp_size);
    b->out_used += bcj->temp_size;

    bcj->lzma2_result = xzd_lzma2_decode(lzma2, b);
    if (bcj->lzma2_result != result_need_more && bcj->lzma2_result != result_complete)
      return bcj->lzma2_result;
    if (bcj->lzma2_result == result_need_more && bcj->single_call) return result_need_more;

    uint32_t n = xzd_bcj_arm_decode(bcj, b->out_ptr + start, b->out_used - start);
    bcj->filter_pos += n;
    start += n;
    // The block's last 0..3 bytes make no whole group and stay as decoded.
    if (bcj->lzma2_result == result_complete) return result_complete;

    // Multi-call: the unconverted rest goes back into temp.
    bcj->temp_size = b->out_used - start;
    b->out_used = start;
    xzd_copy_bytes(bcj->temp, b->out_ptr + start, bcj->temp_size);
    if (b->out_used + bcj->temp_size < b->out_size) return result_need_more;
  }

  // Holding pass: decode into temp so that a whole group can be converted even
  // when the caller offers less room than that.
  if (b->out_used < b->out_size) {
    bcj->saved_out_ptr = b->out_ptr;
    bcj->saved_out_used = b->out_used;
    bcj->saved_out_size = b->out_size;
    b->out_ptr = bcj->temp;
    b->out_used = bcj->temp_size;
    b->out_size = xzd_bcj_temp_size;

    bcj->lzma2_result = xzd_lzma2_decode(lzma2, b);

    bcj->temp_size = b->out_used;
    b->out_ptr = bcj->saved_out_ptr;
    b->out_used = bcj->saved_out_used;
    b->out_size = bcj->saved_out_size;
    if (bcj->lzma2_result != result_need_more && bcj->lzma2_result != result_complete)
      return bcj->lzma2_result;

    uint32_t n = xzd_bcj_arm_decode(bcj, bcj->temp + bcj->temp_filtered,
                                    bcj->temp_size - bcj->temp_filtered);
    bcj->temp_filtered += n;
    bcj->filter_pos += n;
    if (bcj->lzma2_result == result_complete) bcj->temp_filtered = bcj->temp_size;

    xzd_bcj_emit_filtered(bcj, b);
    if (bcj->temp_filtered > 0) return result_need_more;
  }

  return bcj->lzma2_result;
}

}  // extern "C"
