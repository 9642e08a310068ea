# tavrel_embed_resources(<target> <list file> [NAME <table name>] [BASE <folder>] [DEPENDS <files or targets>...])
#
# Links the resources a list names into <target>, where platform/os serves them by type and
# id (FindResourceEntry and the steps after it). Each line of the list reads
#     TYPE ID FILE
# with TYPE a name (matched without regard to case), ID an integer or a name, and FILE a path
# relative to BASE (default: the list's folder), in double quotes when it holds spaces.
# '#' starts a comment. DEPENDS names what makes the files, when the build makes them.
# <target> may be an executable or a library; a library hands the table on to every program
# that links it.
function(tavrel_embed_resources target list_file)
  cmake_parse_arguments(ARG "" "NAME;BASE" "DEPENDS" ${ARGN})
  get_filename_component(list_path ${list_file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT ARG_BASE)
    get_filename_component(ARG_BASE ${list_path} DIRECTORY)
  endif()
  get_filename_component(ARG_BASE ${ARG_BASE} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT ARG_NAME)
    set(ARG_NAME ${target})
  endif()
  string(MAKE_C_IDENTIFIER ${ARG_NAME} table)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${table}_resources.cpp)

  add_custom_command(
    OUTPUT ${output}
    COMMAND rescomp --table ${table} --base ${ARG_BASE} --depfile ${output}.d ${list_path} ${output}
    DEPENDS rescomp ${list_path} ${ARG_DEPENDS}
    DEPFILE ${output}.d
    COMMENT "Embedding the resources of ${list_file}"
    VERBATIM)
  add_library(${table}_resources OBJECT ${output})

  get_target_property(target_type ${target} TYPE)
  if(target_type STREQUAL "EXECUTABLE")
    target_sources(${target} PRIVATE $<TARGET_OBJECTS:${table}_resources>)
  else()
    # object files, not a library: nothing refers to the table by name, so an archive
    # member would be left out of the link
    target_link_libraries(${target} INTERFACE $<TARGET_OBJECTS:${table}_resources>)
    add_dependencies(${target} ${table}_resources)
  endif()
endfunction()
