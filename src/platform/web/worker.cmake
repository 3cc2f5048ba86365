# Writes the page's service worker from its template (worker.js.in): the
# list of the page's files and the build's version, a hash of them all, so
# that a change to any of them makes a new worker (and the browser keeps the
# new files in place of the old). Written only when it changes.
#   cmake -DTEMPLATE=worker.js.in -DDIR=FOLDER -DFILES=NAME,NAME,... -P worker.cmake
# writes FOLDER/worker.js.
string(REPLACE "," ";" files "${FILES}")
set(hashes "")
set(STAKBLOK_WEB_FILES "")
foreach(name ${files})
  file(SHA256 ${DIR}/${name} hash)
  string(APPEND hashes "${name} ${hash}\n")
  if(STAKBLOK_WEB_FILES)
    string(APPEND STAKBLOK_WEB_FILES ", ")
  endif()
  string(APPEND STAKBLOK_WEB_FILES "'${name}'")
endforeach()
string(SHA256 version "${hashes}")
string(SUBSTRING ${version} 0 16 STAKBLOK_WEB_VERSION)
configure_file(${TEMPLATE} ${DIR}/worker.js @ONLY)
