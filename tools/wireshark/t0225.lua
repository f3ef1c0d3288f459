-- SPDX-License-Identifier: MIT
-- Wireshark dissector for the temperature sensor's serial framing, as
-- frame-tool monitor --pcap writes it: one frame (or one run of noise
-- between frames) a packet, link type USER0 (147), in pcapng with an
-- interface for each wire watched ("bus", or "tx" and "rx" on a tap); on a
-- tap each packet carries its direction as the unit sees it, outbound what
-- it sends, inbound what reaches it.
--
--   ~ 20 01 00 02 8008 00000000 FC2B \r
--   SOI VER ADR CID1 CID2/RTN LENGTH INFO CHKSUM EOI
--
-- Every byte after SOI is two hexadecimal characters. LENGTH holds LENID,
-- the number of INFO characters (12 bits), under LCHKSUM (4 bits), which
-- makes the sum of the four nibbles 0 modulo 16. CHKSUM is the two's
-- complement of the sum of the characters from VER to the end of INFO,
-- modulo 65536, in upper or in lower case (not mixed). A reading reply
-- (CID1 00, RTN 02, 5 INFO bytes) carries the status in INFO byte 0 and the
-- temperature in hundredths of a degree, unsigned, in INFO bytes 3 and 4
-- (INFO bytes and character positions count from 0, as
-- driver/host_interface.h counts them); status 1 means no reading. The
-- numbers of the framing and of the host (positions, recv_buf, the wait
-- tick) come from t0225_facts.lua beside this file, which the build writes
-- from the C++ headers. A frame answers the poll in flight only when
-- it carries the polled device's address word: on a bus shared with other
-- devices of this framing, any other device's frame, whatever its response
-- code, is rejected by the driver and the host waits on.
--
--   tshark -X lua_script:build/native/tools/wireshark/t0225.lua -r line.pcap -V
--   wireshark -X lua_script:build/native/tools/wireshark/t0225.lua line.pcap
-- or cmake --install build/native --prefix ~/.local, which puts both files
-- in ~/.local/lib/wireshark/plugins/.

-- The facts, from the file beside this one.
local facts = dofile((debug.getinfo(1, "S").source:match("^@(.*[/\\])") or "") .. "t0225_facts.lua")

local t0225 = Proto("t0225", "Temperature sensor 0225 serial frame")

local f = {
  soi = ProtoField.string("t0225.soi", "SOI"),
  ver = ProtoField.uint8("t0225.ver", "VER", base.HEX),
  adr = ProtoField.uint8("t0225.adr", "ADR", base.HEX),
  address = ProtoField.uint16("t0225.address", "Address word", base.HEX),
  cid1 = ProtoField.uint8("t0225.cid1", "CID1", base.HEX),
  cid2 = ProtoField.uint8("t0225.cid2", "CID2/RTN", base.HEX),
  length = ProtoField.uint16("t0225.length", "LENGTH", base.HEX),
  lchksum = ProtoField.uint8("t0225.length.lchksum", "LCHKSUM", base.HEX),
  lenid = ProtoField.uint16("t0225.length.lenid", "LENID", base.DEC),
  length_ok = ProtoField.bool("t0225.length.ok", "LENGTH correct"),
  info = ProtoField.string("t0225.info", "INFO"),
  info_bytes = ProtoField.uint16("t0225.info.bytes", "INFO bytes", base.DEC),
  chksum = ProtoField.string("t0225.chksum", "CHKSUM"),
  chksum_expected = ProtoField.string("t0225.chksum.expected", "CHKSUM expected"),
  chksum_ok = ProtoField.bool("t0225.chksum.ok", "CHKSUM correct"),
  eoi = ProtoField.string("t0225.eoi", "EOI"),
  kind = ProtoField.string("t0225.kind", "Kind"),
  status = ProtoField.uint8("t0225.status", "Status"),
  temperature = ProtoField.float("t0225.temperature", "Temperature (degrees Celsius)"),
  raw = ProtoField.uint16("t0225.temperature.raw", "Temperature raw (hundredths)", base.DEC),
  noise = ProtoField.bytes("t0225.noise", "Noise"),
  polled = ProtoField.uint16("t0225.polled", "Poll in flight for", base.HEX),
  foreign = ProtoField.bool("t0225.foreign", "Another device's frame"),
  direction = ProtoField.string("t0225.direction", "Direction"),
  verdict = ProtoField.string("t0225.verdict", "The driver's verdict"),
  answer = ProtoField.uint8("t0225.verdict.answer", "DataAnalyse_0225 answers", base.DEC),
  stored_status = ProtoField.uint8("t0225.verdict.status", "Status stored"),
  stored_temperature = ProtoField.float("t0225.verdict.temperature", "Temperature stored (degrees Celsius)"),
  unsolicited = ProtoField.string("t0225.unsolicited", "Unsolicited"),
}
t0225.fields = f

