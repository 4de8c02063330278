# The desktop viewer: its windows, 3-D view and help book, over viewer_core.
find_package(wxWidgets 3.2 COMPONENTS gl html core base)
find_package(OpenGL COMPONENTS OpenGL)
find_program(QUILLMERE_ZIP zip)

if(NOT TARGET viewer_core OR NOT wxWidgets_FOUND OR NOT OPENGL_FOUND OR NOT OPENGL_GLU_FOUND)
  message(STATUS "Quillmere viewer not built: needs viewer_core, wxWidgets 3.2 (gl, html), OpenGL and GLU")
  return()
endif()

file(GLOB QUILLMERE_GUI_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/gui/*.cpp)
list(REMOVE_ITEM QUILLMERE_GUI_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/gui/QuillmereMain.cpp)

# Everything but the entry point, so that the GUI tests can start the same frame in-process.
add_library(viewer_gui STATIC ${QUILLMERE_GUI_SOURCES})
target_include_directories(viewer_gui PUBLIC ${PROJECT_SOURCE_DIR})
target_include_directories(viewer_gui SYSTEM PUBLIC ${wxWidgets_INCLUDE_DIRS})
target_compile_definitions(viewer_gui PUBLIC ${wxWidgets_DEFINITIONS})
target_compile_options(viewer_gui PUBLIC ${wxWidgets_CXX_FLAGS})
target_link_libraries(viewer_gui PUBLIC viewer_core ${wxWidgets_LIBRARIES} OpenGL::GL OpenGL::GLU)

add_executable(quillmere ${CMAKE_CURRENT_SOURCE_DIR}/gui/QuillmereMain.cpp)
target_link_libraries(quillmere PRIVATE viewer_gui)
# Imaris files are read by the engine's helper program, which lies beside bin/.
add_dependencies(quillmere quillmere_imaris_reader)
set_target_properties(quillmere PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
install(TARGETS quillmere RUNTIME DESTINATION bin)

# The help book is a zip of the pages in viewer/help, next to the program.
set(QUILLMERE_HELP_BOOK ${PROJECT_BINARY_DIR}/bin/HelpQuillmere.htb)
file(GLOB QUILLMERE_HELP_FILES CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}/help
  ${CMAKE_CURRENT_SOURCE_DIR}/help/*)
if(QUILLMERE_ZIP AND QUILLMERE_HELP_FILES)
  list(SORT QUILLMERE_HELP_FILES)
  list(TRANSFORM QUILLMERE_HELP_FILES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/help/ OUTPUT_VARIABLE QUILLMERE_HELP_PATHS)
  add_custom_command(OUTPUT ${QUILLMERE_HELP_BOOK}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/bin
    COMMAND ${CMAKE_COMMAND} -E rm -f ${QUILLMERE_HELP_BOOK}
    COMMAND ${QUILLMERE_ZIP} -q -X ${QUILLMERE_HELP_BOOK} ${QUILLMERE_HELP_FILES}
    WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/help
    DEPENDS ${QUILLMERE_HELP_PATHS}
    COMMENT "Zipping the help book HelpQuillmere.htb"
    VERBATIM)
  add_custom_target(quillmere_help ALL DEPENDS ${QUILLMERE_HELP_BOOK})
  add_dependencies(quillmere quillmere_help)
  install(FILES ${QUILLMERE_HELP_BOOK} DESTINATION bin)
else()
  message(STATUS "Help book not built: zip or viewer/help pages missing")
endif()
