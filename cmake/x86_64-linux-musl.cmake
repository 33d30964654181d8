# This machine's kind of program, linked statically against Debian's musl
# (musl-tools): what the benchmark runs, since the appliance's i586 build
# cannot run natively here.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(musl_specs /usr/lib/x86_64-linux-musl/musl-gcc.specs)
if(NOT EXISTS "${musl_specs}")
  message(FATAL_ERROR "The host-musl build needs Debian's musl-tools (${musl_specs}). "
          "Run tests/setup.sh musl-tools, or: sudo apt-get install musl-tools")
endif()
set(musl_arch_flags "")
set(musl_link_flags "")
include(${CMAKE_CURRENT_LIST_DIR}/musl-static.cmake)
