# The viewer's GUI tests: in-process tests of the frame, panel, canvas and
# renderer, and one end-to-end run of the built program driven with xdotool.
# They need an X display (CI runs ctest under xvfb-run); without one they skip.
if(NOT TARGET viewer_gui)
  return()
endif()

set(QUILLMERE_LSAN_SUPPRESSIONS ${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp)
# The software renderer draws on the calling thread (LP_NUM_THREADS=0): LeakSanitizer's
# exit check must stop every thread, and once crashed doing so among the renderer's
# worker threads after all tests had passed.
set(QUILLMERE_GUI_TEST_ENVIRONMENT
  "LSAN_OPTIONS=suppressions=${QUILLMERE_LSAN_SUPPRESSIONS}:print_suppressions=0"
  "LP_NUM_THREADS=0"
  "NO_AT_BRIDGE=1"
  "GTK_A11Y=none")

file(GLOB QUILLMERE_GUI_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/gui/*_test.cpp)
foreach(source ${QUILLMERE_GUI_TEST_SOURCES})
  get_filename_component(name ${source} NAME_WE)
  set(target gui_${name})
  add_executable(${target} ${source} ${CMAKE_CURRENT_SOURCE_DIR}/gui/GuiTestMain.cpp)
  target_link_libraries(${target} PRIVATE viewer_gui GTest::gtest)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE
    QUILLMERE_TEST_DATA_DIR="${QUILLMERE_TEST_DATA_DIR}"
    QUILLMERE_SHARED_DIR="${QUILLMERE_SHARED_DIR}"
    QUILLMERE_BINARY_DIR="${PROJECT_BINARY_DIR}")
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  add_dependencies(${target} quillmere)
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES
    TIMEOUT 120
    LABELS "gui"
    RUN_SERIAL TRUE
    ENVIRONMENT "${QUILLMERE_GUI_TEST_ENVIRONMENT}")
endforeach()

# The Imaris wait test resizes the frame from a display connection of its own.
if(TARGET gui_ImarisImport_test)
  find_package(X11 REQUIRED)
  target_link_libraries(gui_ImarisImport_test PRIVATE X11::X11)
endif()

# The built program from outside: start, Ctrl+O, type a corpus file's path,
# check the title and the colours inside the 3-D view, exit through the menu.
# The file is an atlas-space reconstruction, far from the origin (dendrites only).
add_test(NAME gui_end_to_end
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/gui/end_to_end.sh
    $<TARGET_FILE:quillmere> ${QUILLMERE_SHARED_DIR}/corpus/swc/snt_mouselight_AA0001.swc "dendrite=#00FF00")
# The usual SWC soma of one sample shows as a disc in its colour beside its trees.
add_test(NAME gui_end_to_end_one_point_soma
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/gui/end_to_end.sh
    $<TARGET_FILE:quillmere> ${QUILLMERE_TEST_DATA_DIR}/gui/one_point_soma.swc
    "soma=#0000FF" "dendrite=#00FF00" "axon=#FF0000")
# An Imaris scene, read by the helper program that lies beside the program's bin/.
add_test(NAME gui_end_to_end_imaris
  COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/gui/end_to_end.sh
    $<TARGET_FILE:quillmere> ${QUILLMERE_TEST_DATA_DIR}/imaris/two_time_points_in_mm.ims "dendrite=#00FF00")
set_tests_properties(gui_end_to_end gui_end_to_end_one_point_soma gui_end_to_end_imaris PROPERTIES
  TIMEOUT 120
  LABELS "gui"
  RUN_SERIAL TRUE
  SKIP_RETURN_CODE 77
  ENVIRONMENT "${QUILLMERE_GUI_TEST_ENVIRONMENT}")
