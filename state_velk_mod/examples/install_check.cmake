# Installs the state_velk_mod components of a build tree into a fresh prefix, then builds and
# runs consumers against that installed copy alone, each checking the published check values:
# through find_package (C against the shared and the static library, C++, Fortran), through
# pkg-config (C and Fortran) and in Python (the installed module, also after the prefix is
# moved). Every consumer runs without LD_LIBRARY_PATH.
#
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DCONSUMER_DIR=... -DC_COMPILER=... -DCXX_COMPILER=...
#         -DWITH_FORTRAN=ON|OFF -DFortran_COMPILER=... -DPYTHON=... -P install_check.cmake
#
# With WITH_FORTRAN OFF (a build without the Fortran module) the Fortran files must be absent
# and the Fortran consumers are not built.
foreach(var BUILD_DIR WORK_DIR CONSUMER_DIR C_COMPILER CXX_COMPILER WITH_FORTRAN PYTHON)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "install_check: ${var} is not set")
  endif()
endforeach()
if(WITH_FORTRAN AND NOT Fortran_COMPILER)
  message(FATAL_ERROR "install_check: Fortran_COMPILER is not set")
endif()

# Runs a command without LD_LIBRARY_PATH or a library override, so that only run paths and the
# installed module's own search find the library.
function(run)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH
      --unset=STATE_VELK_MOD_LIBRARY --unset=PYTHONPATH ${ARGN}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " cmd)
    message(FATAL_ERROR "install_check: '${cmd}' failed (${rc}):\n${out}")
  endif()
  message(STATUS "${out}")
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)

foreach(component state_velk_mod_runtime state_velk_mod_development state_velk_mod_python)
  run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix} --component ${component})
endforeach()

# The library's own files, and nothing else.
file(GLOB_RECURSE installed LIST_DIRECTORIES false RELATIVE ${prefix} ${prefix}/*)
set(expected
    "/libstate_velk_mod\\.so\\.1\\.0\\.0$" "/libstate_velk_mod\\.so\\.1$" "/libstate_velk_mod\\.so$"
    "/libstate_velk_mod\\.a$"
    "^include/state_velk_mod/state_velk_mod\\.h$" "^include/state_velk_mod/state_velk_mod\\.hpp$"
    "^include/state_velk_mod/kinds_mod\\.hpp$"
    "/cmake/state_velk_mod/state_velk_mod-config\\.cmake$"
    "/cmake/state_velk_mod/state_velk_mod-config-version\\.cmake$"
    "/cmake/state_velk_mod/state_velk_mod-targets\\.cmake$"
    "/pkgconfig/state_velk_mod\\.pc$"
    "^lib/python3/dist-packages/state_velk_mod/__init__\\.py$"
    "^lib/python3/dist-packages/state_velk_mod/si\\.py$")
if(WITH_FORTRAN)
  list(APPEND expected
    "/libstate_velk_mod_fortran\\.so\\.1\\.0\\.0$" "/libstate_velk_mod_fortran\\.so\\.1$"
    "/libstate_velk_mod_fortran\\.so$"
    "^include/state_velk_mod/state_velk_mod\\.mod$" "^include/state_velk_mod/state_velk_mod\\.f90$"
    "/pkgconfig/state_velk_mod_fortran\\.pc$")
endif()
foreach(pattern ${expected})
  set(rest ${installed})
  list(FILTER rest EXCLUDE REGEX "${pattern}")
  list(LENGTH installed before)
  list(LENGTH rest after)
  if(before EQUAL after)
    message(FATAL_ERROR "install_check: nothing installed matches ${pattern}")
  endif()
  set(installed ${rest})
endforeach()
list(FILTER installed EXCLUDE REGEX "/cmake/state_velk_mod/state_velk_mod-targets-[a-z]+\\.cmake$")
if(installed)
  message(FATAL_ERROR "install_check: unexpected files installed: ${installed}")
endif()

# find_package consumer.
set(consumer_build ${WORK_DIR}/consumer-build)
set(fortran_args -DWITH_FORTRAN=OFF)
set(programs consumer_c_shared consumer_c_static consumer_cpp)
if(WITH_FORTRAN)
  set(fortran_args -DWITH_FORTRAN=ON -DCMAKE_Fortran_COMPILER=${Fortran_COMPILER})
  list(APPEND programs consumer_fortran)
endif()
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${consumer_build}
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  ${fortran_args} -DCMAKE_PREFIX_PATH=${prefix})
file(STRINGS ${consumer_build}/CMakeCache.txt found REGEX "^state_velk_mod_DIR:")
if(NOT found MATCHES "${prefix}/")
  message(FATAL_ERROR "install_check: the consumer found another copy: ${found}")
endif()
run(${CMAKE_COMMAND} --build ${consumer_build})
foreach(program ${programs})
  run(${consumer_build}/${program})
endforeach()

# pkg-config consumers: the run path comes from the .pc files.
find_program(PKG_CONFIG_EXECUTABLE pkg-config REQUIRED)
file(GLOB_RECURSE pc_file ${prefix}/*/state_velk_mod.pc)
get_filename_component(pc_dir ${pc_file} DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
set(packages state_velk_mod)
if(WITH_FORTRAN)
  list(APPEND packages state_velk_mod_fortran)
endif()
foreach(package ${packages})
  execute_process(COMMAND ${PKG_CONFIG_EXECUTABLE} --cflags --libs ${package}
    RESULT_VARIABLE rc OUTPUT_VARIABLE flags_${package} OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "install_check: pkg-config does not know ${package}")
  endif()
  separate_arguments(flags_${package} UNIX_COMMAND "${flags_${package}}")
endforeach()
run(${C_COMPILER} ${CONSUMER_DIR}/state_velk_consumer.c ${flags_state_velk_mod} -lm
  -o ${WORK_DIR}/consumer_pkgconfig_c)
run(${WORK_DIR}/consumer_pkgconfig_c)
if(WITH_FORTRAN)
  run(${Fortran_COMPILER} ${CONSUMER_DIR}/state_velk_consumer.f90 ${flags_state_velk_mod_fortran}
    -J ${WORK_DIR} -o ${WORK_DIR}/consumer_pkgconfig_fortran)
  run(${WORK_DIR}/consumer_pkgconfig_fortran)
endif()

# Python: the installed module finds the installed library by its own place, also when the
# whole prefix is moved.
run(${CMAKE_COMMAND} -E env PYTHONPATH=${prefix}/lib/python3/dist-packages PYTHONDONTWRITEBYTECODE=1
  ${PYTHON} ${CONSUMER_DIR}/state_velk_consumer.py)
file(RENAME ${prefix} ${WORK_DIR}/moved)
run(${CMAKE_COMMAND} -E env PYTHONPATH=${WORK_DIR}/moved/lib/python3/dist-packages
  PYTHONDONTWRITEBYTECODE=1 ${PYTHON} ${CONSUMER_DIR}/state_velk_consumer.py)
