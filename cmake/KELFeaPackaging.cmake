# How each shared library of the project is versioned, exposed and installed.
#
# The ABI version: while the major version is 0 every minor release may break the ABI, so the
# SONAME carries major.minor and only that pair is compatible; from 1.0 on, the major alone.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(KELFEA_SOVERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  set(KELFEA_COMPATIBILITY SameMinorVersion)
else()
  set(KELFEA_SOVERSION ${PROJECT_VERSION_MAJOR})
  set(KELFEA_COMPATIBILITY SameMajorVersion)
endif()

# Every header a project sees as <KELFea/NAME.h>, in the build tree as it will be installed.
set(KELFEA_BUILD_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)

# kelfea_install_library(<target> HEADERS <header>...)
#
# Gives <target> its VERSION and SOVERSION, makes C++20 a requirement of its users, exposes
# HEADERS both by their plain names and as <KELFea/NAME.h> (in the build tree through forwarding
# headers, installed in include/KELFea), and installs the library: the versioned shared object in
# the "runtime" component, the headers and the unversioned link name in "development".
function(kelfea_install_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "HEADERS")
  set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION}
                                              SOVERSION ${KELFEA_SOVERSION})
  target_compile_features(${target} PUBLIC cxx_std_20)
  foreach(header ${arg_HEADERS})
    get_filename_component(absolute ${header} ABSOLUTE)
    get_filename_component(name ${header} NAME)
    file(CONFIGURE OUTPUT ${KELFEA_BUILD_INCLUDE_DIR}/KELFea/${name}
         CONTENT "#include \"${absolute}\"\n" @ONLY)
  endforeach()
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${KELFEA_BUILD_INCLUDE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  install(TARGETS ${target} EXPORT KELFeaTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  install(FILES ${arg_HEADERS} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/KELFea
          COMPONENT development)
endfunction()
