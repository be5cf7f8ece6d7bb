// Data items written as Lua table constructors, for templates built in tests.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// A Lua string literal holding exactly these bytes.
inline std::string LuaBytes(const std::string& bytes) {
    std::string literal = "\"";
    for (unsigned char c : bytes) literal += "\\" + std::to_string(c);
    return literal + "\"";
}

// A byte item, as ReadBytes returns it.
inline std::string ByteItem(const std::vector<uint8_t>& bytes) {
    return "{Bf=false, Offset=0, Bit=0, Bits=" + std::to_string(bytes.size() * 8) +
           ", Data=" + LuaBytes(std::string(bytes.begin(), bytes.end())) + "}";
}

// A bit-field item, as ReadBits returns it: the value in 8 bytes, least
// significant first.
inline std::string BitItem(uint32_t bits, uint64_t value) {
    std::string data;
    for (int i = 0; i < 8; i++) data += (char)(value >> (8 * i));
    return "{Bf=true, Offset=0, Bit=0, Bits=" + std::to_string(bits) + ", Data=" + LuaBytes(data) + "}";
}

// The 8 bytes of a 64-bit value, least significant first.
inline std::vector<uint8_t> LittleEndian64(uint64_t value) {
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 8; i++) bytes.push_back((uint8_t)(value >> (8 * i)));
    return bytes;
}
