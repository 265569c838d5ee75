# Test cartridges as data: one row per image, each a ctest test running kivo-headless.
# Columns (separated by |): test name | image under KIVO_TESTROMS | system type |
# frame budget | serial text that ends a passing run | reason when a divergence is
# known (the test is then expected to fail; empty otherwise). A divergence whose
# outcome is known is better recorded as the text the ROM prints for it.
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
  add_test(NAME rom.${name}
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/run_rom.sh $<TARGET_FILE:kivo-headless>
                   ${KIVO_TESTROMS} ${image} ${system} ${frames} ${text})
  set_tests_properties(rom.${name} PROPERTIES SKIP_RETURN_CODE 77 LABELS rom)
  if(reason)
    set_tests_properties(rom.${name} PROPERTIES WILL_FAIL TRUE)
    message(STATUS "rom.${name}: expected to fail: ${reason}")
  endif()
endforeach()
