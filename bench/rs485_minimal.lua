-- The floor for wireshark/rs485.lua in dissector_bench: the same fields (all
-- but the pairs') and the checksum, written as plainly as Lua allows, with no
-- pairing, no expert information and no more Info text than the frame's
-- header. Never installed.

local rs485 = Proto("rs485", "RS-485 frame (minimal, for the benchmark)")

local FRAME_START = 0xA5
local MIN_FRAME = 10
local PSEUDO_HEADER = 8

-- The fields are rs485.lua's own: its declarations, read from the file tshark
-- names after this script (`-X lua_script1:wireshark/rs485.lua`) and run here,
-- so the two dissectors add the same fields by construction.
local shipped = assert(..., "usage: -X lua_script:rs485_minimal.lua -X lua_script1:PATH/rs485.lua")
local text = assert(io.open(shipped)):read("*a")
local declarations = assert(text:match("\n(local directions = .-)\nlocal e_checksum"),
  "no field declarations in " .. shipped)
local f = assert(load(declarations .. "\nreturn f", "=rs485.lua's fields", "t",
  setmetatable({ rs485 = rs485 }, { __index = _G })))()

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
