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
