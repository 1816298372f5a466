-- The floor for wireshark/rs485.lua in dissector_bench: the same fields and the
-- checksum, written as plainly as Lua allows, with no pairing, no expert
-- information and no more Info text than the frame's header. Never installed.

local rs485 = Proto("rs485", "RS-485 frame (minimal, for the benchmark)")

local FRAME_START = 0xA5
local MIN_FRAME = 10
local PSEUDO_HEADER = 8

local f = rs485.fields
f.version = ProtoField.uint8("rs485.version", "Pseudo-header version")
f.header_length = ProtoField.uint8("rs485.header_length", "Pseudo-header length")
f.direction = ProtoField.uint8("rs485.direction", "Direction")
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

local flag_fields = { f.brk, f.flag_checksum_ok, f.flag_checksum_bad, f.framing_error, f.parity_error, f.partial,
                      f.noise }

function rs485.dissector(tvb, pinfo, tree)
  pinfo.cols.protocol = "RS-485"
  local size = tvb:len()
  if size < PSEUDO_HEADER then return size end
  local root = tree:add(rs485, tvb())
  root:add(f.version, tvb(0, 1))
  root:add(f.header_length, tvb(1, 1))
  root:add(f.direction, tvb(2, 1))
  local flags = tvb(3, 1)
  local flag_tree = root:add(f.flags, flags)
  for _, field in ipairs(flag_fields) do flag_tree:add(field, flags) end
  root:add_le(f.duration, tvb(4, 4))

  local at = tvb(1, 1):uint()
  local count = size - at
  if count <= 0 then return size end
  local raw = tvb:raw(at, count)
  local length = string.byte(raw, 2)
  if string.byte(raw, 1) ~= FRAME_START or not length or length < MIN_FRAME or count < length then
    root:add(f.noise_bytes, tvb(at, count))
    pinfo.cols.info = "Noise or partial, " .. count .. " bytes"
    return size
  end

  local _, _, to, from, transaction, command = string.byte(raw, 1, 6)
  root:add(f.start, tvb(at, 1))
  root:add(f.length, tvb(at + 1, 1))
  root:add(f.to, tvb(at + 2, 1))
  root:add(f.from, tvb(at + 3, 1))
  root:add(f.transaction, tvb(at + 4, 1))
  root:add(f.command, tvb(at + 5, 1))
  root:add_le(f.extension, tvb(at + 6, 2))
  if length > MIN_FRAME then root:add(f.data, tvb(at + 8, length - MIN_FRAME)) end
  local c = 0
  for i = 1, length - 2 do
    local b = string.byte(raw, i)
    c = bit32.bxor((c + b * 211) % 65536, b)
  end
  local stored = tvb(at + length - 2, 2)
  root:add(f.checksum, stored)
  root:add(f.checksum_computed, c)
  root:add(f.checksum_ok, stored:uint() == c)
  pinfo.cols.info = string.format("%d → %d, transaction %d, command %d", from, to, transaction, command)
  return size
end

DissectorTable.get("wtap_encap"):add(wtap_encaps.USER0, rs485)
