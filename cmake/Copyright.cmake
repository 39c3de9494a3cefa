# The package's copyright file (/usr/share/doc/kestrine/copyright, machine-readable format): the
# project's own files, and the credits of what the client links or loads, from the same credits.json
# that its Licenses page lists. Each of those comes from its own Debian package, whose copyright file
# holds its full terms.
#   kst_write_copyright(<credits.json> <output>)
function(kst_write_copyright credits output)
  file(READ "${credits}" json)
  string(JSON count LENGTH "${json}" licenses)
  set(lines "")
  math(EXPR last "${count} - 1")
  foreach(index RANGE ${last})
    string(JSON name GET "${json}" licenses ${index} name)
    string(JSON licence GET "${json}" licenses ${index} licenseName)
    string(APPEND lines " ${name}: ${licence}\n")
  endforeach()
  set(year "2026")
  if(KST_RELEASE_DATE MATCHES "^([0-9][0-9][0-9][0-9])-")
    set(year "${CMAKE_MATCH_1}")
  endif()
  file(WRITE "${output}" "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Corvane VPN
Upstream-Contact: ${KESTRINE_AUTHOR_CREDIT} <${KESTRINE_SUPPORT_ADDRESS}>
Source: ${KESTRINE_SITE_URL}
Comment: The client links or loads these libraries and uses these fonts and icons, each from its
 own Debian package, whose /usr/share/doc/<package>/copyright holds the full terms (the client's
 Settings, About, Licenses page lists the same):
 .
${lines}
Files: *
Copyright: ${year} ${KESTRINE_AUTHOR_CREDIT}
License: Kestrine
 Copyright ${year} ${KESTRINE_AUTHOR_CREDIT}. All rights reserved, except as the authors state at
 ${KESTRINE_SITE_URL}.
")
endfunction()
