# Test cartridges as data: one row per image, each a ctest test running kivo-headless.
# Columns (separated by |): test name | image under KIVO_TESTROMS | system type |
# frame budget | serial text that ends a passing run (backslash escapes as printf's %b
# reads them, for bytes that are no text) | reason when a divergence is known (the test
# is then expected to fail; empty otherwise) | reference picture under KIVO_TESTROMS
# that the last frame must equal up to a recolouring (optional). A divergence whose
# outcome is known is better recorded as the text the ROM prints for it.

# Mooneye's mapper tests end by sending these six bytes on the serial port when they pass
# (0x42 six times when they fail).
set(MOONEYE_PASSED "\\x03\\x05\\x08\\x0d\\x15\\x22")

set(KIVO_ROM_TESTS
  "cpu_instrs.01-special|blargg/cpu_instrs/individual/01-special.gb|1|1200|Passed|"
  "cpu_instrs.02-interrupts|blargg/cpu_instrs/individual/02-interrupts.gb|1|600|Passed|"
  "cpu_instrs.03-op_sp_hl|blargg/cpu_instrs/individual/03-op sp,hl.gb|1|1200|Passed|"
  "cpu_instrs.04-op_r_imm|blargg/cpu_instrs/individual/04-op r,imm.gb|1|1200|Passed|"
  "cpu_instrs.05-op_rp|blargg/cpu_instrs/individual/05-op rp.gb|1|1200|Passed|"
  "cpu_instrs.06-ld_r_r|blargg/cpu_instrs/individual/06-ld r,r.gb|1|600|Passed|"
  "cpu_instrs.07-jr_jp_call_ret_rst|blargg/cpu_instrs/individual/07-jr,jp,call,ret,rst.gb|1|600|Passed|"
  "cpu_instrs.08-misc_instrs|blargg/cpu_instrs/individual/08-misc instrs.gb|1|600|Passed|"
  "cpu_instrs.09-op_r_r|blargg/cpu_instrs/individual/09-op r,r.gb|1|1800|Passed|"
  "cpu_instrs.10-bit_ops|blargg/cpu_instrs/individual/10-bit ops.gb|1|2400|Passed|"
  "cpu_instrs.11-op_a_hl|blargg/cpu_instrs/individual/11-op a,(hl).gb|1|3000|Passed|"
  "cpu_instrs.all|blargg/cpu_instrs/cpu_instrs.gb|1|4000|Passed|"
  # The timer advances at most once per step: with its 16-clock period, the 20- and
  # 24-clock instructions of the test's measuring loop leave it a tick behind when it is
  # read, so every instruction of 2, 3 or 6 cycles measures 4 clocks short. The row
  # records that the test reports failure; the run itself must still end cleanly.
  "instr_timing|blargg/instr_timing/instr_timing.gb|1|2400|Failed|"
  # The scan-line renderer's picture tests: the face after 90 frames.
  "acid.dmg-acid2|acid/dmg-acid2.gb|1|90|||acid/dmg-acid2.png"
  "acid.cgb-acid2|acid/cgb-acid2.gbc|4|90|||acid/cgb-acid2.png"
  # MBC1. Its ROM bank register keeps all eight bits of the value written, so 0x20, 0x40 and
  # 0x60 are not taken as bank 0 (shown as bank 1), and bits above 4 reach the upper bank
  # lines; the upper bits are set only in mode 0, a write that would pass the image's last
  # bank is ignored rather than wrapped, and mode 1 never moves 0x0000-0x3FFF. Cartridge RAM
  # is read and written whether it is enabled or not, any value with bits 1 and 3 set enables
  # it, and its bank moves only on a mode 1 write, not with the mode. A multicart with MBC1
  # runs as a plain MBC1 cartridge.
  "mooneye.mbc1.bits_bank1|mooneye/mbc1/bits_bank1.gb|1|600|${MOONEYE_PASSED}|"
  "mooneye.mbc1.bits_bank2|mooneye/mbc1/bits_bank2.gb|1|600|${MOONEYE_PASSED}|"
  "mooneye.mbc1.bits_mode|mooneye/mbc1/bits_mode.gb|1|600|${MOONEYE_PASSED}|"
  "mooneye.mbc1.bits_ramg|mooneye/mbc1/bits_ramg.gb|1|600|${MOONEYE_PASSED}|cartridge RAM is not gated by its enable, which any value with bits 1 and 3 set turns on"
  "mooneye.mbc1.ram_64kb|mooneye/mbc1/ram_64kb.gb|1|600|${MOONEYE_PASSED}|cartridge RAM is read and written while it is disabled"
  "mooneye.mbc1.ram_256kb|mooneye/mbc1/ram_256kb.gb|1|600|${MOONEYE_PASSED}|cartridge RAM is read and written while it is disabled, and a change to mode 0 keeps the RAM bank that mode 1 selected, where the chip shows bank 0"
  "mooneye.mbc1.rom_512kb|mooneye/mbc1/rom_512kb.gb|1|600|${MOONEYE_PASSED}|the ROM bank register keeps eight bits: 0x20, 0x40 and 0x60 select bank 0 of a small image, not bank 1"
  "mooneye.mbc1.rom_1Mb|mooneye/mbc1/rom_1Mb.gb|1|600|${MOONEYE_PASSED}|the ROM bank register keeps eight bits: 0x20, 0x40 and 0x60 select bank 0 of a small image, not bank 1"
  "mooneye.mbc1.rom_2Mb|mooneye/mbc1/rom_2Mb.gb|1|600|${MOONEYE_PASSED}|the ROM bank register keeps eight bits: 0x20, 0x40 and 0x60 select bank 0 of a small image, not bank 1"
  "mooneye.mbc1.rom_4Mb|mooneye/mbc1/rom_4Mb.gb|1|600|${MOONEYE_PASSED}|the ROM bank register keeps eight bits: 0x20, 0x40 and 0x60 select bank 0 of a small image, not bank 1"
  "mooneye.mbc1.rom_8Mb|mooneye/mbc1/rom_8Mb.gb|1|600|${MOONEYE_PASSED}|the ROM bank register keeps eight bits (its last write, 0xE1, leaves bank 0x21 mapped where the test returns to bank 1 and runs into empty ROM), an upper-bit write past the last bank is ignored, not wrapped, and mode 1 neither moves 0x0000-0x3FFF nor sets the upper bits"
  "mooneye.mbc1.rom_16Mb|mooneye/mbc1/rom_16Mb.gb|1|600|${MOONEYE_PASSED}|the ROM bank register keeps eight bits (its last write, 0xE1, leaves bank 0x61 mapped where the test returns to bank 1 and runs into empty ROM), and mode 1 neither moves 0x0000-0x3FFF nor sets the upper bits"
  "mooneye.mbc1.multicart_rom_8Mb|mooneye/mbc1/multicart_rom_8Mb.gb|1|600|${MOONEYE_PASSED}|an MBC1 multicart runs as a plain MBC1 cartridge, with five bank bits below the upper two, not four"
  # MBC2. The bank register is written at 0x2000-0x3FFF whatever address bit 8 holds, and
  # RAM enable at 0x0000-0x1FFF only with bit 8 clear (the chip tells the two apart by bit 8
  # alone); a bank past the image's last is clamped to it, not wrapped; its RAM keeps whole
  # bytes in one 512-byte window, neither mirrored nor gated by its enable.
  "mooneye.mbc2.bits_unused|mooneye/mbc2/bits_unused.gb|1|600|${MOONEYE_PASSED}|"
  "mooneye.mbc2.rom_2Mb|mooneye/mbc2/rom_2Mb.gb|1|600|${MOONEYE_PASSED}|"
  "mooneye.mbc2.bits_ramg|mooneye/mbc2/bits_ramg.gb|1|600|${MOONEYE_PASSED}|RAM enable is decoded from 0x0000-0x1FFF only and does not gate the RAM"
  "mooneye.mbc2.bits_romb|mooneye/mbc2/bits_romb.gb|1|600|${MOONEYE_PASSED}|the bank register is decoded from 0x2000-0x3FFF, not from address bit 8, and a bank past the last is clamped, not wrapped"
  "mooneye.mbc2.ram|mooneye/mbc2/ram.gb|1|600|${MOONEYE_PASSED}|the RAM keeps whole bytes, is not mirrored through 0xA000-0xBFFF and is not gated by its enable"
  "mooneye.mbc2.rom_512kb|mooneye/mbc2/rom_512kb.gb|1|600|${MOONEYE_PASSED}|a bank past the image's last is clamped to it, not wrapped"
  "mooneye.mbc2.rom_1Mb|mooneye/mbc2/rom_1Mb.gb|1|600|${MOONEYE_PASSED}|a bank past the image's last is clamped to it, not wrapped"
  # MBC5: every test passes.
  "mooneye.mbc5.rom_512kb|mooneye/mbc5/rom_512kb.gb|1|600|${MOONEYE_PASSED}|"
  "mooneye.mbc5.rom_1Mb|mooneye/mbc5/rom_1Mb.gb|1|600|${MOONEYE_PASSED}|"
  "mooneye.mbc5.rom_2Mb|mooneye/mbc5/rom_2Mb.gb|1|600|${MOONEYE_PASSED}|"
  "mooneye.mbc5.rom_4Mb|mooneye/mbc5/rom_4Mb.gb|1|600|${MOONEYE_PASSED}|"
  "mooneye.mbc5.rom_8Mb|mooneye/mbc5/rom_8Mb.gb|1|600|${MOONEYE_PASSED}|"
  "mooneye.mbc5.rom_16Mb|mooneye/mbc5/rom_16Mb.gb|1|600|${MOONEYE_PASSED}|"
)

