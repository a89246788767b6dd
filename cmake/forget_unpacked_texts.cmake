# The program unpacks its built-in English texts into the data directory
# beside it once per version, and keeps them there so that an
# administrator's edits survive. In a build folder the texts change under
# the same version: when the built-in texts change, the unpacked copies go,
# and the next run unpacks the new ones.
file(GLOB unpacked "${LANGUAGES_DIR}/English-*-v*")
if(unpacked)
  file(REMOVE ${unpacked})
endif()
file(TOUCH "${STAMP}")
