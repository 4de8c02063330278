# Tests of the viewer logic that needs no window (store, component rows, export,
# format folders), and the format plug-ins the registry tests load.

if(TARGET viewer_core)
  quillmere_add_test_sources(viewer LIBS viewer_core)
endif()

# Test plug-ins: one source, four libraries. "plugtest" supplies a format of its
# own; "clash" claims the name of the built-in SWC handler and reports its type in
# capitals; "othertype" is no morphology plug-in at all; "marking" is "plugtest" that
# leaves a mark as soon as it is loaded.
set(QUILLMERE_TEST_PLUGIN_DIR ${PROJECT_BINARY_DIR}/tests/plugins)
function(quillmere_add_test_plugin name format handler type)
  add_library(${name} MODULE ${CMAKE_CURRENT_SOURCE_DIR}/plugin/TestFormatPlugIn.cpp)
  target_link_libraries(${name} PRIVATE quillmere_engine)
  target_compile_definitions(${name} PRIVATE
    TEST_PLUGIN_FORMAT="${format}" TEST_PLUGIN_HANDLER="${handler}" TEST_PLUGIN_TYPE="${type}" ${ARGN})
  set_target_properties(${name} PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${QUILLMERE_TEST_PLUGIN_DIR}
    CXX_VISIBILITY_PRESET hidden)
endfunction()
quillmere_add_test_plugin(quillmere_plugtest_plugin "PlugTest" "PlugIn PlugTest" "Morphology3D")
quillmere_add_test_plugin(quillmere_clash_plugin "SWC" "BuiltIn SWC" "MORPHOLOGY3D")
quillmere_add_test_plugin(quillmere_othertype_plugin "PlugTest" "PlugIn Other" "Scripting")
quillmere_add_test_plugin(quillmere_marking_plugin "PlugTest" "PlugIn PlugTest" "Morphology3D" TEST_PLUGIN_LEAVES_MARK)

foreach(test_target registry_PlugIn_test registry_MorphologyFormatRegistry_test)
  if(TARGET ${test_target})
    add_dependencies(${test_target} quillmere_plugtest_plugin quillmere_clash_plugin quillmere_othertype_plugin
      quillmere_marking_plugin)
    target_compile_definitions(${test_target} PRIVATE
      QUILLMERE_TEST_PLUGIN="$<TARGET_FILE:quillmere_plugtest_plugin>"
      QUILLMERE_TEST_CLASH_PLUGIN="$<TARGET_FILE:quillmere_clash_plugin>"
      QUILLMERE_TEST_OTHERTYPE_PLUGIN="$<TARGET_FILE:quillmere_othertype_plugin>"
      QUILLMERE_TEST_MARKING_PLUGIN="$<TARGET_FILE:quillmere_marking_plugin>")
  endif()
endforeach()