foreach(row ${KIVO_ROM_TESTS})
  string(REPLACE "|" ";" fields "${row}")
  list(LENGTH fields count)
  list(GET fields 0 name)
  list(GET fields 1 image)
  list(GET fields 2 system)
  list(GET fields 3 frames)
  list(GET fields 4 text)
  set(reason "")
  if(count GREATER 5)
    list(GET fields 5 reason)
  endif()
  set(picture "")
  if(count GREATER 6)
    list(GET fields 6 picture)
  endif()
  add_test(NAME rom.${name}
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/run_rom.sh $<TARGET_FILE:kivo-headless>
                   ${KIVO_TESTROMS} ${image} ${system} ${frames} "${text}"
                   $<TARGET_FILE:same_picture> "${picture}")
  set_tests_properties(rom.${name} PROPERTIES SKIP_RETURN_CODE 77 LABELS rom)
  if(reason)
    set_tests_properties(rom.${name} PROPERTIES WILL_FAIL TRUE)
    message(STATUS "rom.${name}: expected to fail: ${reason}")
  endif()
endforeach()

# The batch against plain steps (every unit charged at every step, the model it must equal):
# every output of every test ROM, alone in each system and linked, byte for byte; the two timing
# tests, which are sensitive to when a step's clocks reach the units, over more frames.
foreach(run "all||300" "timing|timing|2000")
  string(REPLACE "|" ";" fields "${run}")
  list(GET fields 0 name)
  list(GET fields 1 folder)
  list(GET fields 2 frames)
  add_test(NAME rom.identity.${name}
           COMMAND ${CMAKE_COMMAND} -E env JOBS=2
                   ${CMAKE_SOURCE_DIR}/tools/identity_check.sh plain $<TARGET_FILE:kivo-headless>
                   ${CMAKE_CURRENT_BINARY_DIR}/identity.${name} ${KIVO_TESTROMS}/${folder} ${frames})
  set_tests_properties(rom.identity.${name} PROPERTIES SKIP_RETURN_CODE 77 LABELS rom)
endforeach()
