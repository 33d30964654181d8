# The appliance build: static i586 programs linked against musl built from
# Debian's source by appliance/musl/build.sh into build/parts/musl (once for
# its recipe, kept in the parts cache), or against a musl the builder names
# with IDTOOLS_MUSL.
set(CMAKE_SYSTEM_PROCESSOR i586)

set(IDTOOLS_MUSL "" CACHE PATH
    "A musl for i586 of your own, with musl-gcc.specs (default: built into build/parts/musl)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES IDTOOLS_MUSL) # the compiler checks, too
if(IDTOOLS_MUSL)
  # A folder the user named is only read, never built into or cleared.
  set(musl_dir "${IDTOOLS_MUSL}")
  if(NOT EXISTS "${musl_dir}/musl-gcc.specs")
    message(FATAL_ERROR "IDTOOLS_MUSL: no musl-gcc.specs in ${musl_dir}")
  endif()
else()
  get_filename_component(parts "${CMAKE_CURRENT_LIST_DIR}/../build/parts" ABSOLUTE)
  set(musl_dir "${parts}/musl")
  execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/../appliance/musl/build.sh"
                          "${parts}" "${musl_dir}"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "The appliance build has no C library (see above)")
  endif()
endif()
set(musl_specs "${musl_dir}/musl-gcc.specs")

# i586: appliances of the IDE era may have a Pentium-class CPU or a VIA C3,
# which have no CMOV. musl's specs file replaces gcc's link rules, which
# drops the 32-bit emulation flag.
set(musl_arch_flags "-m32 -march=i586")
set(musl_link_flags "-Wl,-melf_i386")
include(${CMAKE_CURRENT_LIST_DIR}/musl-static.cmake)

set(CMAKE_FIND_ROOT_PATH "${musl_dir}/root")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
