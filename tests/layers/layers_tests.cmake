# SPDX-License-Identifier: Apache-2.0
# The include check on the tree, and on a small tree that breaks its picture once in each
# way, so that a check that finds nothing cannot pass for a clean tree.
set(QXB_CHECK_LAYERS "${QXB_ROOT}/cmake/check_layers.cmake")
add_test(NAME qxb_layers COMMAND ${CMAKE_COMMAND} "-DQXB_ROOT=${QXB_ROOT}"
                                  "-DQXB_LINKS_DIR=${CMAKE_BINARY_DIR}/layers/links" -P "${QXB_CHECK_LAYERS}")

set(QXB_LAYER_FAULTS "${QXB_ROOT}/tests/layers/faults")
# The links of the small tree, as a build of it evaluates them: written by configuring it.
set(QXB_LAYER_FAULTS_BUILD "${CMAKE_BINARY_DIR}/layers_faults")
add_test(NAME qxb_layers_faults_configure
         COMMAND ${CMAKE_COMMAND} -S "${QXB_LAYER_FAULTS}" -B "${QXB_LAYER_FAULTS_BUILD}"
                 "-DQXB_CMAKE_DIR=${QXB_ROOT}/cmake")
set_tests_properties(qxb_layers_faults_configure PROPERTIES FIXTURES_SETUP qxb_layer_faults)
# case | what the check must say about it
set(QXB_LAYER_FAULT_CASES
  "upward|src/low/low.cpp: #include \"high/high.h\" reaches into high, which low may not use \\(its uses: none\\)"
  "relative|src/high/high.cpp: #include \"\\.\\./low/low.h\": name headers by their folder"
  "unknown_folder|src/high/high.cpp: #include \"nowhere/nowhere.h\" names no header of a library"
  "file_of_no_library|src/stray/stray.cpp: belongs to no library"
  "unused_use|idle uses low in the picture, but none of its files includes a header of it"
  "cycle|the uses go round: ring_a -> ring_b -> ring_a"
  "generator_expression_link|low links high, which the picture does not let it use"
  "link_through_a_helper|high links idle through bridge, which the picture does not let it use"
)
foreach(fault_case IN LISTS QXB_LAYER_FAULT_CASES)
  string(FIND "${fault_case}" "|" bar)
  string(SUBSTRING "${fault_case}" 0 ${bar} name)
  math(EXPR bar "${bar} + 1")
  string(SUBSTRING "${fault_case}" ${bar} -1 expected)
  add_test(NAME qxb_layers_finds_${name}
           COMMAND ${CMAKE_COMMAND} "-DQXB_ROOT=${QXB_LAYER_FAULTS}"
                   "-DQXB_LAYERS_FILE=${QXB_LAYER_FAULTS}/layers.cmake"
                   "-DQXB_LINKS_DIR=${QXB_LAYER_FAULTS_BUILD}/layers/links" -P "${QXB_CHECK_LAYERS}")
  set_tests_properties(qxb_layers_finds_${name} PROPERTIES PASS_REGULAR_EXPRESSION "${expected}"
                       FIXTURES_REQUIRED qxb_layer_faults)
endforeach()
# The findings fail the run, not only print.
add_test(NAME qxb_layers_fails_on_faults
         COMMAND ${CMAKE_COMMAND} "-DQXB_ROOT=${QXB_LAYER_FAULTS}"
                 "-DQXB_LAYERS_FILE=${QXB_LAYER_FAULTS}/layers.cmake"
                 "-DQXB_LINKS_DIR=${QXB_LAYER_FAULTS_BUILD}/layers/links" -P "${QXB_CHECK_LAYERS}")
set_tests_properties(qxb_layers_fails_on_faults PROPERTIES WILL_FAIL ON FIXTURES_REQUIRED qxb_layer_faults)
