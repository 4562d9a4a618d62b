# cmake -DSOURCE=<resources> -DCONTENTS=<bundle Contents> -DCORE=<QuellhafenCore>
#       -DSTAMP=<file> -P copy_resources.cmake
# Puts the core into Contents/MacOS and the page folder and the bridge script
# into Contents/Resources, replacing what an earlier build put there, then
# touches STAMP. Anything missing fails.
foreach(required "${CORE}" "${SOURCE}/Dashboard/index.html" "${SOURCE}/apple-mail.js")
  if(NOT EXISTS "${required}")
    message(FATAL_ERROR "missing for the bundle: ${required}")
  endif()
endforeach()
file(MAKE_DIRECTORY "${CONTENTS}/MacOS" "${CONTENTS}/Resources")
file(COPY_FILE "${CORE}" "${CONTENTS}/MacOS/QuellhafenCore")
# A page file removed from the source must not stay in the bundle.
file(REMOVE_RECURSE "${CONTENTS}/Resources/Dashboard")
file(COPY "${SOURCE}/Dashboard" DESTINATION "${CONTENTS}/Resources")
file(COPY_FILE "${SOURCE}/apple-mail.js" "${CONTENTS}/Resources/apple-mail.js")
file(TOUCH "${STAMP}")
