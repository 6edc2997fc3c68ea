# Read by cpack (CPACK_PROJECT_CONFIG_FILE): every entry of every archive is dated as the
# release is (CPACK_RELEASE_EPOCH, the release's date), unless the caller has set
# SOURCE_DATE_EPOCH itself.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} "${CPACK_RELEASE_EPOCH}")
endif()
