# Writes OUT: the SHA-256 of each source file the appliance build is made
# from, as sha256sum prints them. The appliance build writes it when it is
# done; the appliance tests compare it with the sources as they stand.
# Usage: cmake -D SRC=dir -D "PROGRAMS=a;b" -D OUT=file -P sources-digest.cmake
cmake_minimum_required(VERSION 3.25)
set(globs CMakeLists.txt CMakePresets.json cmake/* idsector/* streams/* appliance/*)
foreach(prog IN LISTS PROGRAMS)
  list(APPEND globs ${prog}/*)
endforeach()
list(TRANSFORM globs PREPEND "${SRC}/")
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${SRC}" ${globs})
list(SORT files)
set(sums "")
foreach(f IN LISTS files)
  file(SHA256 "${SRC}/${f}" sum)
  string(APPEND sums "${sum}  ${f}\n")
endforeach()
file(WRITE "${OUT}" "${sums}")
