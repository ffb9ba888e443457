# Unity builds (CMAKE_UNITY_BUILD=ON, as scripts/test.sh builds): each target's sources are
# compiled in batches, one translation unit per batch, which parses the shared headers and
# emits their inline code once per batch instead of once per file.
#
# A batch is one translation unit, so the file-local names (anonymous namespaces, statics) of
# the files in it meet. The files below have file-local helpers, constants or types whose
# names another file of the same target also uses (or calls that become ambiguous when both
# are seen), so they are compiled on their own rather than renamed. The list holds whichever
# file of each clashing pair comes later in a target's (sorted) source order, found by
# compiling every target as one batch, so it holds for any batch size. A new clash shows as a
# "redefinition" or "ambiguous" error in a Unity/unity_N_cxx.cxx file: add the file named in
# the error here (or give the helper a distinct name).
set(VOKR_UNITY_OWN_UNITS
  # The ThreadSanitizer test binary links its own instrumented copies of these in place of
  # the library's objects, which works only while each is an archive member of its own.
  src/core/thread_pool.cpp
  src/core/thread_group.cpp
  src/species/qfm_assembly.cpp
  src/species/quartet_store.cpp
  # The embedded interpreter's header must come before any standard header, and
  # PY_SSIZE_T_CLEAN before it.
  src/program/python_bridge.cpp

  src/lang/option_parser.cpp
  src/lang/option_registry.cpp
  src/data/data_helpers.cpp
  src/data/dna_recoding.cpp
  src/data/genetic_codes.cpp
  src/data/labels.cpp
  src/data/matrix_display.cpp
  src/data/named_sets.cpp
  src/data/nexus_data_blocks.cpp
  src/data/pairwise_matrix.cpp
  src/data/partitions.cpp
  src/data/sequence_import.cpp
  src/data/taxon_merging.cpp
  src/trees/consensus.cpp
  src/trees/tree_block_reader.cpp
  src/trees/tree_condensing.cpp
  src/trees/tree_description.cpp
  src/trees/tree_diagrams.cpp
  src/trees/tree_distances.cpp
  src/trees/tree_file_writer.cpp
  src/trees/tree_summaries.cpp
  src/trees/trees_in_memory.cpp
  src/parsimony/directed_data.cpp
  src/parsimony/informative_reduction.cpp
  src/parsimony/parsimony_data.cpp
  src/parsimony/scorer_chain.cpp
  src/parsimony/tree_scores.cpp
  src/distance/distance_calculation.cpp
  src/distance/distance_formulas.cpp
  src/likelihood/model.cpp
  src/likelihood/model_building.cpp
  src/likelihood/model_partition_commands.cpp
  src/likelihood/model_printing.cpp
  src/likelihood/parameter_blocks.cpp
  src/likelihood/parameter_optimisation.cpp
  src/likelihood/site_likelihoods.cpp
  src/likelihood/transition_functions.cpp
  src/likelihood/transition_probabilities.cpp
  src/likelihood/tree_likelihood.cpp
  src/search/criterion_callback_search.cpp
  src/search/heuristic_search.cpp
  src/search/search_option_tables.cpp
  src/search/search_status.cpp
  src/search/services.cpp
  src/search/swap_constraint_records.cpp

  tests/core/praxis_test.cpp
  tests/data/data_flags_test.cpp
  tests/data/missing_data_test.cpp
  tests/likelihood/pruning_kernels_test.cpp
  tests/parsimony/directed_kernels_test.cpp
  tests/parsimony/directed_length_test.cpp
  tests/parsimony/fitch_kernels_test.cpp
  tests/parsimony/sankoff_kernels_test.cpp
  tests/parsimony/scorer_chain_test.cpp
  tests/parsimony/state_reconstruction_test.cpp
  tests/parsimony/stepmatrix_length_test.cpp
  tests/parsimony/tree_parsimony_test.cpp
  tests/parsimony/tree_scores_test.cpp
  tests/program/option_catalogue_test.cpp
  tests/search/bandb_weighted_bound_test.cpp
  tests/search/bandb_weighted_test.cpp
  tests/search/constrained_swap_test.cpp
  tests/search/heuristic_search_test.cpp
  tests/search/per_character_swap_test.cpp
  tests/search/stepmatrix_block_swap_test.cpp
)

