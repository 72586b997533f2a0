# Embeds the web export (KESTROVA_UI_DIR) as a compressed lookup table: the tool
# kestrova_embed_ui (tools/embed-ui) compresses every file and writes an index (C++) and a blob
# pulled in by an assembler ".incbin".

set(KESTROVA_UI_BROTLI_QUALITY 11 CACHE STRING
  "Brotli quality (0..11) of the embedded user-interface files")

# The blob is assembled; the language must be enabled at file scope, not inside the function.
enable_language(ASM)

function(kestrova_attach_generated target)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/generated/embedded_ui)
  set(index ${out}/embedded_ui_index.cpp)
  set(assembly ${out}/embedded_ui_blob.S)
  set(blob ${out}/embedded_ui_blob.bin)

  # CONFIGURE_DEPENDS: adding or removing a file re-runs the configuration; DEPENDS below
  # re-runs the tool when any listed file changes.
  file(GLOB_RECURSE ui_files CONFIGURE_DEPENDS LIST_DIRECTORIES false "${KESTROVA_UI_DIR}/*")
  # A removed file leaves every remaining input older than the outputs; the listing, rewritten
  # only when it changes, makes the removal re-run the tool too.
  set(listing_file ${out}/export-files.txt)
  list(JOIN ui_files "\n" listing)
  set(old_listing "")
  if(EXISTS ${listing_file})
    file(READ ${listing_file} old_listing)
  endif()
  if(NOT old_listing STREQUAL listing)
    file(WRITE ${listing_file} "${listing}")
  endif()

  add_custom_command(
    OUTPUT ${index} ${assembly} ${blob}
    COMMAND kestrova_embed_ui --input ${KESTROVA_UI_DIR} --output ${out}
            --quality ${KESTROVA_UI_BROTLI_QUALITY}
    DEPENDS kestrova_embed_ui ${ui_files} ${listing_file}
    COMMENT "Embedding the web export ${KESTROVA_UI_DIR}"
    VERBATIM)

  # The blob is assembled, and its index compiled, in an object library of its own, away from the
  # C++ target's precompiled headers and compile options. It links nothing: a build step's output
  # in a target that links libraries waits until each of them is built, and the compilation of
  # every target above would wait with it.
  add_library(${target}_ui_blob OBJECT ${assembly} ${index})
  set_source_files_properties(${assembly} PROPERTIES OBJECT_DEPENDS ${blob})
  target_include_directories(${target}_ui_blob PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_features(${target}_ui_blob PRIVATE cxx_std_23)
  target_link_libraries(${target}_ui_blob PRIVATE kestrova_warnings)

  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}_ui_blob>)
  target_link_libraries(${target} PRIVATE PkgConfig::BROTLI)
endfunction()
