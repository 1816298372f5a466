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

local byte, char, format, floor = string.byte, string.char, string.format, math.floor
local bxor = bit32.bxor

-- The frame's checksum over `count` bytes of `raw` from its byte `first`.
local function checksum(raw, first, count)
  local c = 0
  for i = first, first + count - 1 do
    local b = byte(raw, i)
    c = bxor((c + b * 211) % 65536, b)
  end
  return c
end

local function bytes_text(n)
  return n == 1 and "1 byte" or (n .. " bytes")
end

-- Up to `most` bytes of `raw` from its byte `first` (1-based) as hex.
local function hex(raw, first, count, most)
  local shown = math.min(count, most)
  local text = format(string.rep("%02X", shown, " "), byte(raw, first, first + shown - 1))
  if count > most then text = text .. " …" end
  return text
end

local function line_errors(flags)
  local text = ""
  if floor(flags / 0x08) % 2 == 1 then text = text .. " [framing error]" end
  if floor(flags / 0x10) % 2 == 1 then text = text .. " [parity error]" end
  return text
end

-- Request/reply tracking. The first pass over the file (in order) pairs each
-- reply with an open request of the last window only; what it found is kept
-- for later passes packed RECORD bytes a frame in a ByteArray a chunk of
-- frames. A ByteArray's bytes lie outside Lua's heap: kept in Lua, a whole
-- file's results would raise the collector's threshold with them and let the
-- garbage of every packet pile up, slowing all of it down as the file grows.
--
-- A frame's record: its partner code, (reply - request) * 2, plus 1 on the
-- reply (0: no partner), 3 bytes; on a reply the turnaround in nanoseconds
-- plus TURN_BIAS (a reply may start before its request's recorded end), 4
-- bytes. What does not fit goes to a table of its own.
local CHUNK = 4096
local RECORD = 7
local CODE_LIMIT = 2 ^ 24
local TURN_BIAS = 2 ^ 31
local TURN_LIMIT = 2 ^ 32
local NO_RECORD = string.rep("\0", RECORD)

local window          -- seconds, from the preference
local open            -- (from, to, transaction) -> { number, finish } of a request awaiting its reply
local asked           -- from * 256 + to -> when the last request from `from` to `to` ended
local queue_key, queue_entry, head, tail  -- the open requests in the order they were heard
local codes, turns    -- chunk -> slot -> value, for the chunks still being written
local sealed          -- chunk -> its records as one ByteArray, or false when it has none
local late            -- frame -> { code, turn }: too big for a record, or for a chunk sealed before they came

function rs485.init()
  window = rs485.prefs.window / 1000
  open, asked, queue_key, queue_entry, head, tail = {}, {}, {}, {}, 1, 0
  codes, turns, sealed, late = {}, {}, {}, {}
end

local function seal(chunk)
  local c, t = codes[chunk], turns[chunk]
  local parts = {}
  local any = false
  for slot = 1, CHUNK do
    local code = c[slot]
    if code then
      local turn = t[slot] or 0
      any = true
      parts[slot] = char(floor(code / 65536), floor(code / 256) % 256, code % 256, floor(turn / 16777216),
        floor(turn / 65536) % 256, floor(turn / 256) % 256, turn % 256)
    else
      parts[slot] = NO_RECORD
    end
  end
  sealed[chunk] = any and ByteArray.new(table.concat(parts), true)
  codes[chunk], turns[chunk] = nil, nil
end

-- Opens frame `number`'s chunk on the first pass, sealing those a chunk behind it.
local function enter(number)
  local chunk = floor((number - 1) / CHUNK)
  if codes[chunk] or sealed[chunk] ~= nil then return end
  for older in pairs(codes) do
    if older < chunk - 1 then seal(older) end
  end
  codes[chunk], turns[chunk] = {}, {}
end

local function put(number, code, turn)
  local chunk = floor((number - 1) / CHUNK)
  local c = codes[chunk]
  if c and code < CODE_LIMIT and (not turn or (turn >= 0 and turn < TURN_LIMIT)) then
    local slot = number - chunk * CHUNK
    c[slot], turns[chunk][slot] = code, turn
  else
    late[number] = { code, turn }
  end
end

-- Frame `number`'s partner code and biased turnaround, or nil.
local function result(number)
  local l = late[number]
  if l then return l[1], l[2] end
  local chunk = floor((number - 1) / CHUNK)
  local slot = number - chunk * CHUNK
  local c = codes[chunk]
  if c then return c[slot], turns[chunk][slot] end
  local records = sealed[chunk]
  if not records then return nil end
  local b1, b2, b3, t1, t2, t3, t4 = byte(records:raw((slot - 1) * RECORD, RECORD), 1, RECORD)
  local code = (b1 * 256 + b2) * 256 + b3
  if code == 0 then return nil end
  return code, ((t1 * 256 + t2) * 256 + t3) * 256 + t4
end

-- Forgets the requests whose window has passed.
local function prune(now)
  while head <= tail do
    local entry = queue_entry[head]
    if now - entry.finish <= window then return end
    local key = queue_key[head]
    if open[key] == entry then open[key] = nil end
    queue_key[head], queue_entry[head] = nil, nil
    head = head + 1
  end
  head, tail = 1, 0
end

-- A request is a frame from the master: the packet's direction says so where
-- it is known; otherwise a frame is a reply when its destination asked its
-- source something within the window, and a request when not. A reply pairs
-- with the open request from its destination with its transaction, and is
-- never anybody's request.
local function track(pinfo, direction, to, from, transaction, checksum_ok, duration_us)
  local number = pinfo.number
  enter(number)
  -- Times from the capture's first packet: small numbers keep their
  -- nanoseconds in a double.
  local start = pinfo.rel_ts
  prune(start)
  local is_reply = direction == 2
  if direction ~= 1 and direction ~= 2 then
    local asked_end = asked[to * 256 + from]
    is_reply = asked_end ~= nil and start - asked_end <= window
  end
  if is_reply then
    local key = (to * 256 + from) * 256 + transaction
    local request = open[key]
    if request and start - request.finish <= window then
      open[key] = nil
      local delta = number - request.number
      put(request.number, delta * 2, nil)
      put(number, delta * 2 + 1, floor((start - request.finish) * 1e9 + 0.5) + TURN_BIAS)
    end
    return
  end
  local finish = start + duration_us / 1e6
  asked[from * 256 + to] = finish
  if checksum_ok then
    local key = (from * 256 + to) * 256 + transaction
    local entry = { number = number, finish = finish }
    open[key] = entry
    tail = tail + 1
    queue_key[tail], queue_entry[tail] = key, entry
  end
end

local function nstime(ns)
  local secs = floor(ns / 1e9)
  return NSTime.new(secs, ns - secs * 1e9)
end

function rs485.dissector(tvb, pinfo, tree)
  pinfo.cols.protocol = "RS-485"
  local size = tvb:len()
  local root = tree:add(rs485, tvb())
  local raw = tvb:raw(0, size)
  local version, header_length, direction, flags, d1, d2, d3, d4 = byte(raw, 1, PSEUDO_HEADER)
  if size < PSEUDO_HEADER or version ~= 1 or header_length < PSEUDO_HEADER or header_length > size then
    root:add_proto_expert_info(e_header)
    pinfo.cols.info = "Not an rs485-monitor packet"
    return size
  end

  local duration_us = ((d4 * 256 + d3) * 256 + d2) * 256 + d1
  local header = root:add(tvb(0, header_length), "Capture header")
  header:add(f.version, tvb(0, 1))
  header:add(f.header_length, tvb(1, 1))
  header:add(f.direction, tvb(2, 1))
  local flags_range = tvb(3, 1)
  local flag_tree = header:add(f.flags, flags_range)
  for _, field in ipairs({ f.brk, f.flag_checksum_ok, f.flag_checksum_bad, f.framing_error, f.parity_error,
                           f.partial, f.noise }) do
    flag_tree:add(field, flags_range)
  end
  header:add_le(f.duration, tvb(4, 4))

  local prefix = ""
  if flags % 2 == 1 then prefix = "Break, " end
  local line_error = floor(flags / 8) % 4 ~= 0
  local at = header_length
  local count = size - at

  if count == 0 then
    pinfo.cols.info = flags % 2 == 1 and "Break" or "Nothing heard"
    return size
  end

  -- The bytes heard, as `raw` from its byte `first`.
  local first = at + 1
  local is_noise = floor(flags / 0x40) % 2 == 1
  if is_noise or byte(raw, first) ~= FRAME_START then
    local item = root:add(f.noise_bytes, tvb(at, count))
    item:add_proto_expert_info(e_noise)
    if line_error then item:add_proto_expert_info(e_line) end
    pinfo.cols.info = prefix .. "Noise, " .. bytes_text(count) .. ": " .. hex(raw, first, count, 16) ..
      line_errors(flags)
    return size
  end

  local frame = root:add(tvb(at, count), "Frame")
  frame:add(f.start, tvb(at, 1))
  if line_error then frame:add_proto_expert_info(e_line) end
  local length, to, from, transaction, command, e1, e2 = byte(raw, first + 1, first + 7)
  if length then frame:add(f.length, tvb(at + 1, 1)) end
  if to then frame:add(f.to, tvb(at + 2, 1)) end
  if from then frame:add(f.from, tvb(at + 3, 1)) end
  if transaction then frame:add(f.transaction, tvb(at + 4, 1)) end
  if command then frame:add(f.command, tvb(at + 5, 1)) end
  if e2 then frame:add_le(f.extension, tvb(at + 6, 2)) end

  if not length or length < MIN_FRAME or count < length then
    -- Cut short, or no frame at all: what arrived of the header, and the rest
    -- as data.
    if count > 8 then frame:add(f.data, tvb(at + 8, count - 8)) end
    local what = from and (from .. " → " .. to .. ", ") or ""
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

  local extension = e2 * 256 + e1
  local data_count = length - MIN_FRAME
  if data_count > 0 then frame:add(f.data, tvb(at + 8, data_count)) end
  local s1, s2 = byte(raw, first + length - 2, first + length - 1)
  local stored = s1 * 256 + s2
  local computed = checksum(raw, first, length - 2)
  local checksum_ok = stored == computed
  local checksum_item = frame:add(f.checksum, tvb(at + length - 2, 2))
  frame:add(f.checksum_computed, computed):set_generated()
  frame:add(f.checksum_ok, checksum_ok):set_generated()
  if not checksum_ok then
    checksum_item:add_proto_expert_info(e_checksum,
      format("Wrong checksum: 0x%04X, the frame's bytes give 0x%04X", stored, computed))
  end
  if count > length then root:add(f.noise_bytes, tvb(at + length, count - length)) end

  if not pinfo.visited then track(pinfo, direction, to, from, transaction, checksum_ok, duration_us) end
  pinfo.cols.src = tostring(from)
  pinfo.cols.dst = tostring(to)
  local info = format("%s%d → %d, transaction %d, command %d, extension 0x%04X", prefix, from, to, transaction,
    command, extension)
  if data_count > 0 then info = info .. ", data " .. hex(raw, first + 8, data_count, 16) end
  if not checksum_ok then info = info .. " [bad checksum]" end
  info = info .. line_errors(flags)
  local code, turn = result(pinfo.number)
  if code then
    local partner = floor(code / 2)
    if code % 2 == 0 then
      frame:add(f.reply_in, pinfo.number + partner):set_generated()
      info = info .. " [reply in " .. (pinfo.number + partner) .. "]"
    else
      local ns = turn - TURN_BIAS
      frame:add(f.request_in, pinfo.number - partner):set_generated()
      frame:add(f.turnaround, nstime(ns)):set_generated()
      info = info .. format(" [reply to %d, %.3f ms]", pinfo.number - partner, ns / 1e6)
    end
  end
  pinfo.cols.info = info
  return size
end

DissectorTable.get("wtap_encap"):add(wtap_encaps.USER0, rs485)
