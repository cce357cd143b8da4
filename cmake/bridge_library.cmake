# A bridge library: a shared library from which only its call set (the export
# list `exports`) leaves; everything it links stays inside.
# cardcore_bridge_library(TARGET OUTPUT_NAME EXPORTS DIR SOURCES... [LIBS libs...])
function(cardcore_bridge_library target name exports dir)
  cmake_parse_arguments(PARSE_ARGV 4 arg "" "" "LIBS")
  add_library(${target} SHARED ${arg_UNPARSED_ARGUMENTS})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE Threads::Threads ${arg_LIBS})
  target_compile_options(${target} PRIVATE ${CARDCORE_WARNINGS})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${dir}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LINK_DEPENDS ${exports})
  target_link_options(${target} PRIVATE
    "LINKER:--version-script=${exports}" "LINKER:--exclude-libs,ALL" "LINKER:--no-undefined")
endfunction()
