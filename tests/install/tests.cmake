# Installs the engine into a temporary prefix, then configures, builds and runs the
# outside example project against the installed package, which reads Imaris scenes
# through the helper program installed with it. The same file is the test's script
# (run with cmake -P).

if(NOT CMAKE_SCRIPT_MODE_FILE)
  set(QUILLMERE_INSTALL_TEST_FLAGS "")
  if(QUILLMERE_SANITIZE)
    # The package already carries the sanitizer link flags; the compile flags are ours.
    string(REPLACE ";" " " QUILLMERE_INSTALL_TEST_FLAGS "${QUILLMERE_SANITIZE_FLAGS}")
  endif()
  add_test(NAME install_example
    COMMAND ${CMAKE_COMMAND}
      -DBUILD_DIR=${PROJECT_BINARY_DIR}
      -DWORK_DIR=${PROJECT_BINARY_DIR}/install-test
      -DEXAMPLE_DIR=${PROJECT_SOURCE_DIR}/examples/morphology-info
      -DCXX_COMPILER=${CMAKE_CXX_COMPILER}
      "-DCXX_FLAGS=${QUILLMERE_INSTALL_TEST_FLAGS}"
      -DBUILD_TYPE=${CMAKE_BUILD_TYPE}
      -P ${CMAKE_CURRENT_LIST_FILE})
  set_tests_properties(install_example PROPERTIES TIMEOUT 900 LABELS install)
  return()
endif()

function(run_step description)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${description} failed (${result}):\n${output}")
  endif()
  set(step_output "${output}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
set(example_build ${WORK_DIR}/example)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

run_step("Installing the engine" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
if(NOT EXISTS ${prefix}/include/quillmere/engine.h)
  message(FATAL_ERROR "The umbrella header was not installed")
endif()
if(NOT EXISTS ${prefix}/libexec/quillmere/quillmere-imaris-reader)
  message(FATAL_ERROR "The Imaris reading program was not installed")
endif()

run_step("Configuring the example" ${CMAKE_COMMAND} -S ${EXAMPLE_DIR} -B ${example_build}
  -DCMAKE_PREFIX_PATH=${prefix}
  -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
  -DCMAKE_BUILD_TYPE=${BUILD_TYPE}
  "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}")
run_step("Building the example" ${CMAKE_COMMAND} --build ${example_build} -j8)

set(sample ${EXAMPLE_DIR}/../../tests/data/swc/zero_numbered.swc)
run_step("Running the example" ${example_build}/morphology-info ${sample})
if(NOT step_output MATCHES "\"format\": \"SWC\"" OR NOT step_output MATCHES "\"formatId\": \"[0-9A-F]+\""
   OR NOT step_output MATCHES "\"Num Somas\": 1"
   OR NOT step_output MATCHES "\"Num Dendrites\": 1" OR NOT step_output MATCHES "\"Num Axons\": 1")
  message(FATAL_ERROR "Unexpected output of the example: ${step_output}")
endif()

# An Imaris scene, read through the installed helper, which the example finds through
# the package alone: it lies beside neither the example nor the build tree's engine.
unset(ENV{QUILLMERE_IMARIS_HELPER})
run_step("Reading an Imaris scene" ${example_build}/morphology-info ${EXAMPLE_DIR}/../../tests/data/imaris/fork_and_spine.ims)
if(NOT step_output MATCHES "\"format\": \"ImarisHDF\"" OR NOT step_output MATCHES "\"Num Dendrites\": 1"
   OR NOT step_output MATCHES "\"Tree Branch Points\": 1" OR NOT step_output MATCHES "\"spines\": 1")
  message(FATAL_ERROR "Unexpected output of the example on an Imaris scene: ${step_output}")
endif()
# Without its helper the import says so.
file(RENAME ${prefix}/libexec/quillmere/quillmere-imaris-reader ${prefix}/libexec/quillmere/moved-away)
execute_process(COMMAND ${example_build}/morphology-info ${EXAMPLE_DIR}/../../tests/data/imaris/fork_and_spine.ims
  OUTPUT_VARIABLE step_output ERROR_VARIABLE errors)
file(RENAME ${prefix}/libexec/quillmere/moved-away ${prefix}/libexec/quillmere/quillmere-imaris-reader)
if(NOT step_output MATCHES "Import failure: The Imaris reading program quillmere-imaris-reader was not found")
  message(FATAL_ERROR "Unexpected output of the example without the helper: ${step_output}${errors}")
endif()

# Every real file of the shared corpus, when it is there: one JSON object each, a
# format for every file but those no format may claim.
set(corpus_dir ${EXAMPLE_DIR}/../../../shared/corpus)
file(GLOB_RECURSE corpus_files ${corpus_dir}/*)
list(FILTER corpus_files EXCLUDE REGEX "MANIFEST")
if(corpus_files)
  file(STRINGS ${EXAMPLE_DIR}/../../tests/data/corpus_refused.txt refused REGEX "^[^#]")
  # The example answers 1 when any file fails, so its exit code is not a verdict here.
  execute_process(COMMAND ${example_build}/morphology-info ${corpus_files}
    OUTPUT_VARIABLE step_output ERROR_VARIABLE errors)
  string(REPLACE "\n" ";" answers "${step_output}")
  set(answered 0)
  foreach(answer IN LISTS answers)
    if(NOT answer MATCHES "\"file\": \"([^\"]*)\"")
      continue()
    endif()
    math(EXPR answered "${answered} + 1")
    file(RELATIVE_PATH relative ${corpus_dir} ${CMAKE_MATCH_1})
    list(FIND refused ${relative} refusal)
    if(answer MATCHES "\"format\": null" AND refusal EQUAL -1)
      message(FATAL_ERROR "No format read ${relative}: ${answer}")
    elseif(NOT answer MATCHES "\"format\": null" AND NOT refusal EQUAL -1)
      message(FATAL_ERROR "${relative} must not be read: ${answer}")
    endif()
  endforeach()
  list(LENGTH corpus_files file_count)
  if(NOT answered EQUAL file_count)
    message(FATAL_ERROR "Expected ${file_count} answers, got ${answered}: ${step_output}${errors}")
  endif()
  message(STATUS "The example read the ${file_count} corpus files as expected")
else()
  message(STATUS "The shared corpus is absent: the example ran on the fixture only")
endif()
message(STATUS "The example builds and runs against the installed package")
