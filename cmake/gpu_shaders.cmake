# GPU kernels: every src/tensor/shaders/<name>.comp is compiled by glslangValidator to SPIR-V 1.0,
# checked by spirv-val and embedded as the word array <name>_spv (namespace quorvel::gpu_shaders)
# in a source generated into the build tree.
find_program(GLSLANG_VALIDATOR glslangValidator REQUIRED)
find_program(SPIRV_VAL spirv-val REQUIRED)

function(quorvel_add_gpu_shaders target)
  set(shader_dir ${CMAKE_SOURCE_DIR}/src/tensor/shaders)
  set(out_dir ${CMAKE_BINARY_DIR}/generated/gpu_shaders)
  file(MAKE_DIRECTORY ${out_dir})
  file(GLOB shader_sources CONFIGURE_DEPENDS ${shader_dir}/*.comp)
  file(GLOB shader_includes CONFIGURE_DEPENDS ${shader_dir}/*.glsl)
  set(generated)
  foreach(src ${shader_sources})
    get_filename_component(name ${src} NAME_WE)
    set(spv ${out_dir}/${name}.spv)
    set(cpp ${out_dir}/${name}_spv.cpp)
    add_custom_command(OUTPUT ${cpp}
      COMMAND ${GLSLANG_VALIDATOR} -V --target-env vulkan1.0 --quiet -I${shader_dir} -o ${spv} ${src}
      COMMAND ${SPIRV_VAL} --target-env vulkan1.0 ${spv}
      COMMAND ${CMAKE_COMMAND} -DSPV=${spv} -DOUT=${cpp} -DNAME=${name}_spv
              -P ${CMAKE_SOURCE_DIR}/cmake/embed_spirv.cmake
      DEPENDS ${src} ${shader_includes} ${CMAKE_SOURCE_DIR}/cmake/embed_spirv.cmake
      COMMENT "GPU kernel ${name}: GLSL to SPIR-V 1.0, validated, embedded"
      VERBATIM)
    list(APPEND generated ${cpp})
  endforeach()
  target_sources(${target} PRIVATE ${generated})
endfunction()
