# A throwaway code-signing key for the tests of a development build: made
# once in the build tree (readable by its owner only), never committed and
# never a product's key. Sets PARLORIX_TRUSTED_CODE_KEYS and
# PARLORIX_SIGNING_TEAM to its public half and fingerprint, and
# PARLORIX_TEST_SIGNING_KEY to the file, or leaves all three unset when the
# openssl tool is missing.
find_program(PARLORIX_OPENSSL openssl)
if(NOT PARLORIX_OPENSSL)
  message(STATUS "No test signing key: the openssl tool is needed; the signed-product test is skipped")
  return()
endif()

set(key "${CMAKE_BINARY_DIR}/code-signing-test-key.pem")
set(public "${CMAKE_BINARY_DIR}/code-signing-test-key.pub")
if(NOT EXISTS "${key}")
  execute_process(
    COMMAND sh -c "umask 077 && exec \"$0\" genpkey -algorithm ED25519 -out \"$1\""
            "${PARLORIX_OPENSSL}" "${key}"
    RESULT_VARIABLE made)
  if(NOT made EQUAL 0)
    file(REMOVE "${key}")
    message(FATAL_ERROR "The test signing key could not be made")
  endif()
endif()

# An Ed25519 public key in DER is a 12-byte header and the 32 raw bytes.
execute_process(
  COMMAND "${PARLORIX_OPENSSL}" pkey -in "${key}" -pubout -outform DER
  COMMAND tail -c 32
  OUTPUT_FILE "${public}"
  RESULT_VARIABLE read)
file(SIZE "${public}" size)
if(NOT read EQUAL 0 OR NOT size EQUAL 32)
  message(FATAL_ERROR "The test signing key ${key} cannot be read; remove it to make a new one")
endif()
file(READ "${public}" PARLORIX_TRUSTED_CODE_KEYS HEX)
# The team is the key's fingerprint, as the code-identity layer counts it.
file(SHA256 "${public}" PARLORIX_SIGNING_TEAM)
set(PARLORIX_TEST_SIGNING_KEY "${key}")
