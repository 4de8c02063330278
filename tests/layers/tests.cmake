# The include arrows between the rooms of the tree point only down: a file includes
# its own room and the rooms below it, never one above. Every source of core/,
# formats/, registry/, helpers/ and viewer/ lies in a room. The same file is the test's script:
#   cmake -DSOURCE_DIR=<tree> -P tests/layers/tests.cmake

if(NOT CMAKE_SCRIPT_MODE_FILE)
  add_test(NAME layers COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -P ${CMAKE_CURRENT_LIST_FILE})
  # The check must see what it guards against: a small tree with an upward include
  # and a source outside every room.
  add_test(NAME layers_check_catches_upward_include COMMAND ${CMAKE_COMMAND}
    -DSOURCE_DIR=${QUILLMERE_TEST_DATA_DIR}/layers/upward_include -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(layers_check_catches_upward_include PROPERTIES PASS_REGULAR_EXPRESSION
    "core/model/Upward.h includes formats/Format.h, which is in a higher room.*viewer/render/Stray.cpp lies in no room")
  return()
endif()

# The rooms, lowest first: the engine's foundation and model, one source per format,
# the format table with detection and plug-in loading, the engine's helper programs,
# the viewer's logic, its windows.
set(rooms core formats registry helpers viewer/core viewer/gui)
set(top_folders core formats registry helpers viewer)

# The room of a path relative to the tree; empty when it lies in none.
function(room_of path result)
  set(found "")
  foreach(room IN LISTS rooms)
    if(path MATCHES "^${room}/")
      set(found ${room})
    endif()
  endforeach()
  set(${result} "${found}" PARENT_SCOPE)
endfunction()

# The tree file a quoted include names (beside the includer first, then from the
# tree's top, as the compiler looks), relative to the tree; empty for a header from
# outside the tree.
function(included_file includer included result)
  get_filename_component(folder ${includer} DIRECTORY)
  set(found "")
  foreach(candidate ${SOURCE_DIR}/${folder}/${included} ${SOURCE_DIR}/${included})
    if(NOT found AND EXISTS ${candidate} AND NOT IS_DIRECTORY ${candidate})
      get_filename_component(candidate ${candidate} ABSOLUTE)
      file(RELATIVE_PATH found ${SOURCE_DIR} ${candidate})
    endif()
  endforeach()
  set(${result} "${found}" PARENT_SCOPE)
endfunction()

set(violations "")
set(checked 0)
foreach(top IN LISTS top_folders)
  file(GLOB_RECURSE sources RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/${top}/*.h ${SOURCE_DIR}/${top}/*.cpp)
  foreach(source IN LISTS sources)
    room_of(${source} room)
    if(NOT room)
      list(APPEND violations "${source} lies in no room")
      continue()
    endif()
    list(FIND rooms ${room} level)
    file(STRINGS ${SOURCE_DIR}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" included "${line}")
      included_file(${source} ${included} target)
      if(NOT target)
        continue()
      endif()
      math(EXPR checked "${checked} + 1")
      room_of(${target} target_room)
      if(NOT target_room)
        list(APPEND violations "${source} includes ${target}, which lies in no room")
        continue()
      endif()
      list(FIND rooms ${target_room} target_level)
      if(target_level GREATER level)
        list(APPEND violations "${source} includes ${target}, which is in a higher room")
      endif()
    endforeach()
  endforeach()
endforeach()

list(JOIN rooms " < " order)
if(violations)
  foreach(violation IN LISTS violations)
    message(NOTICE "${violation}")
  endforeach()
  list(LENGTH violations count)
  message(FATAL_ERROR "The rooms (${order}) are broken in ${count} places")
endif()
if(checked EQUAL 0)
  message(FATAL_ERROR "No include of the tree was found under ${SOURCE_DIR}")
endif()
message(STATUS "${checked} includes checked: each points to its own room or one below (${order})")
