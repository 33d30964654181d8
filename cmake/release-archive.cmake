# CPack's package script for the release archive: run on the staged files,
# it adds the Ansible collection's artifact (also put beside the archive),
# BUILDINFO (what they were built from) and SHA256SUMS, and packs
# them into a .tar.gz that is the same bytes for the same commit and
# toolchain, whatever the build folder, clock, umask, locale, time zone or
# user: entries sorted by name, every time the last commit's (or
# SOURCE_DATE_EPOCH where the caller sets it), owner 0:0, modes 0755 for
# folders and programs and 0644 for the rest (no set-id bits, which a
# shared build folder may give its folders), gzip without name or time.
set(stage "${CPACK_TEMPORARY_DIRECTORY}")
set(top "${CPACK_PACKAGE_FILE_NAME}")
set(src "${CPACK_IDTOOLS_SOURCE_DIR}")
# Only read from: a checkout of another owner is safe to ask.
set(git git -c "safe.directory=${src}" -C "${src}")

function(run out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE rc ERROR_QUIET)
  if(NOT rc EQUAL 0)
    set(text "")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The commit, and whether the tree differs from it.
run(commit ${git} rev-parse HEAD)
if(commit STREQUAL "")
  message(FATAL_ERROR "release: ${src} is no git checkout; a release names its commit")
endif()
run(changes ${git} status --porcelain --untracked-files=no)
if(changes STREQUAL "")
  set(tree "clean")
else()
  set(tree "with uncommitted changes")
endif()
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
else()
  run(epoch ${git} log -1 --format=%ct)
endif()
if(NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "release: no time for the entries (SOURCE_DATE_EPOCH='${epoch}')")
endif()

# The Ansible collection's artifact, in the archive and beside it, as
# ansible-galaxy builds it but the same bytes for the same sources (with
# Debian's Python, the one ansible-galaxy runs on).
find_program(ansible_galaxy ansible-galaxy REQUIRED)
file(STRINGS "${ansible_galaxy}" shebang LIMIT_COUNT 1)
if(NOT shebang MATCHES "^#! *([^ ]+)")
  message(FATAL_ERROR "release: ${ansible_galaxy} names no interpreter")
endif()
set(python "${CMAKE_MATCH_1}")
execute_process(
  COMMAND "${python}" "${CMAKE_CURRENT_LIST_DIR}/collection-artifact.py"
          "${src}/ansible/ansible_collections/idtools/appliance" "${src}/LICENSE" "${epoch}"
          "${stage}/share/ansible"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "release: the collection's artifact could not be built")
endif()
file(GLOB collection RELATIVE "${stage}" "${stage}/share/ansible/*.tar.gz")

# The Debian packages whose files made the programs and the archive: found
# by the files themselves, so that no package is named on a guess.
list(GET CPACK_IDTOOLS_TOOLS 0 cc)
set(files ${CPACK_IDTOOLS_TOOLS})
foreach(query "-print-prog-name=cc1" "-print-prog-name=cc1plus" "-print-prog-name=as"
              "-print-prog-name=ld")
  separate_arguments(args UNIX_COMMAND "${query}")
  run(file "${cc}" ${args})
  if(NOT IS_ABSOLUTE "${file}") # a program gcc finds on the PATH
    find_program(on_path "${file}" NO_CACHE REQUIRED)
    set(file "${on_path}")
    unset(on_path)
  endif()
  list(APPEND files "${file}")
endforeach()
foreach(tool tar gzip make)
  find_program(path_${tool} ${tool} REQUIRED)
  list(APPEND files "${path_${tool}}")
endforeach()
list(APPEND files "${ansible_galaxy}" "${python}")
set(packages "")
foreach(file IN LISTS files)
  run(path realpath "${file}")
  run(found dpkg-query --search "${path}")
  if(found STREQUAL "" AND path MATCHES "^/usr(/.*)") # listed where it was before /usr was merged
    run(found dpkg-query --search "${CMAKE_MATCH_1}")
  endif()
  string(REGEX REPLACE ":.*" "" owners "${found}") # "pkg[:arch][, pkg]: path"
  string(REPLACE ", " ";" owners "${owners}")
  foreach(owner IN LISTS owners)
    run(version dpkg-query --showformat=\${binary:Package}\ \${Version} --show "${owner}")
    list(APPEND packages "${version}")
  endforeach()
