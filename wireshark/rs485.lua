-- rs485-monitor's frames in Wireshark.
--
-- Captures written by rs485-monitor use link type LINKTYPE_USER0 (147). Each
-- packet is an 8-byte pseudo-header, then the bytes heard on the line:
--
--   0  version (1)          1  pseudo-header length (8)
--   2  direction: 0 unknown, 1 master to device, 2 device to master
--   3  flags: 0x01 break before, 0x02 checksum right, 0x04 checksum wrong,
--      0x08 framing error, 0x10 parity error, 0x20 partial, 0x40 noise
--   4  duration in microseconds, 32 bits little-endian
--   8  the bytes: a frame, or noise
--
-- The frame: 0xA5, length (the whole frame's byte count), destination, source,
-- transaction, command, extension (16 bits, low byte first), data, checksum
-- (16 bits, high byte first). The checksum covers every byte before it; per
-- byte b, modulo 2^16: C = C + b * 211, then C = C XOR b.
--
-- Installed into Wireshark's global Lua plugin folder, it decodes our files
-- without any setting; for one run, `tshark -X lua_script:rs485.lua`.

local rs485 = Proto("rs485", "RS-485 frame (rs485-monitor)")

local FRAME_START = 0xA5
local MIN_FRAME = 10
local PSEUDO_HEADER = 8

local directions = { [0] = "unknown", [1] = "master to device", [2] = "device to master" }

local f = rs485.fields
f.version = ProtoField.uint8("rs485.version", "Pseudo-header version")
f.header_length = ProtoField.uint8("rs485.header_length", "Pseudo-header length")
f.direction = ProtoField.uint8("rs485.direction", "Direction", base.DEC, directions)
f.flags = ProtoField.uint8("rs485.flags", "Flags", base.HEX)
f.brk = ProtoField.bool("rs485.break", "Break before", 8, nil, 0x01)
f.flag_checksum_ok = ProtoField.bool("rs485.flags.checksum_ok", "Checksum right when heard", 8, nil, 0x02)
f.flag_checksum_bad = ProtoField.bool("rs485.flags.checksum_bad", "Checksum wrong when heard", 8, nil, 0x04)
f.framing_error = ProtoField.bool("rs485.framing_error", "Framing error", 8, nil, 0x08)
f.parity_error = ProtoField.bool("rs485.parity_error", "Parity error", 8, nil, 0x10)
f.partial = ProtoField.bool("rs485.partial", "Partial frame", 8, nil, 0x20)
f.noise = ProtoField.bool("rs485.noise", "Noise", 8, nil, 0x40)
f.duration = ProtoField.uint32("rs485.duration", "Duration (us)")

f.start = ProtoField.uint8("rs485.start", "Start", base.HEX)
f.length = ProtoField.uint8("rs485.length", "Length")
f.to = ProtoField.uint8("rs485.to", "To")
f.from = ProtoField.uint8("rs485.from", "From")
f.transaction = ProtoField.uint8("rs485.transaction", "Transaction")
f.command = ProtoField.uint8("rs485.command", "Command")
f.extension = ProtoField.uint16("rs485.extension", "Extension", base.HEX)
f.data = ProtoField.bytes("rs485.data", "Data", base.SPACE)
f.checksum = ProtoField.uint16("rs485.checksum", "Checksum", base.HEX)
f.checksum_computed = ProtoField.uint16("rs485.checksum_computed", "Computed checksum", base.HEX)
f.checksum_ok = ProtoField.bool("rs485.checksum_ok", "Checksum right")
f.noise_bytes = ProtoField.bytes("rs485.noise_bytes", "Noise bytes", base.SPACE)

f.reply_in = ProtoField.framenum("rs485.reply_in", "Reply in", base.NONE, frametype.RESPONSE)
f.request_in = ProtoField.framenum("rs485.request_in", "Request in", base.NONE, frametype.REQUEST)
f.turnaround = ProtoField.relative_time("rs485.turnaround", "Turnaround (reply start - request end)")

local e_checksum = ProtoExpert.new("rs485.checksum_bad", "Wrong checksum", expert.group.CHECKSUM, expert.severity.WARN)
local e_partial = ProtoExpert.new("rs485.partial_frame", "Frame cut short", expert.group.PROTOCOL, expert.severity.WARN)
local e_line = ProtoExpert.new("rs485.line_error", "Byte received with a line error", expert.group.PROTOCOL,
  expert.severity.WARN)
local e_noise = ProtoExpert.new("rs485.noise_run", "Bytes that are no frame", expert.group.PROTOCOL, expert.severity.NOTE)
local e_length = ProtoExpert.new("rs485.bad_length", "Length field shorter than any frame", expert.group.PROTOCOL,
  expert.severity.WARN)
local e_header = ProtoExpert.new("rs485.bad_header", "Not an rs485-monitor packet", expert.group.MALFORMED,
  expert.severity.ERROR)
rs485.experts = { e_checksum, e_partial, e_line, e_noise, e_length, e_header }

rs485.prefs.window = Pref.uint("Reply window (ms)", 20,
  "How long after a request's end its reply may start, for request/reply tracking")

-- XOR of two 16-bit values, without a bit library (their names differ between
-- Lua versions).
local function xor16(a, b)
  local r, bitv = 0, 1
  for _ = 1, 16 do
    if (a % 2) ~= (b % 2) then r = r + bitv end
    a, b, bitv = math.floor(a / 2), math.floor(b / 2), bitv * 2
  end
  return r
end

local function checksum(tvb, offset, count)
  local c = 0
  for i = 0, count - 1 do
    local b = tvb(offset + i, 1):uint()
    c = (c + b * 211) % 65536
    c = xor16(c, b)
  end
  return c
end

local function bytes_text(n)
  return n == 1 and "1 byte" or (n .. " bytes")
end

local function hex(tvb, offset, count, most)
  local parts = {}
  for i = 0, math.min(count, most) - 1 do parts[#parts + 1] = string.format("%02X", tvb(offset + i, 1):uint()) end
  if count > most then parts[#parts + 1] = "…" end
  return table.concat(parts, " ")
end

local function line_errors(flags)
  local text = ""
  if math.floor(flags / 0x08) % 2 == 1 then text = text .. " [framing error]" end
  if math.floor(flags / 0x10) % 2 == 1 then text = text .. " [parity error]" end
  return text
end

-- Request/reply tracking, settled on the first pass over the file.
local open = {}      -- "from:to:transaction" of a request -> { number, end }
local reply_of = {}  -- request's frame number -> reply's
local request_of = {} -- reply's frame number -> { request's number, turnaround in seconds }

function rs485.init()
  open, reply_of, request_of = {}, {}, {}
end

local function nstime(seconds)
  local secs = math.floor(seconds)
  local nsecs = math.floor((seconds - secs) * 1e9 + 0.5)
  if nsecs >= 1e9 then secs, nsecs = secs + 1, nsecs - 1e9 end
  return NSTime.new(secs, nsecs)
end

local function track(pinfo, to, from, transaction, checksum_ok, duration_us)
  if pinfo.visited then return end
  -- Times from the capture's first packet: small numbers keep their
  -- nanoseconds in a double.
  local start = pinfo.rel_ts
  local finish = start + duration_us / 1e6
  local window = rs485.prefs.window / 1000
  local key = to .. ":" .. from .. ":" .. transaction
  local request = open[key]
  if request and start - request.finish <= window then
    open[key] = nil
    reply_of[request.number] = pinfo.number
    request_of[pinfo.number] = { request.number, start - request.finish }
    return
  end
  if checksum_ok then open[from .. ":" .. to .. ":" .. transaction] = { number = pinfo.number, finish = finish } end
end

function rs485.dissector(tvb, pinfo, tree)
  pinfo.cols.protocol = "RS-485"
  local size = tvb:len()
  local root = tree:add(rs485, tvb())
  if size < PSEUDO_HEADER or tvb(0, 1):uint() ~= 1 or tvb(1, 1):uint() < PSEUDO_HEADER
      or tvb(1, 1):uint() > size then
    root:add_proto_expert_info(e_header)
    pinfo.cols.info = "Not an rs485-monitor packet"
    return size
  end

  local header_length = tvb(1, 1):uint()
  local flags = tvb(3, 1):uint()
  local duration_us = tvb(4, 4):le_uint()
  local header = root:add(tvb(0, header_length), "Capture header")
  header:add(f.version, tvb(0, 1))
  header:add(f.header_length, tvb(1, 1))
  header:add(f.direction, tvb(2, 1))
  local flag_tree = header:add(f.flags, tvb(3, 1))
  for _, field in ipairs({ f.brk, f.flag_checksum_ok, f.flag_checksum_bad, f.framing_error, f.parity_error,
                           f.partial, f.noise }) do
    flag_tree:add(field, tvb(3, 1))
  end
  header:add_le(f.duration, tvb(4, 4))

  local prefix = ""
  if flags % 2 == 1 then prefix = "Break, " end
  local line_error = math.floor(flags / 8) % 4 ~= 0
  local at = header_length
  local count = size - at

  if count == 0 then
    pinfo.cols.info = flags % 2 == 1 and "Break" or "Nothing heard"
    return size
  end

  local is_noise = math.floor(flags / 0x40) % 2 == 1
  if is_noise or tvb(at, 1):uint() ~= FRAME_START then
    local item = root:add(f.noise_bytes, tvb(at, count))
    item:add_proto_expert_info(e_noise)
    if line_error then item:add_proto_expert_info(e_line) end
    pinfo.cols.info = prefix .. "Noise, " .. bytes_text(count) .. ": " .. hex(tvb, at, count, 16) .. line_errors(flags)
    return size
  end

  local frame = root:add(tvb(at, count), "Frame")
  frame:add(f.start, tvb(at, 1))
  if line_error then frame:add_proto_expert_info(e_line) end
  local length = count >= 2 and tvb(at + 1, 1):uint() or nil
  if length then frame:add(f.length, tvb(at + 1, 1)) end
  if count >= 3 then frame:add(f.to, tvb(at + 2, 1)) end
  if count >= 4 then frame:add(f.from, tvb(at + 3, 1)) end
  if count >= 5 then frame:add(f.transaction, tvb(at + 4, 1)) end
  if count >= 6 then frame:add(f.command, tvb(at + 5, 1)) end
  if count >= 8 then frame:add_le(f.extension, tvb(at + 6, 2)) end

  if not length or length < MIN_FRAME or count < length then
    -- Cut short, or no frame at all: what arrived of the header, and the rest
    -- as data.
    if count > 8 then frame:add(f.data, tvb(at + 8, count - 8)) end
    local what = count >= 4 and (tvb(at + 3, 1):uint() .. " → " .. tvb(at + 2, 1):uint() .. ", ") or ""
    local text
    if length and length < MIN_FRAME then
      frame:add_proto_expert_info(e_length)
      text = "length field " .. length .. " is shorter than any frame, " .. bytes_text(count)
    else
      frame:add_proto_expert_info(e_partial)
      text = "partial frame, " .. (length and (count .. " of " .. bytes_text(length)) or bytes_text(count))
    end
    pinfo.cols.info = prefix .. what .. text .. line_errors(flags)
    return size
  end

  local to, from = tvb(at + 2, 1):uint(), tvb(at + 3, 1):uint()
  local transaction, command = tvb(at + 4, 1):uint(), tvb(at + 5, 1):uint()
  local extension = tvb(at + 6, 2):le_uint()
  local data_count = length - MIN_FRAME
  if data_count > 0 then frame:add(f.data, tvb(at + 8, data_count)) end
  local stored = tvb(at + length - 2, 2):uint()
  local computed = checksum(tvb, at, length - 2)
  local checksum_item = frame:add(f.checksum, tvb(at + length - 2, 2))
  frame:add(f.checksum_computed, computed):set_generated()
  frame:add(f.checksum_ok, stored == computed):set_generated()
  if stored ~= computed then
    checksum_item:add_proto_expert_info(e_checksum,
      string.format("Wrong checksum: 0x%04X, the frame's bytes give 0x%04X", stored, computed))
  end
  if count > length then root:add(f.noise_bytes, tvb(at + length, count - length)) end

  track(pinfo, to, from, transaction, stored == computed, duration_us)
  pinfo.cols.src = tostring(from)
  pinfo.cols.dst = tostring(to)
  local info = string.format("%s%d → %d, transaction %d, command %d, extension 0x%04X", prefix, from, to, transaction,
    command, extension)
  if data_count > 0 then info = info .. ", data " .. hex(tvb, at + 8, data_count, 16) end
  if stored ~= computed then info = info .. " [bad checksum]" end
  info = info .. line_errors(flags)
  if reply_of[pinfo.number] then
    frame:add(f.reply_in, reply_of[pinfo.number]):set_generated()
    info = info .. " [reply in " .. reply_of[pinfo.number] .. "]"
  end
  local request = request_of[pinfo.number]
  if request then
    frame:add(f.request_in, request[1]):set_generated()
    frame:add(f.turnaround, nstime(request[2])):set_generated()
    info = info .. string.format(" [reply to %d, %.3f ms]", request[1], request[2] * 1000)
  end
  pinfo.cols.info = info
  return size
end

DissectorTable.get("wtap_encap"):add(wtap_encaps.USER0, rs485)
