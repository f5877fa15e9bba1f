# The equation-of-state library state_velk_mod: a shared and a static build of the same source,
# linking nothing but the math library (and the C++ runtime), independent of netCDF.
#
# Install components:
#   state_velk_mod_runtime      the shared library
#   state_velk_mod_development  headers, static library, CMake package, pkg-config file
#
#   cmake --install <build> --prefix <dir> --component state_velk_mod_runtime
#   cmake --install <build> --prefix <dir> --component state_velk_mod_development
#
# Consumers: find_package(state_velk_mod) gives state_velk_mod::state_velk_mod (shared) and
# state_velk_mod::state_velk_mod_static; pkg-config gives state_velk_mod.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(STATE_VELK_MOD_VERSION 1.0.0)
set(STATE_VELK_MOD_SOVERSION 1)
set(STATE_VELK_MOD_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/state_velk_mod)
set(STATE_VELK_MOD_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/state_velk_mod)
set(_svm_templates ${CMAKE_CURRENT_LIST_DIR}/../cmake)
set(_svm_src ${CMAKE_CURRENT_LIST_DIR}/src)
set(_svm_headers ${_svm_src}/state_velk_mod.h ${_svm_src}/state_velk_mod.hpp ${_svm_src}/kinds_mod.hpp)

add_library(state_velk_mod SHARED ${_svm_src}/state_velk_mod.cpp)
add_library(state_velk_mod_static STATIC ${_svm_src}/state_velk_mod.cpp)
set_target_properties(state_velk_mod PROPERTIES
  VERSION ${STATE_VELK_MOD_VERSION}
  SOVERSION ${STATE_VELK_MOD_SOVERSION})
set_target_properties(state_velk_mod_static PROPERTIES
  OUTPUT_NAME state_velk_mod
  POSITION_INDEPENDENT_CODE ON)

foreach(_svm_target state_velk_mod state_velk_mod_static)
  target_include_directories(${_svm_target} PUBLIC
    $<BUILD_INTERFACE:${_svm_src}>
    $<INSTALL_INTERFACE:${STATE_VELK_MOD_INCLUDEDIR}>)
  # The C++ header uses std::span; the C header needs nothing.
  target_compile_features(${_svm_target} PUBLIC cxx_std_20)
  target_compile_options(${_svm_target} PRIVATE ${ZM_WARNINGS})
endforeach()
target_link_libraries(state_velk_mod PRIVATE m)
target_link_libraries(state_velk_mod_static PUBLIC m)

install(TARGETS state_velk_mod state_velk_mod_static
  EXPORT state_velk_mod_targets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT state_velk_mod_runtime
    NAMELINK_COMPONENT state_velk_mod_development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT state_velk_mod_development
  INCLUDES DESTINATION ${STATE_VELK_MOD_INCLUDEDIR})
install(FILES ${_svm_headers}
  DESTINATION ${STATE_VELK_MOD_INCLUDEDIR}
  COMPONENT state_velk_mod_development)
install(EXPORT state_velk_mod_targets
  NAMESPACE state_velk_mod::
  FILE state_velk_mod-targets.cmake
  DESTINATION ${STATE_VELK_MOD_CMAKEDIR}
  COMPONENT state_velk_mod_development)

configure_package_config_file(
  ${_svm_templates}/state_velk_mod-config.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/state_velk_mod-config.cmake
  INSTALL_DESTINATION ${STATE_VELK_MOD_CMAKEDIR})
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/state_velk_mod-config-version.cmake
  VERSION ${STATE_VELK_MOD_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/state_velk_mod-config.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/state_velk_mod-config-version.cmake
  DESTINATION ${STATE_VELK_MOD_CMAKEDIR}
  COMPONENT state_velk_mod_development)

# The pkg-config file finds its prefix from its own location, so the installed tree can be moved
# (and `cmake --install --prefix` can put it anywhere).
file(RELATIVE_PATH STATE_VELK_MOD_PC_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(${_svm_templates}/state_velk_mod.pc.in
  ${CMAKE_CURRENT_BINARY_DIR}/state_velk_mod.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/state_velk_mod.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT state_velk_mod_development)
