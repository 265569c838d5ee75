// The cartridge report and its lookups: ROM sizes, RAM sizes, publisher names.
#include "cartridge_report.h"

#include <cstdio>
#include <utility>

#include "host.h"
#include "strings.h"

namespace {

// Only the codes that have a name; the order is free, since make_lic_names writes each pair into
// the slot its code selects. Every code lies in 0x00 to 0xFF, so it fits the 256-entry table. The
// same name under several codes (Nintendo at 0x01 and 0x31) is deliberate, because the header's
// byte is shown as it is.
constexpr std::pair<int, const char*> named_licensees[] = {
    {0x01, "Nintendo"}, {0x08, "Capcom"}, {0x09, "Hot-b"}, {0x0A, "Jaleco"}, {0x0B, "Coconuts"},
    {0x0C, "Elite Systems"}, {0x13, "Electronic Arts"}, {0x18, "Hudsonsoft"},
    {0x19, "ITC Entertainment"}, {0x1A, "Yanoman"}, {0x1D, "Clary"}, {0x1F, "Virgin"},
    {0x24, "PCM Complete"}, {0x25, "San-x"}, {0x28, "Kotobuki Systems"}, {0x29, "Seta"},
    {0x30, "Infogrames"}, {0x31, "Nintendo"}, {0x32, "Bandai"}, {0x33, "SGB new lic"},
    {0x34, "Konami"}, {0x35, "Hector"}, {0x38, "Capcom"}, {0x39, "Banpresto"},
    {0x3C, "Entertainment i"}, {0x3E, "Gremlin"}, {0x41, "Ubi Soft"}, {0x42, "Atlus"},
    {0x44, "Malibu"}, {0x46, "Angel"}, {0x47, "Spectrum Holoby"}, {0x49, "Irem"}, {0x4A, "Virgin"},
    {0x4D, "Malibu"}, {0x4F, "U.S. Gold"}, {0x50, "Absolute"}, {0x51, "Acclaim"},
    {0x52, "Activision"}, {0x53, "American Sammy"}, {0x54, "Gametek"}, {0x55, "Park Place"},
    {0x56, "LJN"}, {0x57, "Matchbox"}, {0x59, "Milton Bradley"}, {0x5A, "Mindscape"},
    {0x5B, "ROMStar"}, {0x5C, "Naxat Soft"}, {0x5D, "Tradewest"}, {0x60, "Titus"}, {0x61, "Virgin"},
    {0x67, "Ocean"}, {0x69, "Electronic Arts"}, {0x6E, "Elite Systems"}, {0x6F, "Electro Brain"},
    {0x70, "Infogrames"}, {0x71, "Interplay"}, {0x72, "Broderbund"}, {0x73, "Sculptered Soft"},
    {0x75, "The Sales Curve"}, {0x78, "T*HQ"}, {0x79, "Accolade"}, {0x7A, "Triffix Entertainment"},
    {0x7C, "Microprose"}, {0x7F, "Kemco"}, {0x80, "Misawa Entertainment"}, {0x83, "Lozc"},
    {0x86, "Tokuma Shoten i"}, {0x8B, "Bullet-proof Software"}, {0x8C, "Vic Tokai"}, {0x8E, "Ape"},
    {0x8F, "I'max"}, {0x91, "Chun Soft"}, {0x92, "Video System"}, {0x93, "Tsuburava"},
    {0x95, "Varie"}, {0x96, "Yonezawa/s'pal"}, {0x97, "Kaneko"}, {0x99, "Arc"},
    {0x9A, "Nihon Bussan"}, {0x9B, "Tecmo"}, {0x9C, "Imagineer"}, {0x9D, "Banpresto"},
    {0x9F, "Nova"}, {0xA1, "Hori Electric"}, {0xA2, "Bandai"}, {0xA4, "Konami"}, {0xA6, "Kawada"},
    {0xA7, "Takara"}, {0xA9, "Technos Japan"}, {0xAA, "Broderbund"}, {0xAC, "Toei Animation"},
    {0xAD, "Toho"}, {0xAF, "Namco"}, {0xB0, "Acclaim"}, {0xB1, "Ascii or Nexoft"}, {0xB2, "Bandai"},
    {0xB4, "Enix"}, {0xB6, "Hal"}, {0xB7, "SNK"}, {0xB9, "Pony Canyon"}, {0xBA, "Culture Brain o"},
    {0xBB, "Sunsoft"}, {0xBD, "Sony Imagesoft"}, {0xBF, "Sammy"}, {0xC0, "Taito"}, {0xC2, "Kemco"},
    {0xC3, "Squaresoft"}, {0xC4, "Tokuma Shoten i"}, {0xC5, "Data East"}, {0xC6, "Tonkin House"},
    {0xC8, "Koei"}, {0xC9, "UFL"}, {0xCA, "Ultra"}, {0xCB, "Vap"}, {0xCC, "Use"}, {0xCD, "Meldac"},
    {0xCE, "Pony Canyon or"}, {0xCF, "Angel"}, {0xD0, "Taito"}, {0xD1, "Sofel"}, {0xD2, "Quest"},
    {0xD3, "Sigma Enterprises"}, {0xD4, "Ask Kodansha"}, {0xD6, "Naxat Soft"},
    {0xD7, "Copya Systems"}, {0xD9, "Banpresto"}, {0xDA, "Tomy"}, {0xDB, "LJN"}, {0xDD, "NCS"},
    {0xDE, "Human"}, {0xDF, "Altron"}, {0xE0, "Jaleco"}, {0xE1, "Towachiki"}, {0xE2, "Uutaka"},
    {0xE3, "Varie"}, {0xE5, "Epoch"}, {0xE7, "Athena"}, {0xE8, "Asmik"}, {0xE9, "Natsume"},
    {0xEA, "King Records"}, {0xEB, "Atlus"}, {0xEC, "Epic/Sony Records"}, {0xEE, "IGS"},
    {0xF0, "A Wave"}, {0xF3, "Extreme Entertainment"}, {0xFF, "LJN"},
};

// Every slot is first set to "none", and then the listed pairs overwrite their own slots. For
// example, 0x02 is not listed and stays "none", while 0x08 becomes "Capcom". A code listed twice
// would keep its later name.
constexpr std::array<const char*, 256> make_lic_names() {
    std::array<const char*, 256> names{};
    names.fill("none");
    for (const auto& [code, name] : named_licensees) names[code] = name;
    return names;
}

// 0x52 to 0x54 are the 72, 80 and 96 bank cartridges; the sizes are the ones the
// report has always shown, not 72, 80 and 96 times 16 KB.
constexpr int rom_size_kb[0x55] = {
    32, 64, 128, 256, 512, 1024, 2048, 4096, 8192, 32, 32, 32, 32, 32, 32, 32,
    32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32,
    32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32,
    32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32,
    32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32, 32,
    32, 32, 1126, 1228, 1536,
};

// The loader maps the codes 0x52-0x54 onto the 128-bank row of its tables once it
// has taken their bank count; the report shows what the header says.
int reported_rom_size_code(const struct rom_info& info) {
    // The header's own byte is shown only when the loader has folded it into code 6. For example,
    // header 0x53 with code 6 returns 0x53, which romsize turns into 1228 KB. Header 0x06 with
    // code 6 returns 6, which gives 32 << 6 = 2048 KB. Every other case returns the loader's code
    // unchanged.
    const int header = info.rom_size_byte;
    if (info.rom_size_code == 6 && header >= 0x52 && header <= 0x54) return header;
    return info.rom_size_code;
}

}  // namespace

