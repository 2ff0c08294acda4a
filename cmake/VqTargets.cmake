# A GoogleTest program registered with CTest; its tests run from the folder
# that holds the plug-in and the sibling modules.
function(vq_add_gtest name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock)
  include(GoogleTest)
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
                       DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "VQ_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# Link settings of a module of the product (the plug-in or a sibling module):
# hidden visibility, and exports limited to the entry functions and the type
# information of the shared interfaces (cmake/vq_module.map).
function(vq_module_link_settings target)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${target} PRIVATE "LINKER:--version-script=${CMAKE_SOURCE_DIR}/cmake/vq_module.map")
  # Under clang's sanitizers a module takes the sanitizer runtime from the
  # program that loads it.
  if(NOT VQ_FUZZ)
    target_link_options(${target} PRIVATE "LINKER:--no-undefined")
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/vq_module.map)
endfunction()

# A sibling module: <name>.so (no "lib" prefix) from the named source files,
# beside the plug-in in the binary folder.
function(vq_add_sibling_module name)
  add_library(${name} SHARED ${ARGN})
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name})
  target_link_libraries(${name} PRIVATE vq_win32)
  vq_module_link_settings(${name})
endfunction()
