# The appliance build: static i586 programs linked against musl, from
# Debian's musl:i386 and musl-dev:i386 unpacked into the build tree (the
# -dev package cannot be installed beside an amd64 compiler).
set(CMAKE_SYSTEM_PROCESSOR i586)

set(IDTOOLS_MUSL "" CACHE PATH
    "Unpacked musl for i386, with musl-gcc.specs (default: fetched into build/parts/musl)")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES IDTOOLS_MUSL) # the compiler checks, too
if(IDTOOLS_MUSL)
  # A folder the user named is only read, never fetched into or cleared.
  set(musl_dir "${IDTOOLS_MUSL}")
  if(NOT EXISTS "${musl_dir}/musl-gcc.specs")
    message(FATAL_ERROR "IDTOOLS_MUSL: no musl-gcc.specs in ${musl_dir}")
  endif()
else()
  set(musl_dir "${CMAKE_CURRENT_LIST_DIR}/../build/parts/musl")
endif()
set(musl_lib "${musl_dir}/root/usr/lib/i386-linux-musl")
set(musl_specs "${musl_dir}/musl-gcc.specs")
if(NOT EXISTS "${musl_specs}")
  # apt can download i386 packages only once dpkg knows the architecture.
  execute_process(COMMAND dpkg --print-foreign-architectures OUTPUT_VARIABLE foreign)
  if(NOT foreign MATCHES "(^|\n)i386(\n|$)")
    message(FATAL_ERROR "The appliance build needs Debian's musl:i386, and this machine's dpkg "
            "does not know the i386 architecture. Run tests/setup.sh, which adds it, or: "
            "sudo dpkg --add-architecture i386 && sudo apt-get update")
  endif()
  execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/../appliance/fetch-debs.sh"
                          "${musl_dir}" musl:i386 musl-dev:i386
                  COMMAND_ERROR_IS_FATAL ANY)
  # musl's specs file names its installed paths; point them into the unpacked tree.
  file(READ "${musl_lib}/musl-gcc.specs" rules)
  string(REPLACE "/usr/" "${musl_dir}/root/usr/" rules "${rules}")
  file(WRITE "${musl_specs}" "${rules}")
endif()

# musl's specs file replaces gcc's link rules, which drops the 32-bit emulation flag.
# i586: appliances of the IDE era may have a Pentium-class CPU or a VIA C3,
# which have no CMOV.
set(musl_arch_flags "-m32 -march=i586")
set(musl_link_flags "-Wl,-melf_i386")
include(${CMAKE_CURRENT_LIST_DIR}/musl-static.cmake)

set(CMAKE_FIND_ROOT_PATH "${musl_dir}/root")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
