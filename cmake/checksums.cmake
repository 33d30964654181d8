# Run by CPack on the staged files, before they are archived: writes the
# list of their SHA-256 checksums, as sha256sum -c reads it, beside them.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${CPACK_TEMPORARY_DIRECTORY}"
     "${CPACK_TEMPORARY_DIRECTORY}/*")
list(SORT files)
set(sums "")
foreach(f IN LISTS files)
  file(SHA256 "${CPACK_TEMPORARY_DIRECTORY}/${f}" sum)
  string(APPEND sums "${sum}  ${f}\n")
endforeach()
file(WRITE "${CPACK_TEMPORARY_DIRECTORY}/SHA256SUMS" "${sums}")
