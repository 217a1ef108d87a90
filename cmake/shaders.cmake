# vedovizi_shader(OUT_VAR file symbol): compiles a GLSL shader to SPIR-V at
# build time into a header holding `const uint32_t symbol[]`; OUT_VAR names
# the header, whose folder is put on the include path by the caller.
find_program(GLSLANG_VALIDATOR glslangValidator REQUIRED)
function(vedovizi_shader out_var file symbol)
  set(input ${CMAKE_CURRENT_SOURCE_DIR}/${file})
  set(output ${CMAKE_CURRENT_BINARY_DIR}/shaders/${symbol}.h)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/shaders
    COMMAND ${GLSLANG_VALIDATOR} -V --quiet --vn ${symbol} -o ${output} ${input}
    DEPENDS ${input}
    VERBATIM)
  set(${out_var} ${output} PARENT_SCOPE)
endfunction()
