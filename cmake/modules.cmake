# Shared warning settings of every target of ours; errors only with ZUN_WERROR.
add_library(zun_warnings INTERFACE)
target_compile_options(zun_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wimplicit-fallthrough
  $<$<BOOL:${ZUN_WERROR}>:-Werror>)
# GCC 12 reports overlapping copies inside libstdc++'s own std::string code once it inlines
# deeply (-O3, GCC bug 105329 and its duplicates): every report is about the library, none
# about our code, and nothing in the source can silence it. GCC 13 no longer reports them.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(zun_warnings INTERFACE -Wno-restrict)
endif()
# The sanitizers' instrumentation hides initialisation from GCC's flow analysis, which then
# reports std::function members inside std::regex as maybe uninitialised. Normal builds keep
# the warning; under ASan a real read of uninitialised memory is what the sanitizers report.
if(ZUN_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(zun_warnings INTERFACE -Wno-maybe-uninitialized)
endif()

# zun_module(<folder> [USES module...] [PUBLIC_DEPS ...] [PRIVATE_DEPS ...]): the static library
# zun_<folder> from src/<folder>/*.cpp and, when the folder has unit tests (*_test.cpp beside
# the code), the test program <folder>_unit_tests registered with CTest.
# USES names the modules whose headers this one includes; scripts/check-includes.py reads these
# lists, so an #include of a module not named here fails the tests even though CMake's
# transitive linking would let it compile. PRIVATE_DEPS are libraries no header of the module
# exposes. Sources are globbed so that adding a file needs no edit here.
function(zun_module folder)
  cmake_parse_arguments(M "" "" "USES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp)
  set(lib_sources)
  set(test_sources)
  foreach(src IN LISTS all_sources)
    if(src MATCHES "_test\\.cpp$")
      list(APPEND test_sources ${src})
    else()
      list(APPEND lib_sources ${src})
    endif()
  endforeach()
  if(NOT lib_sources)
    set(lib_sources ${PROJECT_SOURCE_DIR}/cmake/empty.cpp)
  endif()
  list(TRANSFORM M_USES PREPEND zun_ OUTPUT_VARIABLE used_modules)
  add_library(zun_${folder} STATIC ${lib_sources})
  target_include_directories(zun_${folder} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(zun_${folder} PUBLIC ${used_modules} ${M_PUBLIC_DEPS} PRIVATE ${M_PRIVATE_DEPS} zun_warnings)
  if(test_sources AND BUILD_TESTING)
    add_executable(${folder}_unit_tests ${test_sources})
    target_link_libraries(${folder}_unit_tests PRIVATE zun_${folder} zun_test_support GTest::gtest GTest::gtest_main zun_warnings)
    gtest_discover_tests(${folder}_unit_tests DISCOVERY_MODE PRE_TEST)
  endif()
endfunction()

# zun_program(<name> USES module...): the program <name> from apps/<name>/*.cpp, linked with
# the modules it names (the include check holds it to the same list).
function(zun_program name)
  cmake_parse_arguments(P "" "" "USES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${name}/*.cpp)
  list(TRANSFORM P_USES PREPEND zun_ OUTPUT_VARIABLE used_modules)
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${used_modules} zun_warnings)
endfunction()