endforeach()
# The C library and compiler runtime linked, as appliance/musl/build.sh
# recorded them (every file of Debian's source that made the library: the
# .dsc, the upstream and Debian tarballs), and the library by its own
# checksum: a musl the builder named may have no record.
set(musl "${CPACK_IDTOOLS_MUSL_DIR}")
set(musl_version "")
set(musl_sum "")
set(musl_files "")
set(libc_flags "unknown")
set(runtime "unknown")
if(EXISTS "${musl}/record")
  file(STRINGS "${musl}/record" record)
  foreach(line IN LISTS record)
    if(line MATCHES "^Source: musl ([^ ]+)$")
      set(musl_version "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^Source-File: ([0-9a-f]+) +(\\./)?(.*)$")
      string(APPEND musl_files "\n ${CMAKE_MATCH_1}  ${CMAKE_MATCH_3}")
      if(CMAKE_MATCH_3 MATCHES "\\.orig\\.tar\\.")
        set(musl_sum "${CMAKE_MATCH_1}")
      endif()
    elseif(line MATCHES "^Runtime: (.*)$")
      set(runtime "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^Flags: (.*)$")
      set(libc_flags "${CMAKE_MATCH_1}")
    endif()
  endforeach()
endif()
set(libc_source "unknown")
if(NOT musl_version STREQUAL "")
  set(libc_source "musl ${musl_version} from Debian's source")
endif()
set(libc_sum "unknown")
if(EXISTS "${musl}/root/lib/libc.a")
  file(SHA256 "${musl}/root/lib/libc.a" libc_sum)
endif()
list(REMOVE_DUPLICATES packages)
list(SORT packages)
list(JOIN packages "\n " packages)

file(STRINGS /etc/debian_version debian LIMIT_COUNT 1)
file(STRINGS /etc/os-release codename REGEX "^VERSION_CODENAME=")
string(REPLACE "VERSION_CODENAME=" "" codename "${codename}")
run(arch dpkg --print-architecture)
file(WRITE "${stage}/BUILDINFO"
  "Source: ${CPACK_PACKAGE_NAME} ${CPACK_PACKAGE_VERSION}\n"
  "Commit: ${commit}\n"
  "Tree: ${tree}\n"
  "Source-Date-Epoch: ${epoch}\n"
  "Build-System: Debian ${debian} (${codename}) ${arch}\n"
  "Compile-Flags: ${CPACK_IDTOOLS_COMPILE_FLAGS}\n"
  "Link-Flags: ${CPACK_IDTOOLS_LINK_FLAGS}\n"
  "C-Library: ${libc_source}, libc.a sha256 ${libc_sum}\n"
  "C-Library-Source-Files:${musl_files}\n"
  "C-Library-Flags: ${libc_flags}\n"
  "Compiler-Runtime: ${runtime}\n"
  "Packages:\n ${packages}\n")

# A bill of materials (SPDX 2.3): the programs, and what is linked into
# them, with versions, source checksums and licences where known.
set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
string(TIMESTAMP created "%Y-%m-%dT%H:%M:%SZ" UTC)
# spdx_package(ID NAME VERSION SHA256 LICENCE): one entry of "packages".
function(spdx_package out id name version sum licence)
  set(entry "    {\n      \"SPDXID\": \"SPDXRef-${id}\",\n      \"name\": \"${name}\",\n")
  string(APPEND entry "      \"versionInfo\": \"${version}\",\n")
  string(APPEND entry "      \"downloadLocation\": \"NOASSERTION\",\n      \"filesAnalyzed\": false,\n")
  if(NOT sum STREQUAL "")
    string(APPEND entry "      \"checksums\": [{\"algorithm\": \"SHA256\", \"checksumValue\": \"${sum}\"}],\n")
  endif()
  string(APPEND entry "      \"licenseConcluded\": \"NOASSERTION\",\n")
  string(APPEND entry "      \"licenseDeclared\": \"${licence}\",\n")
  string(APPEND entry "      \"copyrightText\": \"NOASSERTION\"\n    }")
  set(${out} "${entry}" PARENT_SCOPE)
endfunction()
if(musl_version STREQUAL "")
  set(musl_version "NOASSERTION")
endif()
set(runtime_name "NOASSERTION")
set(runtime_version "NOASSERTION")
if(runtime MATCHES "^([^ ]+) ([^ ]+)$")
  set(runtime_name "${CMAKE_MATCH_1}")
  set(runtime_version "${CMAKE_MATCH_2}")
endif()
spdx_package(spdx_tools tools idtools "${CPACK_PACKAGE_VERSION}" "" MIT)
spdx_package(spdx_musl musl musl "${musl_version}" "${musl_sum}" MIT)
spdx_package(spdx_runtime runtime "${runtime_name}" "${runtime_version}" ""
             "GPL-3.0-or-later WITH GCC-exception-3.1")
