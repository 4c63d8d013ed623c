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
# ODBC_TESTS is a GoogleTest filter of the unit tests that touch the database: CTest runs them a
# second time through the ODBC backend (zun_odbc_pass).
function(zun_module folder)
  cmake_parse_arguments(M "" "" "USES;PUBLIC_DEPS;PRIVATE_DEPS;ODBC_TESTS" ${ARGN})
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
    if(M_ODBC_TESTS)
      zun_odbc_pass(${folder}_unit_tests "${M_ODBC_TESTS}")
    endif()
  endif()
endfunction()

# zun_odbc_pass(<test program> <filter> [PROPERTIES ...]): the tests of the filter once more, with
# the fixture's sessions and the programs they start going through the ODBC backend (the
# PostgreSQL ODBC driver against the same private server). Named "odbc:<suite>.<test>", label
# "odbc": ctest -L odbc runs only this pass, -LE odbc skips it.
function(zun_odbc_pass target filter)
  cmake_parse_arguments(O "" "" "PROPERTIES" ${ARGN})
  set(labels odbc)
  set(extra)
  # A LABELS among the properties joins "odbc" instead of replacing it.
  list(FIND O_PROPERTIES LABELS at)
  if(NOT at EQUAL -1)
    math(EXPR value_at "${at} + 1")
    list(GET O_PROPERTIES ${value_at} more)
    list(APPEND labels ${more})
    list(REMOVE_AT O_PROPERTIES ${value_at} ${at})
  endif()
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST TEST_PREFIX "odbc:" TEST_FILTER "${filter}"
                       PROPERTIES ENVIRONMENT ZUN_TEST_DB_BACKEND=odbc LABELS "${labels}" ${O_PROPERTIES})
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
