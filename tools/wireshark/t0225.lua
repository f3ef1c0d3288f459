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
-- (CID1 00, RTN 02, 5 INFO bytes) carries the status byte and the
-- temperature in hundredths of a degree, unsigned, in INFO bytes 4 and 5;
-- status 1 means no reading. A frame answers the poll in flight only when
-- it carries the polled device's address word: on a bus shared with other
-- devices of this framing, any other device's frame, whatever its response
-- code, is rejected by the driver and the host waits on.
--
--   tshark -X lua_script:tools/wireshark/t0225.lua -r line.pcap -V
--   wireshark -X lua_script:tools/wireshark/t0225.lua line.pcap
-- or copy it to ~/.local/lib/wireshark/plugins/.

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

local e_length = ProtoExpert.new("t0225.length.bad", "LENGTH does not match INFO", expert.group.MALFORMED, expert.severity.ERROR)
local e_chksum = ProtoExpert.new("t0225.chksum.bad", "CHKSUM mismatch", expert.group.CHECKSUM, expert.severity.ERROR)
local e_short = ProtoExpert.new("t0225.short", "Frame too short or not hexadecimal", expert.group.MALFORMED, expert.severity.ERROR)
local e_eoi = ProtoExpert.new("t0225.eoi.missing", "No end character CR", expert.group.MALFORMED, expert.severity.WARN)
local e_unsolicited = ProtoExpert.new("t0225.unsolicited.warn", "Unsolicited: no poll waits for it",
                                      expert.group.SEQUENCE, expert.severity.WARN)
local e_foreign = ProtoExpert.new("t0225.foreign.warn", "Another device's frame: the driver rejects it and waits on",
                                  expert.group.SEQUENCE, expert.severity.WARN)
t0225.experts = { e_length, e_chksum, e_short, e_eoi, e_foreign, e_unsolicited }

