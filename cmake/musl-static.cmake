# Static, stripped, small programs against musl, through the specs file in
# musl_specs; included by the musl toolchain files after they set it.
set(CMAKE_SYSTEM_NAME Linux)
# The programs link through the C driver; g++'s links would want a C++
# runtime for this target, which is neither needed nor there: the compiler
# checks only compile.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(flags "${musl_arch_flags} -ffunction-sections -fdata-sections -specs=${musl_specs}")
set(CMAKE_C_FLAGS_INIT "${flags}")
set(CMAKE_CXX_FLAGS_INIT "${flags}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -s ${musl_link_flags} -Wl,--gc-sections -Wl,--build-id=none")
# The cache keeps the flags it was first made with: where the flags above
# changed since, the cache's follow them, unless the builder set others.
foreach(var C_FLAGS CXX_FLAGS EXE_LINKER_FLAGS)
  if(DEFINED IDTOOLS_INIT_${var} AND NOT IDTOOLS_INIT_${var} STREQUAL CMAKE_${var}_INIT
     AND CMAKE_${var} STREQUAL IDTOOLS_INIT_${var})
    set(CMAKE_${var} "${CMAKE_${var}_INIT}" CACHE STRING "Flags" FORCE)
  endif()
  set(IDTOOLS_INIT_${var} "${CMAKE_${var}_INIT}" CACHE INTERNAL "")
endforeach()
