# Checks the update settings UPDATE_ENDPOINT and UPDATE_PUBKEY and writes update_settings.h from
# them into UPDATE_SETTINGS_DIR. Included by the configuration's build; tests run it alone:
#   cmake -DUPDATE_ENDPOINT=... -DUPDATE_PUBKEY=... -DUPDATE_SETTINGS_DIR=... -P update_settings.cmake
# Both land in a C++ text, so only URL and base64 characters are taken.
if(NOT UPDATE_ENDPOINT STREQUAL "")
  if(NOT UPDATE_ENDPOINT MATCHES "^https://[A-Za-z0-9.-]+(:[0-9]+)?/[A-Za-z0-9._~%/?=&+-]*$")
    message(FATAL_ERROR "UPDATE_ENDPOINT must be an https URL with a path, e.g. https://example.com/veldrane/latest.json")
  endif()
  if(UPDATE_PUBKEY STREQUAL "")
    message(FATAL_ERROR "UPDATE_ENDPOINT needs UPDATE_PUBKEY, the public key that signs the releases")
  endif()
endif()
if(NOT UPDATE_PUBKEY MATCHES "^[A-Za-z0-9+/=]*$")
  message(FATAL_ERROR "UPDATE_PUBKEY must be base64: the key line of a minisign .pub file")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/update_settings.h.in ${UPDATE_SETTINGS_DIR}/update_settings.h @ONLY)