-- The host's wait tick: six of them without a frame with a correct
-- checksum end the wait for a poll (frame-tool's --wait-tick).
t0225.prefs.wait_tick = Pref.uint("Wait tick (ms)", 200, "The host's wait tick; six without a correct frame end a poll's wait")

-- The address word of the poll in flight before each packet, worked out on
-- the first pass in capture order; later passes read it back. A poll's
-- wait ends when the driver accepts a frame, or six wait ticks after the
-- last frame with a correct checksum (or after the poll): what comes on
-- the sensor's wire then is read by no one, unsolicited.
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

-- Why a CHKSUM is wrong, in frame-tool's words.
local function checksum_problem(got, expected)
  local why = string.format("CHKSUM %s, expected %s", got, expected)
  if got:upper() == expected and got:match("%u") and got:match("%l") then
    why = why .. ": the right digits, but upper and lower case mixed; the driver accepts a checksum in upper " ..
        "or in lower case, not in both"
  end
  return why
end

-- What DataAnalyse_0225 answers when recv_buf holds exactly s after the poll
-- for polled (nil: a poll of the frame's own address), in the reply path's
-- order: more than recv_buf holds (2), fewer than 18 characters (3), no SOI
-- first (2), no CR last nor before a last byte (3), a character between SOI
-- and EOI that is not a hexadecimal digit, or a wrong CHKSUM (2), another
-- device's address (2); then 1, with the status stored when the response
-- code is 02 and INFO holds it, and the temperature too when INFO holds it
-- and the status is not 1. LENGTH is not looked at.
local function driver_verdict(s, polled)
  local n = #s
  if n > 4096 then return 2, "rejected: longer than the 4096 characters of recv_buf" end
  if n < 18 then return 3, "incomplete: fewer than 18 characters, the driver waits for more" end
  if s:byte(1) ~= 0x7E then return 2, "rejected: no start character ~ in front" end
  local trailing = s:byte(n - 1) == 0x0D
  if s:byte(n) ~= 0x0D and not trailing then
    return 3, "incomplete: no end character CR, the driver waits for more"
  end
  if trailing then n = n - 1 end
  for i = 2, n - 1 do
    if not is_hex(s:byte(i)) then
      return 2, string.format("rejected: character %d is not a hexadecimal digit", i - 1)
    end
  end
  local sum = 0
  for i = 2, n - 5 do sum = sum + s:byte(i) end
  local expected = string.format("%04X", (65536 - sum % 65536) % 65536)
  local got = s:sub(n - 4, n - 1)
  if got ~= expected and got ~= expected:lower() then
    return 2, "rejected: " .. checksum_problem(got, expected)
  end
  local address = tonumber(s:sub(2, 5), 16)
  if polled ~= nil and address ~= polled then
    return 2, string.format("rejected: another device's frame, the poll is for 0x%04X", polled)
  end
  if s:sub(8, 9) ~= "02" then return 1, "accepted without a reading: response code " .. s:sub(8, 9) end
  -- INFO from character 13 to the CHKSUM, which starts at character n - 5.
  local info_end = n - 5
  if info_end < 15 then return 1, "accepted without a reading: no status byte in INFO" end
  local status = tonumber(s:sub(14, 15), 16)
  if status == 1 then return 1, "accepted without a reading: status 1 stored", status end
  if info_end < 23 then return 1, "accepted without a reading: status stored, no temperature in INFO", status end
  local raw = tonumber(s:sub(20, 23), 16)
  return 1, "accepted with a reading", status, raw / 100
end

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
  if not pinfo.visited then
    local now = pinfo.abs_ts
    local tick = t0225.prefs.wait_tick / 1000
    if inbound and wait ~= nil and now >= wait.at + (wait.reset + 6) * tick then wait = nil end
    poll_before[pinfo.number] = wait and wait.address
    unsolicited[pinfo.number] = inbound and wait == nil and last_poll ~= nil
    if inbound and wait ~= nil then
      if driver_verdict(s, nil) == 1 then
        -- The link reset: the six ticks start again.
        wait.reset = math.floor((now - wait.at) / tick)
        if driver_verdict(s, wait.address) == 1 then wait = nil end
      end
    end
  end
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

  if s:byte(1) ~= 0x7E then
    root:add(f.noise, tvb())
    root:add(f.kind, "noise")
    pinfo.cols.src = inbound and "line" or "unit"
    pinfo.cols.dst = inbound and "unit" or "line"
    pinfo.cols.info = string.format("Noise, %d byte%s", n, n == 1 and "" or "s")
    return n
  end

  root:add(f.soi, tvb(0, 1), "~")
  -- The frame ends at its CR; a LF after it is accepted and left out.
  -- As the driver: a CR before the last byte ends the frame, whatever that
  -- byte is (LF, or a second CR).
  local stop = n
  if n >= 2 and s:byte(n - 1) == 0x0D then stop = n - 1 end
  local has_eoi = s:byte(stop) == 0x0D
  -- A LF where the CR should be: the fields are the characters before it,
  -- and the driver waits on for its CR.
  local lf_end = not has_eoi and s:byte(n) == 0x0A
  local body_end = (has_eoi or lf_end) and stop - 1 or stop -- last character before EOI
  local body = s:sub(2, body_end)
  local lf_words = "ends in LF, no end character CR: the driver waits for more"

  if #body < 16 or not body:match("^%x+$") then
    root:add_proto_expert_info(e_short)
    pinfo.cols.src = inbound and "line" or "unit"
    pinfo.cols.dst = inbound and "unit" or "line"
    pinfo.cols.info = "Malformed frame" .. (lf_end and " [" .. lf_words .. "]" or "")
    return n
  end

  local ver, adr = hex_at(body, 1, 2), hex_at(body, 3, 2)
  local cid1, cid2 = hex_at(body, 5, 2), hex_at(body, 7, 2)
  local length = hex_at(body, 9, 4)
  root:add(f.ver, tvb(1, 2), ver)
  root:add(f.adr, tvb(3, 2), adr)
  root:add(f.address, tvb(1, 4), ver * 256 + adr)
  root:add(f.cid1, tvb(5, 2), cid1)
  root:add(f.cid2, tvb(7, 2), cid2)

  local info_chars = #body - 16
  local lenid = length % 4096
  local lchksum = math.floor(length / 4096)
  local nibbles = lenid % 16 + math.floor(lenid / 16) % 16 + math.floor(lenid / 256)
  local length_ok = lenid == info_chars and (lchksum + nibbles) % 16 == 0
  local lt = root:add(f.length, tvb(9, 4), length)
  lt:add(f.lchksum, tvb(9, 1), lchksum)
  lt:add(f.lenid, tvb(10, 3), lenid)
  lt:add(f.length_ok, tvb(9, 4), length_ok)
  if not length_ok then lt:add_proto_expert_info(e_length) end

  local info = {}
  for i = 0, math.floor(info_chars / 2) - 1 do
    info[#info + 1] = hex_at(body, 13 + 2 * i, 2)
  end
  if info_chars > 0 then
    local it = root:add(f.info, tvb(13, info_chars), body:sub(13, 12 + info_chars))
    it:add(f.info_bytes, tvb(13, info_chars), #info)
  end

  local sum = 0
  for i = 1, #body - 4 do sum = sum + body:byte(i) end
  local expected = string.format("%04X", (65536 - sum % 65536) % 65536)
  local got = body:sub(-4)
  local chksum_ok = got == expected or got == expected:lower()
  local ct = root:add(f.chksum, tvb(#body - 3, 4), got)
  ct:add(f.chksum_expected, tvb(#body - 3, 4), expected)
  ct:add(f.chksum_ok, tvb(#body - 3, 4), chksum_ok)
  if not chksum_ok then ct:add_proto_expert_info(e_chksum, checksum_problem(got, expected)) end
  if has_eoi then
    root:add(f.eoi, tvb(stop - 1, n - stop + 1), n == stop and "\\r" or s:byte(n) == 0x0A and "\\r\\n" or string.format("\\r\\x%02X", s:byte(n)))
  elseif lf_end then
    root:add_proto_expert_info(e_eoi, lf_words)
  else
    -- Its own words: Wireshark refuses a nil text.
    root:add_proto_expert_info(e_eoi)
  end

  local kind = "other"
  local summary
  if cid1 == 0 and cid2 == 2 and #info == 4 and info[1] + info[2] + info[3] + info[4] == 0 then
    kind = "poll"
    summary = string.format("Poll 0x%04X", ver * 256 + adr)
  elseif cid1 == 0 and cid2 == 2 and #info == 5 then
    kind = "reading"
    local status = info[1]
    local raw = info[4] * 256 + info[5]
    root:add(f.status, tvb(13, 2), status)
    if status == 1 then
      summary = string.format("Reading 0x%04X: status 1, no reading", ver * 256 + adr)
    else
      root:add(f.raw, tvb(19, 4), raw)
      root:add(f.temperature, tvb(19, 4), raw / 100)
      summary = string.format("Reading 0x%04X: status %d, %.2f C", ver * 256 + adr, status, raw / 100)
    end
  else
    summary = string.format("Frame 0x%04X CID1 %02X CID2/RTN %02X", ver * 256 + adr, cid1, cid2)
  end
  root:add(f.kind, kind)
  local address = ver * 256 + adr
  -- On a tap only what the unit sends is a poll; an echo of one on the
  -- sensor's wire is not.
  if not pinfo.visited and kind == "poll" and chksum_ok and pinfo.p2p_dir ~= 1 then
    last_poll = address
    wait = { address = address, at = pinfo.abs_ts, reset = 0 }
  end
  -- Who sends and who is sent to: the unit, and the device by its address
  -- word (a poll's, or the frame's own).
  local device = string.format("0x%04X", address)
  local from_unit = pinfo.p2p_dir == 0 or (pinfo.p2p_dir ~= 1 and kind == "poll")
  pinfo.cols.src = from_unit and "unit" or device
  pinfo.cols.dst = from_unit and device or "unit"
  if kind ~= "poll" and chksum_ok and polled ~= nil then
    root:add(f.polled, polled)
    local foreign = address ~= polled
    local ft = root:add(f.foreign, foreign)
    if foreign then
      ft:add_proto_expert_info(e_foreign)
      summary = summary .. string.format(" [another device's: the poll is for 0x%04X]", polled)
    end
  end
  if lf_end then summary = summary .. " [" .. lf_words .. "]" end
  if not chksum_ok then summary = summary .. " [" .. checksum_problem(got, expected) .. "]" end
  if not length_ok then summary = summary .. " [LENGTH mismatch]" end
  if unsolicited[pinfo.number] then summary = summary .. " [unsolicited]" end
  pinfo.cols.info = summary
  return n
end

-- The link type the captures use, USER0 (DLT 147).
DissectorTable.get("wtap_encap"):add(wtap.USER0, t0225)
