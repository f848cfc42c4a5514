# Signs the installed tarnidx.dll with Authenticode when the environment names
# a code-signing certificate and its key, both files outside the source and
# build trees:
#   TARNIDX_SIGNING_CERT             the certificate, PEM or DER, with any
#                                    intermediate certificates after it
#   TARNIDX_SIGNING_KEY              its private key, PEM or DER
#   TARNIDX_SIGNING_PASSPHRASE_FILE  the key's passphrase, if it has one
#   TARNIDX_SIGNING_TIMESTAMP_URL    an RFC 3161 time-stamp server, so that the
#                                    signature outlives the certificate
# The passphrase goes to osslsigncode as a file, never on its command line,
# and nothing of the key is printed. Removing the signature
# (`osslsigncode remove-signature`) gives back the unsigned DLL of the build,
# byte for byte. Without a certificate the DLL stays unsigned, and this says
# so in one line.
set(dll "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/tarnidx.dll")
set(cert "$ENV{TARNIDX_SIGNING_CERT}")
set(key "$ENV{TARNIDX_SIGNING_KEY}")
set(passphrase_file "$ENV{TARNIDX_SIGNING_PASSPHRASE_FILE}")
set(timestamp_url "$ENV{TARNIDX_SIGNING_TIMESTAMP_URL}")

if(cert STREQUAL "" AND key STREQUAL "")
  message(NOTICE "tarnidx.dll: not signed (set TARNIDX_SIGNING_CERT and TARNIDX_SIGNING_KEY to sign it)")
  return()
endif()
if(cert STREQUAL "" OR key STREQUAL "")
  message(FATAL_ERROR "signing tarnidx.dll needs both TARNIDX_SIGNING_CERT and TARNIDX_SIGNING_KEY")
endif()
if(NOT TARNIDX_OSSLSIGNCODE)
  message(FATAL_ERROR "signing tarnidx.dll needs osslsigncode; scripts/setup.sh installs it")
endif()
foreach(file IN ITEMS "${cert}" "${key}" "${passphrase_file}")
  if(NOT file STREQUAL "" AND NOT EXISTS "${file}")
    message(FATAL_ERROR "signing tarnidx.dll: no file ${file}")
  endif()
endforeach()
# A key inside the trees would be one `git add` away from being published.
file(REAL_PATH "${key}" real_key)
foreach(tree IN LISTS TARNIDX_TREES)
  file(REAL_PATH "${tree}" real_tree)
  string(FIND "${real_key}/" "${real_tree}/" at)
  if(at EQUAL 0)
    message(FATAL_ERROR "signing tarnidx.dll: keep the key out of ${tree}")
  endif()
endforeach()

set(options -certs "${cert}" -key "${key}" -h sha256
  -n "Tarnwick Indexing Plugin for Google Desktop")
if(NOT passphrase_file STREQUAL "")
  list(APPEND options -readpass "${passphrase_file}")
endif()
if(NOT timestamp_url STREQUAL "")
  list(APPEND options -ts "${timestamp_url}")
endif()
execute_process(
  COMMAND "${TARNIDX_OSSLSIGNCODE}" sign ${options} -in "${dll}" -out "${dll}.signed"
  RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(failed)
  file(REMOVE "${dll}.signed")
  message(FATAL_ERROR "signing tarnidx.dll failed:\n${said}")
endif()
file(RENAME "${dll}.signed" "${dll}")
message(NOTICE "tarnidx.dll: signed with ${cert}")
