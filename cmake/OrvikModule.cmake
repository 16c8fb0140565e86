# orvik_module(NAME DIR DEPS ... [TEST_DEPS ...] [SUBDIRS ...])
# Every *.cpp directly in DIR (and in DIR/SUBDIR for each SUBDIRS entry, for
# parts that live in their own folder but not a library of their own) goes
# into the static library NAME, except
# *_test.cpp, which go into the test program NAME_tests (linked with NAME,
# TEST_DEPS and GoogleTest) when there are any.  A module without sources is an interface
# library so that others may still name it.
function(orvik_module name dir)
  cmake_parse_arguments(M "" "" "DEPS;TEST_DEPS;SUBDIRS" ${ARGN})
  set(globs ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  foreach(sub ${M_SUBDIRS})
    list(APPEND globs ${CMAKE_SOURCE_DIR}/${dir}/${sub}/*.cpp)
  endforeach()
  file(GLOB all CONFIGURE_DEPENDS ${globs})
  set(sources "")
  set(tests "")
  foreach(f ${all})
    if(f MATCHES "_test\\.cpp$")
      list(APPEND tests ${f})
    else()
      list(APPEND sources ${f})
    endif()
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${M_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${M_DEPS})
  endif()
  if(tests AND ORVIK_BUILD_TESTS)
    add_executable(${name}_tests ${tests})
    target_link_libraries(${name}_tests PRIVATE ${name} ${M_TEST_DEPS} orvik_testsupport GTest::gtest GTest::gtest_main GTest::gmock)
    # Test code gains nothing from optimization and compiles twice as fast.
    target_compile_options(${name}_tests PRIVATE -O0)
    # One compiler run for several test files: they share the heavy
    # GoogleTest headers and their fixtures.
    set_target_properties(${name}_tests PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 6)
    gtest_discover_tests(${name}_tests DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT 120)
  endif()
endfunction()

# orvik_generation(NAME [DEPS ...] [WIRE_DEPS ...] [TEST_DEPS ...])
# One driver generation: driver/NAME/wire/ becomes orvik_NAME_wire (the byte
# layouts, shared with the simulator), driver/NAME/ the backend library
# orvik_NAME linked with them, each with its tests beside it. The backend
# joins the global property ORVIK_GENERATIONS, which the facade links.
function(orvik_generation gen)
  cmake_parse_arguments(G "" "" "DEPS;WIRE_DEPS;TEST_DEPS" ${ARGN})
  set(deps ${G_DEPS})
  file(GLOB wire_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/driver/${gen}/wire/*.cpp)
  if(wire_sources)
    orvik_module(orvik_${gen}_wire driver/${gen}/wire DEPS orvik_shared_wire ${G_WIRE_DEPS})
    list(APPEND deps orvik_${gen}_wire)
  endif()
  orvik_module(orvik_${gen} driver/${gen} DEPS ${deps} TEST_DEPS ${G_TEST_DEPS})
  set_property(GLOBAL APPEND PROPERTY ORVIK_GENERATIONS orvik_${gen})
endfunction()