local e_length = ProtoExpert.new("t0225.length.bad", "LENGTH does not match INFO", expert.group.MALFORMED,
                                 expert.severity.ERROR)
local e_chksum = ProtoExpert.new("t0225.chksum.bad", "CHKSUM mismatch", expert.group.CHECKSUM,
                                 expert.severity.ERROR)
local e_short = ProtoExpert.new("t0225.short", "Frame too short or not hexadecimal", expert.group.MALFORMED,
                                expert.severity.ERROR)
local e_eoi = ProtoExpert.new("t0225.eoi.missing", "No end character CR", expert.group.MALFORMED,
                              expert.severity.WARN)
local e_unsolicited = ProtoExpert.new("t0225.unsolicited.warn", "Unsolicited: no poll waits for it",
                                      expert.group.SEQUENCE, expert.severity.WARN)
local e_foreign = ProtoExpert.new("t0225.foreign.warn",
                                  "Another device's frame: the driver rejects it and waits on",
                                  expert.group.SEQUENCE, expert.severity.WARN)
t0225.experts = { e_length, e_chksum, e_short, e_eoi, e_foreign, e_unsolicited }

-- The host's wait tick (frame-tool's --wait-tick); the timeout rule is
-- driver/host_interface.h's (kTimeoutWaits).
local wait_tick_text = "The host's wait tick; %d without a correct frame end a poll's wait"
t0225.prefs.wait_tick = Pref.uint("Wait tick (ms)", facts.wait_tick_ms,
                                  string.format(wait_tick_text, facts.timeout_waits))

-- The address word of the poll in flight before each packet, worked out on
-- the first pass in capture order; later passes read it back. A poll's
-- wait ends when the driver accepts a frame, or at the driver's timeout
-- (its rule: driver/host_interface.h): what comes on the sensor's wire then
-- is read by no one, unsolicited.
local last_poll
local wait -- { address, at (s), reset (ticks) }, or nil
local poll_before = {}
local unsolicited = {}
function t0225.init()
  last_poll = nil
  wait = nil
  poll_before = {}
  unsolicited = {}
end

local function hex_at(s, pos, digits)
  local text = s:sub(pos, pos + digits - 1)
  if #text ~= digits or not text:match("^%x+$") then return nil end
  return tonumber(text, 16)
end

local function is_hex(c)
  return (c >= 0x30 and c <= 0x39) or (c >= 0x41 and c <= 0x46) or (c >= 0x61 and c <= 0x66)
end

local function all_zero(bytes)
  for _, b in ipairs(bytes) do
    if b ~= 0 then return false end
  end
  return true
end

-- The frame's characters at a position counted from SOI, from 0.
local function at(s, pos, count) return s:sub(pos + 1, pos + count) end

-- Why a CHKSUM is wrong, in frame-tool's words.
local function checksum_problem(got, expected)
  local why = string.format("CHKSUM %s, expected %s", got, expected)
  if got:upper() == expected and got:match("%u") and got:match("%l") then
    why = why .. ": the right digits, but upper and lower case mixed; the driver accepts a checksum in " ..
        "upper or in lower case, not in both"
  end
  return why
end

