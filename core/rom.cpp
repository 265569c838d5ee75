// Cartridge image loading and header analysis.
//
// A load analyses the header, applies the fixes for cartridges whose header is
// wrong, and reads the image into a buffer of its own. The previous image, header
// record and mapper selectors stay in place until the new image is complete, so a
// failed load leaves the machine as it was (only `rom_loaded` is cleared) and the
// caller may resume the previous game when `rom` is not null.
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "GB.h"
#include "host.h"
#include "mapper_table.h"
#include "safe_file.h"
#include "strings.h"

namespace {

constexpr long header_address = 0x134;
constexpr int header_length = 28;  // 0x134-0x14F

// The largest image any mapper can address: 512 banks of 16 KB.
constexpr int64_t max_image_bytes = 0x800000;

constexpr int rom_name_max = 256;
constexpr int zip_name_buffer = 300;

const char empty_image_text[] = "Error: The ROM image is empty!";
const char large_image_text[] = "Error: The ROM image is larger than 8 MB!";
const char encrypted_entry_text[] = "Error: The ROM image in the ZIP file is password-protected!";
const char folder_text[] = "Error: This is a folder, not a ROM image file!";
const char not_a_file_text[] = "Error: This is a pipe or device, not a ROM image file!";

// Why an image or archive did not open, from the error of open_regular_file.
const char* open_failure_text(int error) {
    if (error == EISDIR) return folder_text;
    if (error == ENXIO) return not_a_file_text;
    return str_table[STR_CANNOT_OPEN_FILE];
}

// An image or archive as a stream, opened as every user's file is: a pipe or device of that name
// is refused instead of waited on. Null with errno set when it cannot be opened.
FILE* open_image_stream(const char* path) {
    const int fd = open_regular_file(path);
    if (fd < 0) return nullptr;
    FILE* file = fdopen(fd, "rb");
    if (!file) {
        const int error = errno;
        close(fd);
        errno = error;
    }
    return file;
}

// The image file for reading; null after the message saying why it could not be opened.
FILE* open_image(const char* path) {
    FILE* file = open_image_stream(path);
    if (!file) debug_print(open_failure_text(errno));
    return file;
}

// minizip reads an archive through these, on a stream opened as a plain image is. `opaque` is the
// zip_source, which keeps the error of a failed open for the message.
struct zip_source {
    int open_error = 0;
};

voidpf zip_open(voidpf opaque, const void* path, int) {
    FILE* file = open_image_stream(static_cast<const char*>(path));
    if (!file) static_cast<zip_source*>(opaque)->open_error = errno;
    return file;
}
uLong zip_read(voidpf, voidpf stream, void* data, uLong bytes) {
    return std::fread(data, 1, bytes, static_cast<FILE*>(stream));
}
uLong zip_write(voidpf, voidpf, const void*, uLong) { return 0; }  // archives are only read
ZPOS64_T zip_tell(voidpf, voidpf stream) { return static_cast<ZPOS64_T>(ftello(static_cast<FILE*>(stream))); }
long zip_seek(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
    // Indexed by ZLIB_FILEFUNC_SEEK_SET, _CUR and _END.
    static const int whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (origin < 0 || origin > 2) return -1;
    return fseeko(static_cast<FILE*>(stream), static_cast<off_t>(offset), whence[origin]) == 0 ? 0 : -1;
}
int zip_close(voidpf, voidpf stream) { return std::fclose(static_cast<FILE*>(stream)); }
int zip_error(voidpf, voidpf stream) { return std::ferror(static_cast<FILE*>(stream)); }

// ---- cartridge types (header byte 0x147) ----

enum type_extra : u8 { EXTRA_NONE, EXTRA_RTC, EXTRA_RUMBLE, EXTRA_ROM_CODE_UP };

// The kind names the mapper family (mapper_table.cpp), which gives write_mapper and read_mapper.
struct cart_type_row {
    u8 type;
    mapper_kind_value mapper_kind;
    u8 extra;
};

const cart_type_row cart_types[] = {
    {0x00, KIND_ROM_ONLY, EXTRA_NONE},  // ROM only
    {0x08, KIND_ROM_ONLY, EXTRA_NONE},  // ROM + RAM
    {0x09, KIND_ROM_ONLY, EXTRA_NONE},  // ROM + RAM + battery
    {0x01, KIND_MBC1, EXTRA_NONE},
    {0x02, KIND_MBC1, EXTRA_NONE},
    {0x03, KIND_MBC1, EXTRA_NONE},
    {0x59, KIND_MBC1, EXTRA_NONE},  // pirate MBC1 variants
    {0xEA, KIND_MBC1, EXTRA_NONE},
    {0x05, KIND_MBC2, EXTRA_NONE},
    {0x06, KIND_MBC2, EXTRA_NONE},
    {0x0B, KIND_MMM01, EXTRA_NONE},
    {0x0C, KIND_MMM01, EXTRA_NONE},
    {0x0D, KIND_MMM01, EXTRA_NONE},
    {0x0F, KIND_MBC3, EXTRA_RTC},  // MBC3 + clock
    {0x10, KIND_MBC3, EXTRA_RTC},
    {0x11, KIND_MBC3, EXTRA_NONE},
    {0x12, KIND_MBC3, EXTRA_NONE},
    {0x13, KIND_MBC3, EXTRA_NONE},
    {0x15, KIND_MBC4, EXTRA_NONE},  // banked as a plain cartridge
    {0x16, KIND_MBC4, EXTRA_NONE},
    {0x17, KIND_MBC4, EXTRA_NONE},
    {0x19, KIND_MBC5, EXTRA_NONE},
    {0x1A, KIND_MBC5, EXTRA_NONE},
    {0x1B, KIND_MBC5, EXTRA_NONE},
    {0x1C, KIND_MBC5, EXTRA_RUMBLE},
    {0x1D, KIND_MBC5, EXTRA_RUMBLE},
    {0x1E, KIND_MBC5, EXTRA_RUMBLE},
    {0x22, KIND_MBC7, EXTRA_NONE},  // tilt sensor, EEPROM
    {0xBE, KIND_MBC5, EXTRA_ROM_CODE_UP},  // pirate MBC5 whose size byte is one too small
    {0xFC, KIND_CAMERA, EXTRA_NONE},
    {0xFD, KIND_TAMA5, EXTRA_NONE},
    {0xFE, KIND_HUC3, EXTRA_NONE},
    {0xFF, KIND_HUC1, EXTRA_NONE},  // MBC1-compatible banking
};

// ---- title fixes: the first matching row applies, and no other ----

bool title_is(const char* title, const char* text) { return std::strcmp(title, text) == 0; }
bool title_contains(const char* title, const char* text) { return std::strstr(title, text) != nullptr; }

struct title_fix {
    bool whole;        // true: the title is the text; false: the title contains it
    const char* text;
    // Applies the fix; false when a further condition of the row fails (the search goes on).
    bool (*apply)(gb_system& gb, int& banks);
};

bool fix_plain_mapper(gb_system& gb, int&) {
    gb.write_mapper = MAPPER_PLAIN;
    return true;
}

bool fix_multicart_bc(gb_system& gb, int&) {
    gb.write_mapper = title_contains(gb.rom_info->title, "MOMOCOL2") ? MAPPER_MMM01 : MAPPER_BC;
    return true;
}

const title_fix title_fixes[] = {
    {true, "Ball          ", fix_plain_mapper},
    {false, "CAPMAN", fix_plain_mapper},
    {true, "LUPO +3HI", fix_plain_mapper},
    {true, "BUGS CC3 CRACK",
     [](gb_system& gb, int&) {
         gb.write_mapper = MAPPER_PLAIN;
         gb.rom_info->ram_size_code = 1;
         return true;
     }},
    {false, "PULSAR",
     [](gb_system& gb, int&) {
         gb.rom_info->mapper_kind = KIND_MBC5;
         return true;
     }},
    {true, "POKEMON RED",
     [](gb_system& gb, int&) {
         if (gb.rom_info->rom_size_code != 6) return false;
         gb.rom_info->rom_size_code = 7;
         gb.write_mapper = MAPPER_POKE;
         return true;
     }},
    {true, "SGBPACK",
     [](gb_system& gb, int& banks) {
         gb.rom_info->rom_size_code = 0;
         banks = 2;
         return true;
     }},
    {true, "GB DBZ GOKOU",
     [](gb_system& gb, int&) {
         gb.rom_info->cart_type = 3;
         gb.rom_info->mapper_kind = KIND_MBC1;
         gb.write_mapper = MAPPER_MBC1;
         return true;
     }},
    {true, "BOKUMONOGB3BWAJ",
     [](gb_system& gb, int& banks) {
         gb.rom_info->rom_size_code = 6;
         banks = 128;
         return true;
     }},
    {true, "BOYGIRLD640BWAJ",
     [](gb_system& gb, int& banks) {
         gb.rom_info->rom_size_code = 6;
         banks = 128;
         return true;
     }},
    {true, "POCKET MONSTER",
     [](gb_system& gb, int& banks) {
         gb.rom_info->rom_size_code = 4;
         banks = 32;
         return true;
     }},
    {false, "SONIC5",
     [](gb_system& gb, int& banks) {
         gb.rom_info->rom_size_code = 3;
         gb.rom_info->ram_size_code = 0;
         banks = 16;
         return true;
     }},
    {true, "ROCKMAN 99",
     [](gb_system& gb, int&) {
         gb.write_mapper = MAPPER_ROCKMAN8;
         return true;
     }},
    {true, "BOMCOL", fix_multicart_bc},
    {true, "GENCOL", fix_multicart_bc},
    {false, "MOMOCOL", fix_multicart_bc},
    {false, "SUPERCHINESE 12", fix_multicart_bc},
    {true, "MORTALKOMBATI&I",
     [](gb_system& gb, int&) {
         gb.write_mapper = MAPPER_MK12;
         return true;
     }},
    {true, "GAMEBOYCAMERA",
     [](gb_system& gb, int& banks) {
         gb.rom_info->mapper_kind = KIND_CAMERA;
         gb.rom_info->rom_size_code = 5;
         gb.rom_info->ram_size_code = 4;
         gb.write_mapper = MAPPER_CAMERA;
         gb.read_mapper = READ_CAMERA;
         banks = 64;
         return true;
     }},
};

// ---- size codes the mapper tables cover ----

// The bank tables have rows 0-8. Codes 0x52-0x54 (72, 80 and 96 banks) use row 6
// (128 banks), the smallest that holds them; a code pushed past the table by a
// fix is pulled back to its nearest end.
int covered_rom_size_code(int code) {
    if (code >= 0x52 && code <= 0x54) return 6;
    if (code < 0) return 0;
    if (code > 8) return 8;
    return code;
}

// RAM code 7 has no bank limit; it means 64 KB like code 5, whose limit covers 8 banks.
int covered_ram_size_code(int code) {
    if (code == 7) return 5;
    if (code < 0 || code > 7) return 0;
    return code;
}

void clamp_size_codes(struct rom_info& info) {
    info.rom_size_code = covered_rom_size_code(info.rom_size_code);
    info.ram_size_code = covered_ram_size_code(info.ram_size_code);
}

// ---- load-time fixes (size is the image size in bytes) ----

enum class image_form { plain_file, archive };

void apply_load_fixes(gb_system& gb, int64_t size, image_form form) {
    struct rom_info& info = *gb.rom_info;
    const char* title = info.title;
    bool matched = true;
    bool dump_fix = false;
    if (title_is(title, "TETRIS") && size > 0x8000 && info.rom_size_code == 0) {
        gb.write_mapper = MAPPER_MBC1;
        info.rom_size_code = 2;
    } else if (title[0] == 0 && size > 0x8000 && info.rom_size_code == 0) {
        gb.write_mapper = MAPPER_8IN1;
        info.rom_size_code = 4;
    } else if (title_contains(title, "TUWAMONO") && size == 0x80000) {
        debug_print("Bad dump!");
        info.rom_size_code -= 1;
        dump_fix = true;
    } else if (title_is(title, "SGBPACK") && size > 0x8000) {
        info.rom_size_code = 6;
        gb.write_mapper = MAPPER_POKE;
    } else {
        matched = false;
    }
    // A 256 KB image claiming 512 KB. A plain file checks this after every fix but
    // the bad-dump one; an archive only when no fix matched.
    const bool check_half_size = form == image_form::plain_file ? !dump_fix : !matched;
    if (check_half_size && size == 0x40000 && info.rom_size_code == 4) info.rom_size_code = 3;
    clamp_size_codes(info);
}

// ---- names ----

const char* after_last_separator(const char* path) {
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

void copy_name(char* dest, const char* src, size_t length) {
    if (length > rom_name_max) length = rom_name_max;
    std::memcpy(dest, src, length);
    dest[length] = 0;
}

// A plain file's base name: the file name cut before its last dot.
void plain_base_name(char* dest, const char* path) {
    const char* name = after_last_separator(path);
    const char* dot = std::strrchr(name, '.');
    copy_name(dest, name, dot ? static_cast<size_t>(dot - name) : std::strlen(name));
}

// An archive's base name: its file name less the last four characters (".zip").
void archive_base_name(char* dest, const char* path) {
    const char* name = after_last_separator(path);
    const size_t length = std::strlen(name);
    copy_name(dest, name, length > 4 ? length - 4 : 0);
}

bool is_image_entry(const char* name) {
    return std::strstr(name, ".gb") || std::strstr(name, ".GB") || std::strstr(name, ".SGB") ||
           std::strstr(name, ".sgb");
}

// The header record and selectors as they were before a load, put back when it fails.
struct header_backup {
    struct rom_info info;
    int write_mapper;
    int read_mapper;

    explicit header_backup(const gb_system& gb)
        : info(*gb.rom_info), write_mapper(gb.write_mapper), read_mapper(gb.read_mapper) {}
    void restore(gb_system& gb) const {
        *gb.rom_info = info;
        gb.write_mapper = write_mapper;
        gb.read_mapper = read_mapper;
    }
};

// A new image buffer: get_size(size) bytes, the bytes past the image zero.
u8* allocate_image(int64_t size, int& buffer_size) {
    buffer_size = get_size(static_cast<int>(size));
    u8* image = new (std::nothrow) u8[buffer_size];
    if (image) std::memset(image, 0, buffer_size);
    return image;
}

bool image_size_acceptable(int64_t size) {
    if (size <= 0) {
        debug_print(empty_image_text);
        return false;
    }
    if (size > max_image_bytes) {
        debug_print(large_image_text);
        return false;
    }
    return true;
}

}  // namespace

int get_size(int n) {
    for (int size = 0x10000; size <= 0x800000; size <<= 1)
        if (size > n) return size;
    return n;
}

// Replaces the image. Pages of the page table that pointed into the old image are
// pointed at the start of the new one, so that nothing dangles until the caller's
// reset maps the new cartridge properly.
void gb_system::commit_image(u8* image, int buffer_size, int image_bytes) {
    if (rom) {
        const uintptr_t old_start = reinterpret_cast<uintptr_t>(rom);
        const uintptr_t old_end = old_start + static_cast<uintptr_t>(rom_buffer_size);
        for (int page = 0; page < 16; ++page) {
            const uintptr_t p = reinterpret_cast<uintptr_t>(mem_map[page]);
            if (p >= old_start && p < old_end) mem_map.set(page, image + (page & 7) * 0x1000);
        }
    }
    delete[] rom;
    rom = image;
    rom_buffer_size = buffer_size;
    rom_image_bytes = image_bytes;
    bank0_change = 0;  // a multicart's armed select belongs to the image that armed it
    fit_mapper_handlers();  // the selectors are final once the image is in
}

bool gb_system::load_rom(const char* path) {
    if (std::strstr(path, ".zip") || std::strstr(path, ".ZIP")) return loadrom_zip(path);
    rom_loaded = 0;

    FILE* file = open_image(path);
    if (!file) return false;
    if (std::fseek(file, header_address, SEEK_SET) != 0) {
        debug_print(str_table[STR_FSEEK_FAILED]);
        std::fclose(file);
        return false;
    }
    u8 header[header_length];
    if (std::fread(header, 1, header_length, file) != header_length) {
        debug_print(str_table[STR_READ_ROM_INFO_FAILED]);
        std::fclose(file);
        return false;
    }

    const header_backup backup(*this);
    const int banks = process_rom_info(header);

    int64_t size;
    struct stat status;
    if (fstat(fileno(file), &status) == 0) {
        size = status.st_size;
        apply_load_fixes(*this, size, image_form::plain_file);
    } else {
        size = static_cast<int64_t>(banks) * 16384;
    }

    int buffer_size = 0;
    u8* image = nullptr;
    if (image_size_acceptable(size)) {
        image = allocate_image(size, buffer_size);
        if (!image) debug_print(str_table[STR_NOT_ENOUGH_MEMORY]);
    }
    if (!image) {
        backup.restore(*this);
        std::fclose(file);
        return false;
    }

    std::rewind(file);
    const size_t got = std::fread(image, 1, static_cast<size_t>(size), file);
    std::fclose(file);
    if (got < static_cast<size_t>(size) && rom_info->rom_size_code != 0)
        debug_print(str_table[STR_READ_ROM_FAILED]);

    commit_image(image, buffer_size, static_cast<int>(got));
    plain_base_name(rom_name, path);
    rom_loaded = 1;
    return true;
}

bool gb_system::loadrom_zip(const char* path) {
    rom_loaded = 0;

    zip_source source;
    zlib_filefunc64_def reader = {zip_open, zip_read, zip_write, zip_tell, zip_seek, zip_close, zip_error, &source};
    unzFile zip = unzOpen2_64(path, &reader);
    if (!zip) {
        debug_print(source.open_error ? open_failure_text(source.open_error) : str_table[STR_BAD_ZIP]);
        return false;
    }
    auto fail = [&](const char* text, bool entry_open) {
        if (entry_open) unzCloseCurrentFile(zip);
        unzClose(zip);
        debug_print(text);
        return false;
    };

    if (unzGoToFirstFile(zip) != UNZ_OK) return fail(str_table[STR_ZIP_FIND_FAILED], false);
    unz_file_info64 entry;
    for (;;) {
        char name[zip_name_buffer];
        // One byte is kept back so that a name that fills the buffer is still terminated.
        if (unzGetCurrentFileInfo64(zip, &entry, name, sizeof name - 1, nullptr, 0, nullptr, 0) !=
            UNZ_OK)
            return fail(str_table[STR_BAD_ZIP], false);
        name[sizeof name - 1] = 0;
        if (is_image_entry(name)) break;
        if (unzGoToNextFile(zip) != UNZ_OK) return fail(str_table[STR_NO_ROM_IN_ZIP], false);
    }

    const int64_t size = static_cast<int64_t>(entry.uncompressed_size);
    if (entry.uncompressed_size > static_cast<ZPOS64_T>(max_image_bytes))
        return fail(large_image_text, false);
    if (size == 0) return fail(empty_image_text, false);
    // Without its password an encrypted entry reads as scrambled bytes (bit 0 of the entry's flags).
    if (entry.flag & 1) return fail(encrypted_entry_text, false);
    if (unzOpenCurrentFile(zip) != UNZ_OK) return fail(str_table[STR_ZIP_OPEN_FAILED], false);

    int buffer_size = 0;
    u8* image = allocate_image(size, buffer_size);
    if (!image) return fail(str_table[STR_NOT_ENOUGH_MEMORY], true);
    if (unzReadCurrentFile(zip, image, static_cast<unsigned>(size)) != size) {
        delete[] image;
        return fail(str_table[STR_ERROR_READING_FILE], true);
    }

    // Closing the entry after all of it was read checks its CRC: damaged bytes are refused.
    if (unzCloseCurrentFile(zip) != UNZ_OK) {
        delete[] image;
        return fail(str_table[STR_ERROR_READING_FILE], false);
    }
    unzClose(zip);

    // The buffer is at least 64 KB, so a short image yields zeros here, never a stray read.
    u8 header[header_length];
    std::memcpy(header, image + header_address, header_length);

    process_rom_info(header);
    apply_load_fixes(*this, size, image_form::archive);

    commit_image(image, buffer_size, static_cast<int>(size));
    archive_base_name(rom_name, path);
    rom_loaded = 1;
    return true;
}

int gb_system::process_rom_info(u8* header) {
    struct rom_info& info = *rom_info;
    std::memcpy(info.title, header, 15);
    info.title[15] = 0;
    info.gbc_feature = header[15] == 0x80 ? 1 : header[15] == 0xC0 ? 2 : 0;
    info.gbc_feature_raised = 0;
    info.new_licensee = static_cast<u16>(header[16] << 8 | header[17]);
    info.sgb_feature = header[18] == 3 ? 1 : 0;
    crdtype(header[19], header[20], header[21]);

    int size_byte = header[20];
    info.rom_size_byte = header[20];
    if (title_is(info.title, "GB SMART CARD")) {
        info.rom_size_code = 0;
        size_byte = 0;
    }
    if (title_is(info.title, "MultiCart")) {
        read_mapper = READ_PLAIN;
        write_mapper = MAPPER_PLAIN;
        info.ram_size_code = 3;
        info.rom_size_code = 2;
    }

    int banks;
    if (size_byte <= 8) {
        banks = 2 << size_byte;
    } else if (size_byte == 0x52) {
        banks = 72;
    } else if (size_byte == 0x53) {
        banks = 80;
    } else if (size_byte == 0x54) {
        banks = 96;
    } else {
        debug_print(str_table[STR_UNKNOWN_ROM_SIZE]);
        banks = 2;
    }

    for (const title_fix& fix : title_fixes) {
        const bool hit =
            fix.whole ? title_is(info.title, fix.text) : title_contains(info.title, fix.text);
        if (hit && fix.apply(*this, banks)) break;
    }

    info.country = header[22];
    info.licensee = header[23];
    info.version = header[24];
    info.complement_check = header[25];
    info.checksum = static_cast<u16>(header[26] << 8 | header[27]);
    if (title_is(info.title, "DEFENDER/JOUST") && info.checksum == 0xB110) info.ram_size_code = 1;

    unsigned sum = 0;
    for (int k = 0; k <= 25; ++k) sum += header[k];
    info.complement_ok = (sum & 0xFF) == 0xE7 ? 1 : 0;

    clamp_size_codes(info);
    return banks;
}

void gb_system::crdtype(u8 type, u8 rom_size, u8 ram_size) {
    struct rom_info& info = *rom_info;
    info.rom_size_code = rom_size <= 8 || (rom_size >= 0x52 && rom_size <= 0x54) ? rom_size : 0;
    info.ram_size_code = ram_size > 7 ? 1 : ram_size;
    info.has_rtc = 0;
    info.has_rumble = 0;
    info.cart_type = type;
    read_mapper = READ_PLAIN;
    write_mapper = MAPPER_PLAIN;

    for (const cart_type_row& row : cart_types) {
        if (row.type != type) continue;
        const mapper_family& family = mapper_family_of_kind(row.mapper_kind);
        info.mapper_kind = row.mapper_kind;
        write_mapper = family.id;
        read_mapper = family.read_selector();
        if (row.extra == EXTRA_RTC) info.has_rtc = 1;
        if (row.extra == EXTRA_RUMBLE) info.has_rumble = 1;
        if (row.extra == EXTRA_ROM_CODE_UP) info.rom_size_code += 1;
        return;
    }
    info.mapper_kind = KIND_UNIDENTIFIED;
    debug_print(str_table[STR_UNIDENTIFIED_ROM_TYPE]);
}
