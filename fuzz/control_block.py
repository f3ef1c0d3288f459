# SPDX-License-Identifier: MIT
# Written by t0225-fuzz-facts from fuzz/control_block.h
# (fuzz/control_facts.cpp): edit those, not this. The test
# fuzz_control_block fails while this differs from what it writes.

# reply_fuzz's control block: its length in bytes, and the offset of the
# address in it; the received bytes follow it.
CONTROL_BYTES = 84
ADDRESS_AT = 12
