# The appliance build: static i586 programs linked against musl, from
# Debian's musl:i386 and musl-dev:i386 unpacked into the build tree (the
# -dev package cannot be installed beside an amd64 compiler).
set(CMAKE_SYSTEM_PROCESSOR i586)

set(IDTOOLS_MUSL "${CMAKE_CURRENT_LIST_DIR}/../build/parts/musl" CACHE PATH "Unpacked musl for i386")
set(musl_lib "${IDTOOLS_MUSL}/root/usr/lib/i386-linux-musl")
set(musl_specs "${IDTOOLS_MUSL}/musl-gcc.specs")
if(NOT EXISTS "${musl_specs}")
  execute_process(COMMAND "${CMAKE_CURRENT_LIST_DIR}/../appliance/fetch-debs.sh"
                          "${IDTOOLS_MUSL}" musl:i386 musl-dev:i386
                  COMMAND_ERROR_IS_FATAL ANY)
  # musl's specs file names its installed paths; point them into the unpacked tree.
  file(READ "${musl_lib}/musl-gcc.specs" rules)
  string(REPLACE "/usr/" "${IDTOOLS_MUSL}/root/usr/" rules "${rules}")
  file(WRITE "${musl_specs}" "${rules}")
endif()

# musl's specs file replaces gcc's link rules, which drops the 32-bit emulation flag.
# i586: appliances of the IDE era may have a Pentium-class CPU or a VIA C3,
# which have no CMOV.
set(musl_arch_flags "-m32 -march=i586")
set(musl_link_flags "-Wl,-melf_i386")
include(${CMAKE_CURRENT_LIST_DIR}/musl-static.cmake)

set(CMAKE_FIND_ROOT_PATH "${IDTOOLS_MUSL}/root")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
