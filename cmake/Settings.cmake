# Settings of the build: values that differ between makers or deployments live here,
# never as literals in the code.

set(KESTROVA_MAKER_DOMAIN "kestrova.example" CACHE STRING
  "The maker's web domain (repair hints, wss: sources of the page policy)")
set(KESTROVA_API_HOST "api.kestrova.example" CACHE STRING
  "The maker's API host, which also serves the release service")
set(KESTROVA_RELEASE_BASE_URL "https://${KESTROVA_API_HOST}" CACHE STRING
  "Base address of the release service: an https origin without a trailing slash")
set(KESTROVA_BUNDLE_IDENTIFIER "com.kestrova.desktop" CACHE STRING
  "Reverse-domain identifier of the application")
# The minisign public key that signs native updates and live builds, as the base64 text of
# its two-line key file. The secret half is never part of the source tree.
set(KESTROVA_UPDATER_PUBKEY
  "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMzIwRjYwQzNDQkI2NEM0NgpSV1JHVExiTHcyQVBNdU9udGZOU0VjMDRhWnYxdXRYK1lxSmpTVTgzUU96V2pZNXNwWks3SUxDbQo="
  CACHE STRING "Updater public key (base64 of a minisign public key file)")
set(KESTROVA_UI_DIR "${CMAKE_CURRENT_SOURCE_DIR}/ui" CACHE PATH
  "The web export embedded into the program (the stand-in export by default)")
