# Tests of the equation-of-state library state_velk_mod and of its use from C++, C, Fortran and
# Python, and of its installed copy.
if(NOT TARGET state_velk_mod)
  return()
endif()

set(_eos_examples ${PROJECT_SOURCE_DIR}/examples)

# C++ and C interfaces (GoogleTest; each test case runs as its own ctest test).
add_executable(eos_state_velk_tests test_state_velk_mod.cpp)
target_compile_options(eos_state_velk_tests PRIVATE ${ZM_WARNINGS})
target_link_libraries(eos_state_velk_tests PRIVATE state_velk_mod GTest::gtest_main)
gtest_discover_tests(eos_state_velk_tests TEST_PREFIX "eos." DISCOVERY_TIMEOUT 60)

# The module before set-up, in a process of its own; linked statically to cover that build.
add_executable(eos_state_velk_uninit_tests test_state_velk_mod_uninit.cpp)
target_compile_options(eos_state_velk_uninit_tests PRIVATE ${ZM_WARNINGS})
target_link_libraries(eos_state_velk_uninit_tests PRIVATE state_velk_mod_static GTest::gtest_main)
add_test(NAME eos.BeforeInitState COMMAND eos_state_velk_uninit_tests)

# Python through ctypes and numpy (Debian's python3-numpy lives under /usr/bin/python3).
set(EOS_PYTHON /usr/bin/python3 CACHE FILEPATH "Python interpreter with numpy for the EOS example")
add_test(NAME eos.python_example
  COMMAND ${EOS_PYTHON} ${_eos_examples}/state_velk_demo.py $<TARGET_FILE:state_velk_mod>)

# Fortran through iso_c_binding, when a Fortran compiler is available.
include(CheckLanguage)
check_language(Fortran)
if(CMAKE_Fortran_COMPILER)
  enable_language(Fortran)
  add_executable(eos_fortran_example
    ${_eos_examples}/state_velk_f.f90
    ${_eos_examples}/state_velk_demo.f90)
  set_target_properties(eos_fortran_example PROPERTIES
    Fortran_MODULE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/eos_fortran_modules
    LINKER_LANGUAGE Fortran)
  # Exact comparisons of stored fill values are intended.
  set(_eos_fortran_warnings -Wall -Wextra -Wno-compare-reals -std=f2018)
  if(ZM_WERROR)
    list(APPEND _eos_fortran_warnings -Werror)
  endif()
  target_compile_options(eos_fortran_example PRIVATE ${_eos_fortran_warnings})
  target_link_libraries(eos_fortran_example PRIVATE state_velk_mod)
  add_test(NAME eos.fortran_example COMMAND eos_fortran_example)
else()
  message(STATUS "state_velk_mod: no Fortran compiler, the Fortran example is not built")
endif()

# An installed copy: install the library's components into a scratch prefix, then build and run
# a C consumer through find_package and through pkg-config.
add_test(NAME eos.install_and_consume
  COMMAND ${CMAKE_COMMAND}
    -DBUILD_DIR=${PROJECT_BINARY_DIR}
    -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/eos_install_test
    -DCONSUMER_DIR=${_eos_examples}/consumer
    -DC_COMPILER=${CMAKE_C_COMPILER}
    -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
    -P ${_eos_examples}/install_check.cmake)
set_tests_properties(eos.install_and_consume PROPERTIES TIMEOUT 300)
