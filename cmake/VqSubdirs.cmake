# Adds a folder when it has a CMakeLists.txt of its own.
macro(vq_add_subdir_if_present dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endmacro()

# Adds every direct sub-folder of the current folder that has a CMakeLists.txt,
# in name order.
macro(vq_add_all_subdirs)
  file(GLOB _vq_children RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _vq_children)
  foreach(_vq_child ${_vq_children})
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${_vq_child})
      vq_add_subdir_if_present(${_vq_child})
    endif()
  endforeach()
endmacro()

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
  target_link_options(${target} PRIVATE "LINKER:--version-script=${CMAKE_SOURCE_DIR}/cmake/vq_module.map"
                      "LINKER:--no-undefined")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/vq_module.map)
endfunction()

# A sibling module: <name>.so (no "lib" prefix) from every source file of the
# current folder, beside the plug-in in the binary folder.
function(vq_add_sibling_module name)
  file(GLOB _vq_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} SHARED ${_vq_sources} ${ARGN})
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name})
  target_link_libraries(${name} PRIVATE vq_win32)
  vq_module_link_settings(${name})
endfunction()
