-- SPDX-License-Identifier: MIT
-- luacheck over the dissector (scripts/check-format): Wireshark's Lua 5.2,
-- the C++'s 110 columns (.clang-format), and the globals Wireshark's Lua API
-- defines for a plugin.
std = "lua52"
max_line_length = 110
read_globals = {
  "Proto", "ProtoField", "ProtoExpert", "Pref", "DissectorTable", "Dissector", "Field", "ByteArray",
  "Tvb", "TvbRange", "PI_MALFORMED", "PI_PROTOCOL", "PI_SEQUENCE", "PI_WARN", "PI_ERROR", "PI_NOTE",
  "PI_CHAT", "PI_COMMENT", "PI_RESPONSE_CODE", "PI_REQUEST_CODE", "base", "ftypes", "expert", "wtap",
  "register_postdissector", "get_version", "NSTime", "UInt64", "Int64", "set_plugin_info",
}