-- What DataAnalyse_0225 answers when recv_buf holds exactly s after the poll
-- for polled (nil: a poll of the frame's own address), in the reply path's
-- order: more than recv_buf holds (2), fewer than the shortest frame's
-- characters (3), no SOI first (2), no CR last nor before a last byte
-- (3), a character between SOI
-- and EOI that is not a hexadecimal digit, or a wrong CHKSUM (2), another
-- device's address (2); then 1, with the status stored when the response
-- code is 02 and INFO holds it, and the temperature too when INFO holds it
-- and the status is not 1. LENGTH is not looked at.
local function driver_verdict(s, polled)
  local n = #s
  if n > facts.recv_capacity then
    return 2, string.format("rejected: longer than the %d characters of recv_buf", facts.recv_capacity)
  end
  if n < facts.min_frame_chars then
    return 3, string.format("incomplete: fewer than %d characters, the driver waits for more",
                            facts.min_frame_chars)
  end
  if s:byte(1) ~= facts.soi then return 2, "rejected: no start character ~ in front" end
  local trailing = s:byte(n - 1) == facts.eoi
  if s:byte(n) ~= facts.eoi and not trailing then
    return 3, "incomplete: no end character CR, the driver waits for more"
  end
  if trailing then n = n - 1 end
  for i = 2, n - 1 do
    if not is_hex(s:byte(i)) then
      return 2, string.format("rejected: character %d is not a hexadecimal digit", i - 1)
    end
  end
  -- CHKSUM: the characters before the CR, which stands at position n - 1.
  local chksum_pos = n - 1 - facts.checksum_chars
  local sum = 0
  for i = 2, chksum_pos do sum = sum + s:byte(i) end
  local expected = string.format("%04X", (65536 - sum % 65536) % 65536)
  local got = at(s, chksum_pos, facts.checksum_chars)
  if got ~= expected and got ~= expected:lower() then
    return 2, "rejected: " .. checksum_problem(got, expected)
  end
  local address = tonumber(at(s, facts.address_pos, 4), 16)
  if polled ~= nil and address ~= polled then
    return 2, string.format("rejected: another device's frame, the poll is for 0x%04X", polled)
  end
  local code = at(s, facts.response_pos, 2)
  if code ~= string.format("%02X", facts.reading_code) then
    return 1, "accepted without a reading: response code " .. code
  end
  -- INFO runs up to the CHKSUM: a field is read only when it ends there
  -- or before.
  if chksum_pos < facts.status_pos + 2 then return 1, "accepted without a reading: no status byte in INFO" end
  local status = tonumber(at(s, facts.status_pos, 2), 16)
  if status == facts.status_no_reading then
    return 1, string.format("accepted without a reading: status %d stored", status), status
  end
  if chksum_pos < facts.temperature_pos + 4 then
    return 1, "accepted without a reading: status stored, no temperature in INFO", status
  end
  local raw = tonumber(at(s, facts.temperature_pos, 4), 16)
  return 1, "accepted with a reading", status, raw / 100
end

local lf_words = "ends in LF, no end character CR: the driver waits for more"

-- The host's wait, on the first pass in capture order: whether a poll
-- waits before this packet, and what the packet does to the wait. Only
-- what reaches the unit is judged; the ticks run from the poll's packet,
-- wait.reset of them passed at the last link reset (a frame the driver
-- accepts from any device), and a frame it accepts for the poll ends the
-- wait.
local function follow_wait(pinfo, s, inbound)
  local now = pinfo.abs_ts
  local tick = t0225.prefs.wait_tick / 1000
  if inbound and wait ~= nil and now >= wait.at + (wait.reset + facts.timeout_waits) * tick then
    wait = nil
  end
  poll_before[pinfo.number] = wait and wait.address
  unsolicited[pinfo.number] = inbound and wait == nil and last_poll ~= nil
  if inbound and wait ~= nil then
    if driver_verdict(s, nil) == 1 then
      -- The link reset: the wait ticks start again.
      wait.reset = math.floor((now - wait.at) / tick)
      if driver_verdict(s, wait.address) == 1 then wait = nil end
    end
  end
end

-- A poll the unit sends opens a wait. On a tap only what the unit sends is
-- a poll; an echo of one on the sensor's wire is not.
local function start_wait(pinfo, frame)
  if frame.kind == "poll" and pinfo.p2p_dir ~= 1 then
    last_poll = frame.address
    wait = { address = frame.address, at = pinfo.abs_ts, reset = 0 }
  end
end

-- The frame's fields in the tree, from SOI to EOI, with their checks.
-- Returns what the columns and the wait need: kind ("noise", "malformed",
-- "poll", "reading" or "other"), and for a frame its address word, the
-- checks' outcomes and the summary of what it carries.
local function add_fields(tvb, root, s)
  local n = #s
  if s:byte(1) ~= facts.soi then
    root:add(f.noise, tvb())
    root:add(f.kind, "noise")
    return { kind = "noise", summary = string.format("Noise, %d byte%s", n, n == 1 and "" or "s") }
  end

  root:add(f.soi, tvb(0, 1), "~")
  -- The frame ends at its CR; a LF after it is accepted and left out.
  -- As the driver: a CR before the last byte ends the frame, whatever that
  -- byte is (LF, or a second CR).
  local stop = n
  if n >= 2 and s:byte(n - 1) == facts.eoi then stop = n - 1 end
  local has_eoi = s:byte(stop) == facts.eoi
  -- A LF where the CR should be: the fields are the characters before it,
  -- and the driver waits on for its CR.
  local lf_end = not has_eoi and s:byte(n) == 0x0A
  local body_end = (has_eoi or lf_end) and stop - 1 or stop -- last character before EOI
  -- From VER on: the body's character k is the frame's at position k.
  local body = s:sub(2, body_end)

  if #body < facts.header_chars + facts.checksum_chars or not body:match("^%x+$") then
    root:add_proto_expert_info(e_short)
    return { kind = "malformed", lf_end = lf_end, summary = "Malformed frame" }
  end

  local ver, adr = hex_at(body, 1, 2), hex_at(body, 3, 2)
  local cid1, cid2 = hex_at(body, 5, 2), hex_at(body, 7, 2)
  local length = hex_at(body, 9, 4)
  local address = ver * 256 + adr
  root:add(f.ver, tvb(1, 2), ver)
  root:add(f.adr, tvb(3, 2), adr)
  root:add(f.address, tvb(1, 4), address)
  root:add(f.cid1, tvb(5, 2), cid1)
  root:add(f.cid2, tvb(7, 2), cid2)

  local info_chars = #body - facts.header_chars - facts.checksum_chars
  local lenid = length % 4096
  local lchksum = math.floor(length / 4096)
  local nibbles = lenid % 16 + math.floor(lenid / 16) % 16 + math.floor(lenid / 256)
  local length_ok = lenid == info_chars and (lchksum + nibbles) % 16 == 0
  local lt = root:add(f.length, tvb(9, 4), length)
  lt:add(f.lchksum, tvb(9, 1), lchksum)
  lt:add(f.lenid, tvb(10, 3), lenid)
  lt:add(f.length_ok, tvb(9, 4), length_ok)
  if not length_ok then lt:add_proto_expert_info(e_length) end

  -- INFO's bytes, info[b + 1] for INFO byte b.
  local info = {}
  for i = 0, math.floor(info_chars / 2) - 1 do
    info[#info + 1] = hex_at(body, facts.info_pos + 2 * i, 2)
  end
  if info_chars > 0 then
    local it = root:add(f.info, tvb(facts.info_pos, info_chars),
                        body:sub(facts.info_pos, facts.info_pos + info_chars - 1))
    it:add(f.info_bytes, tvb(facts.info_pos, info_chars), #info)
  end

  local sum = 0
  for i = 1, #body - facts.checksum_chars do sum = sum + body:byte(i) end
  local expected = string.format("%04X", (65536 - sum % 65536) % 65536)
  local got = body:sub(-facts.checksum_chars)
  local chksum_ok = got == expected or got == expected:lower()
  local chksum_at = tvb(#body + 1 - facts.checksum_chars, facts.checksum_chars)
  local ct = root:add(f.chksum, chksum_at, got)
  ct:add(f.chksum_expected, chksum_at, expected)
  ct:add(f.chksum_ok, chksum_at, chksum_ok)
  if not chksum_ok then ct:add_proto_expert_info(e_chksum, checksum_problem(got, expected)) end
  if has_eoi then
    local eoi_text = n == stop and "\\r" or s:byte(n) == 0x0A and "\\r\\n"
        or string.format("\\r\\x%02X", s:byte(n))
    root:add(f.eoi, tvb(stop - 1, n - stop + 1), eoi_text)
  elseif lf_end then
    root:add_proto_expert_info(e_eoi, lf_words)
  else
    -- Its own words: Wireshark refuses a nil text.
    root:add_proto_expert_info(e_eoi)
  end

  local kind = "other"
  local summary
  -- The poll is the bytes the driver sends for its address word, as the
  -- monitor and frame-tool tell it: the poll's fields, upper case, a sound
  -- LENGTH and CHKSUM, its CR last with nothing after it.
  if cid1 == facts.poll_cid1 and cid2 == facts.poll_cid2 and info_chars == 2 * facts.poll_info_bytes
      and all_zero(info) and length_ok and got == expected and body:match("^[0-9A-F]+$") ~= nil
      and has_eoi and stop == n then
    kind = "poll"
    summary = string.format("Poll 0x%04X", address)
  elseif cid1 == facts.reading_cid1 and cid2 == facts.reading_code and #info == facts.reading_info_bytes then
    kind = "reading"
    local status = info[facts.status_info_byte + 1]
    local raw = info[facts.temperature_info_byte + 1] * 256 + info[facts.temperature_info_byte + 2]
    root:add(f.status, tvb(facts.status_pos, 2), status)
    if status == facts.status_no_reading then
      summary = string.format("Reading 0x%04X: status %d, no reading", address, status)
    else
      root:add(f.raw, tvb(facts.temperature_pos, 4), raw)
      root:add(f.temperature, tvb(facts.temperature_pos, 4), raw / 100)
      summary = string.format("Reading 0x%04X: status %d, %.2f C", address, status, raw / 100)
    end
  else
    summary = string.format("Frame 0x%04X CID1 %02X CID2/RTN %02X", address, cid1, cid2)
  end
  root:add(f.kind, kind)
  return {
    kind = kind, address = address, chksum_ok = chksum_ok, length_ok = length_ok, lf_end = lf_end,
    chksum_problem = not chksum_ok and checksum_problem(got, expected) or nil, summary = summary,
  }
end

-- Source, destination and Info. A frame's: the unit, and the device by its
-- address word (a poll's, or the frame's own); with a note for every check
-- failed, and whose frame it is when a poll waits for another device.
local function set_columns(pinfo, root, frame, inbound, polled)
  if frame.kind == "noise" or frame.kind == "malformed" then
    pinfo.cols.src = inbound and "line" or "unit"
    pinfo.cols.dst = inbound and "unit" or "line"
    pinfo.cols.info = frame.summary .. (frame.lf_end and " [" .. lf_words .. "]" or "")
    return
  end
  local summary = frame.summary
  local device = string.format("0x%04X", frame.address)
  local from_unit = pinfo.p2p_dir == 0 or (pinfo.p2p_dir ~= 1 and frame.kind == "poll")
  pinfo.cols.src = from_unit and "unit" or device
  pinfo.cols.dst = from_unit and device or "unit"
  if frame.kind ~= "poll" and frame.chksum_ok and polled ~= nil then
    root:add(f.polled, polled)
    local foreign = frame.address ~= polled
    local ft = root:add(f.foreign, foreign)
    if foreign then
      ft:add_proto_expert_info(e_foreign)
      summary = summary .. string.format(" [another device's: the poll is for 0x%04X]", polled)
    end
  end
  if frame.lf_end then summary = summary .. " [" .. lf_words .. "]" end
  if frame.chksum_problem then summary = summary .. " [" .. frame.chksum_problem .. "]" end
  if not frame.length_ok then summary = summary .. " [LENGTH mismatch]" end
  if unsolicited[pinfo.number] then summary = summary .. " [unsolicited]" end
  pinfo.cols.info = summary
end

-- One packet: the wait it comes in and the driver's verdict on what
-- reaches the unit, its fields, then its columns.
function t0225.dissector(tvb, pinfo, tree)
  local n = tvb:len()
  if n == 0 then return 0 end
  pinfo.cols.protocol = "T0225"
  local s = tvb:raw(0, n)
  local root = tree:add(t0225, tvb(), "Temperature sensor 0225")
  -- The packet's direction, from the capture (a tap); none on a shared line.
  if pinfo.p2p_dir == 0 then
    root:add(f.direction, "the unit sends")
  elseif pinfo.p2p_dir == 1 then
    root:add(f.direction, "reaches the unit")
  end

  -- What reaches the unit in a wait, as the driver judges it.
  local inbound = pinfo.p2p_dir == 1
  if not pinfo.visited then follow_wait(pinfo, s, inbound) end
  local polled = poll_before[pinfo.number]
  if unsolicited[pinfo.number] then
    root:add(f.unsolicited, "no poll waits for it: the host does not read it")
    root:add_proto_expert_info(e_unsolicited)
  elseif inbound then
    local answer, words, status, celsius = driver_verdict(s, polled)
    local vt = root:add(f.verdict, words)
    vt:add(f.answer, answer)
    if status ~= nil then vt:add(f.stored_status, status) end
    if celsius ~= nil then vt:add(f.stored_temperature, celsius) end
  end

  local frame = add_fields(tvb, root, s)
  if not pinfo.visited then start_wait(pinfo, frame) end
  set_columns(pinfo, root, frame, inbound, polled)
  return n
end

-- The link type the captures use, USER0 (DLT 147).
DissectorTable.get("wtap_encap"):add(wtap.USER0, t0225)
