// Game Genie cheats: decoding a code into an address, a replacement byte and an
// optional compare byte. The list belongs to the program and applies to both
// machines; it is never saved.
#include "cheats.h"

#include <cstring>

cheat_record cheat[10] = {};
int number_of_cheats = 0;

static const char gg_cheat_values[] = "0123456789ABCDEFabcdef";

static bool is_gg_digit(char c) {
    return c != '\0' && std::strchr(gg_cheat_values, c) != nullptr;
}

static int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return c - 'A' + 10;
}

int rol_l(int value, int count) {
    for (int i = 0; i < count; ++i) value = ((value << 1) & 0xFF) | ((value & 0x80) >> 7);
    return value;
}

bool add_cheat(char* code) {
    if (!code) return false;
    // Never read past the longest valid code: a longer text is refused unseen.
    const size_t length = strnlen(code, 12);
    if (length != 11 && length != 7) return false;
    const bool long_form = length == 11;

    static const int digit_positions[] = {0, 1, 2, 4, 5, 6, 8, 9, 10};
    const int digit_count = long_form ? 9 : 6;
    for (int i = 0; i < digit_count; ++i)
        if (!is_gg_digit(code[digit_positions[i]])) return false;
    if (code[3] != '-') return false;
    if (long_form && code[7] != '-') return false;
    if (number_of_cheats >= 10) return false;

    int d[10] = {};
    for (int i = 0; i < digit_count; ++i) d[i + 1] = hex_value(code[digit_positions[i]]);

    cheat_record& entry = cheat[number_of_cheats];
    std::memcpy(entry.code, code, length);
    entry.code[length] = '\0';
    entry.has_compare = long_form ? 1 : 0;
    entry.new_value = static_cast<u8>((d[1] << 4) | d[2]);
    entry.address = static_cast<u16>(((d[6] ^ 0xF) << 12) | (d[3] << 8) | (d[4] << 4) | d[5]);
    entry.compare_value = long_form ? static_cast<u8>(rol_l((d[7] << 4) | d[9], 6) ^ 0xBA) : 0;
    ++number_of_cheats;
    return true;
}

void remove_cheat(int index) {
    // An index outside the list is ignored rather than shifting entries that are not there.
    if (number_of_cheats <= 0 || index < 0 || index >= number_of_cheats) return;
    for (int i = index + 1; i < 10; ++i) cheat[i - 1] = cheat[i];
    --number_of_cheats;
}