# Each program shipped, by its checksums (SPDX wants SHA-1 for every file).
set(spdx_files "")
set(contains "")
file(GLOB programs RELATIVE "${stage}/sbin" "${stage}/sbin/*")
list(SORT programs)
foreach(prog IN LISTS programs)
  file(SHA1 "${stage}/sbin/${prog}" sha1)
  file(SHA256 "${stage}/sbin/${prog}" sha256)
  string(APPEND spdx_files ",\n    {\"fileName\": \"./sbin/${prog}\", \"SPDXID\": \"SPDXRef-File-${prog}\",\n"
         "      \"checksums\": [{\"algorithm\": \"SHA1\", \"checksumValue\": \"${sha1}\"},\n"
         "                    {\"algorithm\": \"SHA256\", \"checksumValue\": \"${sha256}\"}],\n"
         "      \"licenseConcluded\": \"NOASSERTION\", \"copyrightText\": \"NOASSERTION\"}")
  string(APPEND contains ",\n    {\"spdxElementId\": \"SPDXRef-tools\", \"relationshipType\": \"CONTAINS\", "
         "\"relatedSpdxElement\": \"SPDXRef-File-${prog}\"}")
endforeach()
# The collection's artifact, likewise.
file(SHA1 "${stage}/${collection}" sha1)
file(SHA256 "${stage}/${collection}" sha256)
string(APPEND spdx_files ",\n    {\"fileName\": \"./${collection}\", \"SPDXID\": \"SPDXRef-File-collection\",\n"
       "      \"checksums\": [{\"algorithm\": \"SHA1\", \"checksumValue\": \"${sha1}\"},\n"
       "                    {\"algorithm\": \"SHA256\", \"checksumValue\": \"${sha256}\"}],\n"
       "      \"licenseConcluded\": \"NOASSERTION\", \"copyrightText\": \"NOASSERTION\"}")
string(APPEND contains ",\n    {\"spdxElementId\": \"SPDXRef-tools\", \"relationshipType\": \"CONTAINS\", "
       "\"relatedSpdxElement\": \"SPDXRef-File-collection\"}")
string(SUBSTRING "${spdx_files}" 2 -1 spdx_files)
set(relation "{\"spdxElementId\": \"SPDXRef-tools\", \"relationshipType\": \"STATIC_LINK\",")
file(WRITE "${stage}/SBOM.spdx.json" "{
  \"spdxVersion\": \"SPDX-2.3\",
  \"dataLicense\": \"CC0-1.0\",
  \"SPDXID\": \"SPDXRef-DOCUMENT\",
  \"name\": \"${top}\",
  \"documentNamespace\": \"urn:idtools:${top}:${commit}\",
  \"creationInfo\": {\"created\": \"${created}\",
                   \"creators\": [\"Tool: idtools-release-archive-${CPACK_PACKAGE_VERSION}\", \"Tool: cmake-${CMAKE_VERSION}\"]},
  \"packages\": [
${spdx_tools},
${spdx_musl},
${spdx_runtime}
  ],
  \"files\": [
${spdx_files}
  ],
  \"relationships\": [
    {\"spdxElementId\": \"SPDXRef-DOCUMENT\", \"relationshipType\": \"DESCRIBES\", \"relatedSpdxElement\": \"SPDXRef-tools\"},
    ${relation} \"relatedSpdxElement\": \"SPDXRef-musl\"},
    ${relation} \"relatedSpdxElement\": \"SPDXRef-runtime\"}${contains}
  ]
}
")

# Every file's checksum, as sha256sum -c reads it.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${stage}" "${stage}/*")
list(SORT files)
set(sums "")
foreach(f IN LISTS files)
  file(SHA256 "${stage}/${f}" sum)
  string(APPEND sums "${sum}  ${f}\n")
endforeach()
file(WRITE "${stage}/SHA256SUMS" "${sums}")

set(archive "${CPACK_TOPLEVEL_DIRECTORY}/${top}.tar.gz")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env LC_ALL=C TZ=UTC
          tar --create --format=gnu --sort=name --mtime=@${epoch} --owner=0 --group=0
              --numeric-owner --mode=u=rwX,go=rX,ug-s --directory "${CPACK_TOPLEVEL_DIRECTORY}" "${top}"
  COMMAND gzip --no-name --best
  OUTPUT_FILE "${archive}"
  RESULTS_VARIABLE results)
if(NOT results STREQUAL "0;0")
  message(FATAL_ERROR "release: tar | gzip failed: ${results}")
endif()
set(CPACK_EXTERNAL_BUILT_PACKAGES "${archive}" "${stage}/${collection}")