# Files of the list above that do not clash with one another, compiled together: each group
# below is one translation unit of its target (found by adding each file of the list to the
# first group of its target that still compiles). A file that joins a group must not clash
# with the files already in it; a clash shows as for a batch, in a unity_group_N.cpp file.
set(VOKR_UNITY_GROUPS
  src/data/data_helpers.cpp src/data/dna_recoding.cpp src/data/named_sets.cpp
  src/data/nexus_data_blocks.cpp src/data/pairwise_matrix.cpp src/data/sequence_import.cpp
  src/data/taxon_merging.cpp
  --
  src/data/genetic_codes.cpp src/data/labels.cpp src/data/partitions.cpp
  --
  src/trees/consensus.cpp src/trees/tree_block_reader.cpp src/trees/tree_condensing.cpp
  src/trees/tree_diagrams.cpp src/trees/tree_distances.cpp src/trees/tree_file_writer.cpp
  --
  src/trees/tree_description.cpp src/trees/trees_in_memory.cpp
  --
  src/parsimony/directed_data.cpp src/parsimony/scorer_chain.cpp src/parsimony/tree_scores.cpp
  --
  src/parsimony/informative_reduction.cpp src/parsimony/parsimony_data.cpp
  --
  src/likelihood/model.cpp src/likelihood/model_building.cpp
  src/likelihood/model_partition_commands.cpp src/likelihood/model_printing.cpp
  src/likelihood/parameter_blocks.cpp src/likelihood/parameter_optimisation.cpp
  src/likelihood/site_likelihoods.cpp src/likelihood/transition_functions.cpp
  src/likelihood/tree_likelihood.cpp
  --
  src/search/criterion_callback_search.cpp src/search/heuristic_search.cpp
  src/search/search_option_tables.cpp src/search/services.cpp
  src/search/swap_constraint_records.cpp
  --
  tests/parsimony/directed_kernels_test.cpp tests/parsimony/directed_length_test.cpp
  tests/parsimony/sankoff_kernels_test.cpp tests/parsimony/state_reconstruction_test.cpp
  tests/parsimony/tree_parsimony_test.cpp tests/parsimony/tree_scores_test.cpp
  --
  tests/parsimony/fitch_kernels_test.cpp tests/parsimony/scorer_chain_test.cpp
  tests/parsimony/stepmatrix_length_test.cpp
  --
  tests/search/bandb_weighted_bound_test.cpp tests/search/constrained_swap_test.cpp
  tests/search/heuristic_search_test.cpp
  --
  tests/search/bandb_weighted_test.cpp tests/search/per_character_swap_test.cpp
  tests/search/stepmatrix_block_swap_test.cpp
)

# In a batch each .cpp is an included file, which two warnings read otherwise than file by
# file: test classes built on a fixture of the file's anonymous namespace
# (-Wsubobject-linkage), and a header's declaration of a function that an earlier file of the
# batch defines (-Wredundant-decls). The ordinary build checks both.
if(CMAKE_UNITY_BUILD)
  add_compile_options(-Wno-subobject-linkage -Wno-redundant-decls)
endif()

# Called once every target exists. The instruction-set kernel libraries are never batched:
# each of their files is compiled for its own target from the same templates; nor are the
# four files of the ThreadSanitizer test binary.
function(vokr_unity_exclusions)
  set(_src "")
  set(_tests "")
  foreach(_file ${VOKR_UNITY_OWN_UNITS})
    if(_file MATCHES "^src/")
      list(APPEND _src "${PROJECT_SOURCE_DIR}/${_file}")
    else()
      list(APPEND _tests "${PROJECT_SOURCE_DIR}/${_file}")
    endif()
  endforeach()
  set_source_files_properties(${_src} DIRECTORY "${PROJECT_SOURCE_DIR}/src"
                              PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  if(VOKR_BUILD_TESTS)
    set_source_files_properties(${_tests} DIRECTORY "${PROJECT_SOURCE_DIR}/tests"
                                PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
  set_target_properties(vokr_parsimony_kernels vokr_distance_kernels vokr_likelihood_kernels PROPERTIES UNITY_BUILD OFF)
  # Each group: one generated file that includes its members, which are then left out of
  # the target's own compilation.
  set(_index 0)
  if(NOT CMAKE_UNITY_BUILD)
    set(VOKR_UNITY_GROUPS "")
  endif()
  # "--" ends a group: append one to close the last.
  set(_members "")
  foreach(_entry ${VOKR_UNITY_GROUPS} --)
    if(NOT _entry STREQUAL "--")
      list(APPEND _members "${_entry}")
      continue()
    endif()
    if(NOT _members)
      continue()
    endif()
    list(GET _members 0 _first)
    if(_first MATCHES "^src/([a-z]+)/")
      set(_target "vokr_${CMAKE_MATCH_1}")
    else()
      string(REGEX REPLACE "^tests/([a-z]+)/.*" "vokr_\\1_tests" _target "${_first}")
    endif()
    if(TARGET ${_target})
      get_target_property(_target_dir ${_target} SOURCE_DIR)
      set(_unit "${PROJECT_BINARY_DIR}/unity_groups/unity_group_${_index}.cpp")
      set(_text "")
      set(_paths "")
      foreach(_member ${_members})
        string(APPEND _text "#include \"${PROJECT_SOURCE_DIR}/${_member}\"\n")
        list(APPEND _paths "${PROJECT_SOURCE_DIR}/${_member}")
      endforeach()
      file(CONFIGURE OUTPUT "${_unit}" CONTENT "${_text}")
      set_source_files_properties(${_paths} DIRECTORY "${_target_dir}" PROPERTIES HEADER_FILE_ONLY ON)
      target_sources(${_target} PRIVATE "${_unit}")
      set_source_files_properties("${_unit}" DIRECTORY "${_target_dir}"
                                  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      math(EXPR _index "${_index} + 1")
    endif()
    set(_members "")
  endforeach()
  if(TARGET vokr_thread_tsan_tests)
    set_target_properties(vokr_thread_tsan_tests PROPERTIES UNITY_BUILD OFF)
  endif()
endfunction()
