# cmake -DSOURCE=<resources> -DCONTENTS=<bundle Contents> -P copy_resources.cmake
# Copies the page folder and the bridge script into the bundle when they exist.
if(EXISTS "${SOURCE}/Dashboard")
  file(COPY "${SOURCE}/Dashboard" DESTINATION "${CONTENTS}/Resources")
endif()
if(EXISTS "${SOURCE}/apple-mail.js")
  file(COPY "${SOURCE}/apple-mail.js" DESTINATION "${CONTENTS}/Resources")
endif()
