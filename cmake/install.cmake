# Installation: the header, the shared library (the versioned .so, or the DLL
# with its import library), both data files beside the library, a pkg-config
# file and a CMake package (find_package(idchar) gives idchar::idchar).
include(CMakePackageConfigHelpers)

# The library reads its data files from its own directory: on Windows the
# DLL's (bin), elsewhere the shared object's (lib).
if(WIN32)
  set(IDCHAR_INSTALL_DATADIR ${CMAKE_INSTALL_BINDIR})
else()
  set(IDCHAR_INSTALL_DATADIR ${CMAKE_INSTALL_LIBDIR})
endif()

# 32-bit Windows: the import library the linker writes from the .def names
# only the plain exports, which a __stdcall caller (a decorated reference,
# Name@bytes) cannot link against. Replace it with one that maps the
# decorated names onto the plain exports.
if(WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4)
  find_program(IDCHAR_DLLTOOL NAMES ${IDCHAR_MINGW_PREFIX}-dlltool i686-w64-mingw32-dlltool dlltool
    REQUIRED)
  add_custom_command(TARGET idchar POST_BUILD
    COMMAND ${IDCHAR_DLLTOOL} -k -d ${CMAKE_CURRENT_LIST_DIR}/idchar_implib.def
      -D $<TARGET_FILE_NAME:idchar> -l $<TARGET_LINKER_FILE:idchar>
    VERBATIM)
endif()

# Components: Runtime (the library and its data files), Development (the
# header, the import library or the .so name link, the package files).
install(TARGETS idchar EXPORT idcharTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/idchar.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT Development)
# The C++ interface: its static library (idchar::cxx) and header.
install(TARGETS idchar_cxx EXPORT idcharTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)
install(FILES ${PROJECT_SOURCE_DIR}/include/idchar/recognition.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/idchar COMPONENT Development)

# The data files are produced after the build (the trainer, or the test
# data generator); whichever of them is in bin/ at install time is installed,
# and a missing one is said.
install(FILES ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/IdCardCode.dat
  ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/chinese.lib
  DESTINATION ${IDCHAR_INSTALL_DATADIR} COMPONENT Runtime OPTIONAL)
install(CODE "
  foreach(_file IdCardCode.dat chinese.lib)
    if(NOT EXISTS \"${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/\${_file}\")
      message(WARNING \"idchar: no \${_file} in ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}, so none is installed: \"
        \"the library and the idchar command will not load until one is put in \"
        \"\${CMAKE_INSTALL_PREFIX}/${IDCHAR_INSTALL_DATADIR} (scripts/setup.sh makes both)\")
    endif()
  endforeach()" COMPONENT Runtime)

# The idchar command (it carries the engine, so it needs no rpath) and its
# manual page; it finds the installed data files relative to itself.
if(TARGET idchar_cli)
  install(TARGETS idchar_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/idchar/idchar.1
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT Runtime)
endif()

set(IDCHAR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/idchar)
install(EXPORT idcharTargets NAMESPACE idchar:: DESTINATION ${IDCHAR_CMAKE_DIR}
  COMPONENT Development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/idcharConfig.cmake.in
  ${PROJECT_BINARY_DIR}/idcharConfig.cmake INSTALL_DESTINATION ${IDCHAR_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR IDCHAR_INSTALL_DATADIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/idcharConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/idcharConfig.cmake ${PROJECT_BINARY_DIR}/idcharConfigVersion.cmake
  DESTINATION ${IDCHAR_CMAKE_DIR} COMPONENT Development)

# pkg-config: paths relative to the .pc file, so the installed tree can be
# moved as a whole.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(IDCHAR_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH _pc_to_prefix /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
  string(REGEX REPLACE "/$" "" _pc_to_prefix "${_pc_to_prefix}")
  set(IDCHAR_PC_PREFIX "\${pcfiledir}/${_pc_to_prefix}")
endif()
if(WIN32)
  set(IDCHAR_PC_RPATH "")
else()
  set(IDCHAR_PC_RPATH " -Wl,-rpath,\${libdir}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/idchar.pc.in ${PROJECT_BINARY_DIR}/idchar.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/idchar.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT Development)