// Filled once from make_lic_names, so a lookup by old licensee code never fails to find a string.
const std::array<const char*, 256> lic_names = make_lic_names();

// A bounds check before the table read, so any code outside 0 to 0x54 gives 32 instead of reading
// past rom_size_kb. For example, 5 gives 1024, 0x09 gives 32, 0x55 gives 32 and -1 gives 32.
int romsize(int code) {
    return code >= 0 && code <= 0x54 ? rom_size_kb[code] : 32;
}

std::string cartridge_report_text(const struct rom_info& info) {
    // A gbc_feature of 1 shows "yes" and 2 shows "GBC only". Any other value, 0 included, shows
    // "no".
    const char* gbc = info.gbc_feature == 1   ? str_table[STR_YES]
                      : info.gbc_feature == 2 ? str_table[STR_GBC_ONLY]
                                              : str_table[STR_NO];
    const int ram_code = info.ram_size_code;
    // Only codes 0 to 8 index ramsize. Any other code reports 0 KB instead of reading outside that
    // table.
    const int ram_kb = ram_code >= 0 && ram_code < 9 ? ramsize[ram_code] : 0;
    char text[1024];
    // The arguments follow the fifteen conversions of STR_ROM_INFO_REPORT one for one, so
    // reordering either side misreports or misreads them. Each %X argument is cast to unsigned to
    // match that conversion. A country of 0 reads "Japan" and any other value reads "non-Japan". A
    // text longer than 1023 characters is cut short by snprintf but stays terminated.
    std::snprintf(text, sizeof text, str_table[STR_ROM_INFO_REPORT], info.title, gbc,
                  static_cast<unsigned>(info.new_licensee),
                  info.sgb_feature ? str_table[STR_YES] : str_table[STR_NO],
                  static_cast<unsigned>(info.cart_type), romsize(reported_rom_size_code(info)), ram_kb,
                  static_cast<unsigned>(info.country),
                  info.country == 0 ? str_table[STR_JAPAN] : str_table[STR_NON_JAPAN],
                  static_cast<unsigned>(info.licensee), lic_names[info.licensee],
                  static_cast<unsigned>(info.version), static_cast<unsigned>(info.complement_check),
                  info.complement_ok ? str_table[STR_CHECK_OK] : str_table[STR_CHECK_WRONG],
                  static_cast<unsigned>(info.checksum));
    return text;
}

void PrintROMinfo() {
    // With no first machine or no header record there is nothing to report, so nothing is shown.
    if (!GB1 || !GB1->rom_info) return;
    debug_print(cartridge_report_text(*GB1->rom_info).c_str());
}
