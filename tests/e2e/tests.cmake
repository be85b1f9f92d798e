# End-to-end tests: real programs as processes, real peers (sh, dash, bash,
# vim, sshd) on this machine only.

# kf_e2e_test(<name> [WINE_SUITES suite...] [DEPS ...]): tests/e2e/<name>_test.cpp
# and tests/e2e/<name>_*_test.cpp become the program e2e_<name>_test. With
# WINE_SUITES, each suite's cases of the Windows build (named .../wine) are a
# test of their own, e2e.<name>.wine.<suite>, beside the native ones: each Wine
# start takes seconds, and together they outlast one test's bound.
function(kf_e2e_test name)
  cmake_parse_arguments(A "" "" "DEPS;WINE_SUITES" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/e2e/${name}_test.cpp
       ${CMAKE_CURRENT_SOURCE_DIR}/e2e/${name}_*_test.cpp)
  if(NOT srcs)
    message(FATAL_ERROR "no tests/e2e/${name}_test.cpp")
  endif()
  add_executable(e2e_${name}_test ${srcs})
  target_include_directories(e2e_${name}_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(e2e_${name}_test PRIVATE ${A_DEPS} kf_base gmock gtest_main)
  target_compile_definitions(e2e_${name}_test PRIVATE
    KF_BUILD_DIR="${CMAKE_BINARY_DIR}" KF_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    KF_WINDOWS_BUILD_DIR="${KF_WINDOWS_BUILD_DIR}")
  if(A_WINE_SUITES)
    add_test(NAME e2e.${name} COMMAND e2e_${name}_test --gtest_filter=-*/wine)
    foreach(suite ${A_WINE_SUITES})
      add_test(NAME e2e.${name}.wine.${suite}
               COMMAND e2e_${name}_test --gtest_filter=*/${suite}.*/wine)
      set_tests_properties(e2e.${name}.wine.${suite} PROPERTIES TIMEOUT 900)
    endforeach()
  else()
    add_test(NAME e2e.${name} COMMAND e2e_${name}_test)
  endif()
  set_tests_properties(e2e.${name} PROPERTIES TIMEOUT 900)
endfunction()

set(KF_WINDOWS_BUILD_DIR "${PROJECT_SOURCE_DIR}/build/windows" CACHE PATH
    "the cross build whose .exe files the console tests also run under Wine")

kf_e2e_test(payload DEPS kf_payload)
kf_e2e_test(plan_vim DEPS kf_job)
kf_e2e_test(ferrycon WINE_SUITES Ferrycon FerryconPlan)
kf_e2e_test(rehearse DEPS kf_rehearse)
kf_e2e_test(sftp DEPS kf_transfer)
kf_e2e_test(process)
kf_e2e_test(unferry)
add_dependencies(e2e_unferry_test unferry)
# The same tests against the aarch64 build under user-mode emulation; they
# skip, saying so, where the emulator is missing. The aarch64 program is
# there only where its cross compiler is.
if(TARGET unferry-aarch64)
  add_dependencies(e2e_unferry_test unferry-aarch64)
  find_program(KF_QEMU_AARCH64 qemu-aarch64-static)
  add_test(NAME e2e.unferry.aarch64 COMMAND e2e_unferry_test)
  set_tests_properties(e2e.unferry.aarch64 PROPERTIES
    TIMEOUT 900
    ENVIRONMENT "KF_UNFERRY=${CMAKE_BINARY_DIR}/apps/unferry/unferry-aarch64;KF_UNFERRY_EMULATOR=qemu-aarch64-static"
    SKIP_REGULAR_EXPRESSION "qemu-aarch64-static is missing")
endif()
