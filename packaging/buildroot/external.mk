# SPDX-License-Identifier: MIT
include $(sort $(wildcard $(BR2_EXTERNAL_TEMPERATURE0225_PATH)/*/*.mk))
